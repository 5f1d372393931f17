/*
 * Lays a recording's pieces out in time and turns their summaries into the columns of a strip.
 * Build copies the recording and places its pieces, and StartSummaries then decodes those with
 * times but no summary on a worker thread. The worker works on its own copies and hands results
 * over through Finished and Errors under Lock. They reach Pieces only when TakeSummaries is
 * called, so Pieces is unguarded and belongs to the calling thread. An index means the same piece
 * in Pieces and in Source.
 */
#include "files/timeline/RecordingOverview.h"

#include "files/timeline/PieceReader.h"

#include <algorithm>

TRecordingOverview::~TRecordingOverview() {
    StopSummaries();
}

// Joins before clearing, since a running worker could still add results of the old recording. The
// flag is lowered again for the next worker. Pending is zeroed here because a stopped worker
// leaves its unfinished pieces uncounted.
void TRecordingOverview::StopSummaries() {
    StopWorker = true;
    if (Worker.joinable()) Worker.join();
    StopWorker = false;
    Pending = 0;
    std::lock_guard<std::mutex> guard(Lock);
    Finished.clear();
    Errors.clear();
}

void TRecordingOverview::Build(const TRecording& Recording) {
    StopSummaries();
    Source = Recording;
    Pieces.clear();
    GapList.clear();
    Start = End = kNoTime;
    Wanted = 0;
    const std::vector<TRecordingPiece>& pieces = Source.Pieces();
    int64_t lastMs = kNoTime;
    for (const TRecordingPiece& piece : pieces) {
        TPlacedPiece placed;
        placed.FirstMs = piece.FirstMs();
        placed.LastMs = piece.LastMs();
        placed.Summary = piece.Summary;
        if (placed.FirstMs != kNoTime) {
            if (Start == kNoTime || placed.FirstMs < Start) Start = placed.FirstMs;
            if (End == kNoTime || placed.LastMs > End) End = placed.LastMs;
            // lastMs is the end of the last piece that had times, so a break before the first such
            // piece gives no gap.
            if (piece.GapBefore && lastMs != kNoTime) GapList.push_back({lastMs, placed.FirstMs, piece.GapReason});
            for (const TTimeIndex::TBreak& b : piece.Times.Breaks())
                GapList.push_back({b.Before.UtcMs, b.After.UtcMs, TRecording::BreakReason(b.After.UtcMs - b.Before.UtcMs)});
            lastMs = placed.LastMs;
        }
        // Pieces without times are kept too, or the indexes would no longer match Source.
        Pieces.push_back(std::move(placed));
    }
}

void TRecordingOverview::StartSummaries(int MaxDistance) {
    StopSummaries();
    std::vector<TRecordingPiece> todo;
    std::vector<int> indexes;
    for (size_t i = 0; i < Pieces.size(); ++i) {
        if (Pieces[i].FirstMs == kNoTime || !Pieces[i].Summary.Empty()) continue;
        todo.push_back(Source.Pieces()[i]);
        indexes.push_back(static_cast<int>(i));
    }
    Wanted = static_cast<int>(todo.size());
    // Set before the thread starts, as the worker counts it down.
    Pending = Wanted;
    if (todo.empty()) return;
    Worker = std::thread([this, todo = std::move(todo), indexes = std::move(indexes), MaxDistance]() mutable {
        Summarise(std::move(todo), std::move(indexes), MaxDistance);
    });
}

void TRecordingOverview::Summarise(std::vector<TRecordingPiece> Todo, std::vector<int> Indexes, int MaxDistance) {
    TPieceStream stream;
    stream.WithTimes();
    for (size_t i = 0; i < Todo.size() && !StopWorker; ++i) {
        TEntrySummary summary;
        const bool ok = stream.Decode(Todo[i].AsPiece(), MaxDistance,
                                      [&](const TLaserNode* Nodes, int Count, const int64_t* Times) {
                                          if (Times) summary.Add(Nodes, Count, Times);
                                          return !StopWorker;
                                      });
        // A stopped piece is summarised only in part, so it is dropped. A piece that failed to
        // decode does hand over what was read before the error.
        if (StopWorker) return;
        std::lock_guard<std::mutex> guard(Lock);
        if (!ok) Errors.push_back(Todo[i].Label() + ": " + stream.ErrorText());
        Finished.emplace_back(Indexes[i], std::move(summary));
        // Counted down after the result is stored: whoever sees 0 finds every summary in
        // TakeSummaries.
        --Pending;
    }
}

bool TRecordingOverview::TakeSummaries() {
    std::vector<std::pair<int, TEntrySummary>> taken;
    {
        std::lock_guard<std::mutex> guard(Lock);
        taken.swap(Finished);
    }
    for (auto& [index, summary] : taken)
        Pieces[static_cast<size_t>(index)].Summary = std::move(summary);
    return !taken.empty();
}

int TRecordingOverview::SummariesPending() const {
    return Pending;
}

std::vector<std::string> TRecordingOverview::SummaryErrors() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Errors;
}

void TRecordingOverview::Columns(int64_t FromMs, int64_t ToMs, int Width, std::vector<TOverviewColumn>& Out) const {
    Out.assign(static_cast<size_t>(std::max(Width, 0)), TOverviewColumn());
    if (Width <= 0 || ToMs <= FromMs) return;
    const int64_t span = ToMs - FromMs;
    // The product is taken in 128 bits so that a long span times Width cannot overflow.
    auto columnOf = [&](int64_t Ms) { return static_cast<int>((static_cast<__int128>(Ms - FromMs) * Width) / span); };
    for (const TPlacedPiece& piece : Pieces) {
        const int64_t width = piece.Summary.WidthMs();
        for (const TSummaryStretch& s : piece.Summary.Stretches()) {
            if (s.StartMs + width <= FromMs || s.StartMs >= ToMs) continue;
            const int first = std::max(columnOf(std::max(s.StartMs, FromMs)), 0);
            // The end is exclusive, hence the - 1: with 10 columns over 0 to 10000 ms, a stretch
            // from 2000 to 3000 fills column 2 only, as 2999 still falls there.
            const int last = std::min(columnOf(std::min(s.StartMs + width, ToMs) - 1), Width - 1);
            for (int c = first; c <= last; ++c) {
                TOverviewColumn& column = Out[static_cast<size_t>(c)];
                const bool echo = s.Readings > s.NoEcho;
                if (echo) {
                    // Echo() must be asked before the counts below are added: it tells whether Min
                    // and Max already hold a reading or still their initial 0.
                    column.Min = column.Echo() ? std::min(column.Min, s.Min) : s.Min;
                    column.Max = column.Echo() ? std::max(column.Max, s.Max) : s.Max;
                }
                column.Readings += s.Readings;
                column.NoEcho += s.NoEcho;
                if (c == first) column.Vehicles += s.Vehicles; // a tick where its stretch begins
            }
        }
    }
}

int64_t TRecordingOverview::PieceFirstMs(int Index) const {
    return Index >= 0 && Index < PieceCount() ? Pieces[static_cast<size_t>(Index)].FirstMs : kNoTime;
}

int64_t TRecordingOverview::PieceLastMs(int Index) const {
    return Index >= 0 && Index < PieceCount() ? Pieces[static_cast<size_t>(Index)].LastMs : kNoTime;
}

// Relies on pieces being ordered by start. With starts 1000, 5000 and 9000, 6000 gives piece 1,
// and 500 gives piece 0. A moment within a gap gives the piece before it.
int TRecordingOverview::PieceAt(int64_t Ms) const {
    int found = -1;
    for (int i = 0; i < PieceCount(); ++i) {
        const int64_t first = Pieces[static_cast<size_t>(i)].FirstMs;
        if (first == kNoTime) continue;
        if (found < 0 || first <= Ms) found = i;
        if (first > Ms) break;
    }
    return found;
}
