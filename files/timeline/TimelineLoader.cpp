#include "files/timeline/TimelineLoader.h"

#include "files/timeline/RecordingStream.h"

#include <algorithm>
#include <cstring>

int TTimelineBlock::PieceOf(int Index) const {
    if (First < 0) return -1;
    // The last piece whose first record is at or before Index.
    const auto after = std::upper_bound(PieceStarts.begin(), PieceStarts.end(), Index);
    if (after == PieceStarts.begin()) return First;
    return First + static_cast<int>(after - PieceStarts.begin()) - 1;
}

int TTimelineBlock::StartOf(int Piece) const {
    if (!Holds(Piece)) return Piece < First ? 0 : Count;
    return PieceStarts[static_cast<size_t>(Piece - First)];
}

int TTimelineBlock::IndexAtTime(int64_t UtcMs) const {
    // Times rise through the block but for records without one; a binary search over the timed
    // ones, stepping past untimed records, finds the first not before UtcMs.
    int low = 0, high = Count;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        int probe = mid;
        while (probe < high && Times[static_cast<size_t>(probe)] == kNoTime)
            ++probe;
        if (probe == high) {
            high = mid;
        } else if (Times[static_cast<size_t>(probe)] < UtcMs) {
            low = probe + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

void TTimelineBlock::Clear() {
    First = Last = -1;
    Count = 0;
    Times.clear();
    PieceStarts.clear();
    Breaks.clear();
    Error.clear();
}

TRecordPlace PlaceOf(const TTimelineBlock& Block, int Index) {
    TRecordPlace place;
    place.UtcMs = Block.TimeOf(Index);
    if (place.UtcMs == kNoTime) return place;
    int first = Index;
    while (first > 0 && Block.Times[static_cast<size_t>(first - 1)] == place.UtcMs)
        --first;
    place.Nth = Index - first;
    return place;
}

int FindPlace(const TTimelineBlock& Block, const TRecordPlace& Place) {
    if (Place.UtcMs == kNoTime || Block.Count == 0) return -1;
    const int first = Block.IndexAtTime(Place.UtcMs);
    if (first >= Block.Count || Block.Times[static_cast<size_t>(first)] != Place.UtcMs) return -1;
    const int index = first + Place.Nth;
    if (index >= Block.Count || Block.Times[static_cast<size_t>(index)] != Place.UtcMs) return -1;
    return index;
}

TTimelineLoader::TTimelineLoader() = default;

TTimelineLoader::~TTimelineLoader() {
    Cancel();
}

void TTimelineLoader::SpanAround(int Piece, int PieceCount, int& First, int& Last) {
    First = std::max(Piece - kNeighbours, 0);
    Last = std::min(Piece + kNeighbours, PieceCount - 1);
}

void TTimelineLoader::Join() {
    Stop = true;
    if (Worker.joinable()) Worker.join();
    Stop = false;
}

void TTimelineLoader::Cancel() {
    Join();
    Running = false;
    Done = false;
    WantFirst = WantLast = -1;
}

void TTimelineLoader::Start(const TRecording& Recording, int First, int Last, int MaxDistance) {
    Cancel();
    TRecording span = Recording.Span(First, Last);
    if (span.Pieces().empty()) return;
    uint64_t bytes = 0;
    for (const TRecordingPiece& piece : span.Pieces())
        bytes += piece.Bytes;
    WantFirst = First;
    WantLast = First + static_cast<int>(span.Pieces().size()) - 1;
    SpanBytes = bytes;
    Decoded = 0;
    Running = true;
    Worker = std::thread([this, span = std::move(span), First, MaxDistance, bytes]() mutable {
        Run(std::move(span), First, MaxDistance, bytes);
    });
}

int TTimelineLoader::Progress() const {
    if (Done) return 1000;
    // Three bytes a record is what the sensors send most.
    const uint64_t expected = std::max<uint64_t>(SpanBytes / 3, 1);
    return static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(Decoded.load()) * 1000 / expected, 999));
}

bool TTimelineLoader::Take(TTimelineBlock& Into) {
    if (!Done) return false;
    Join();
    std::swap(Into.First, Block.First);
    std::swap(Into.Last, Block.Last);
    std::swap(Into.Nodes, Block.Nodes);
    std::swap(Into.Count, Block.Count);
    Into.Times.swap(Block.Times);
    Into.PieceStarts.swap(Block.PieceStarts);
    Into.Breaks.swap(Block.Breaks);
    Into.Error.swap(Block.Error);
    Done = false;
    WantFirst = WantLast = -1;
    return true;
}

bool TTimelineLoader::Append(TTimelineBlock& B, const TLaserNode* Nodes, int Count, const int64_t* Times) {
    if (Stop) return false;
    const int64_t wanted = B.Count + static_cast<int64_t>(Count);
    if (wanted > B.Nodes.Capacity() && !B.Nodes.Grow(std::max<int64_t>(B.Nodes.Capacity() * 3 / 2, wanted), B.Count)) {
        B.Error = "not enough memory for " + std::to_string(wanted) + " records";
        return false;
    }
    std::memcpy(static_cast<void*>(B.Nodes.Nodes() + B.Count), Nodes, sizeof(TLaserNode) * static_cast<size_t>(Count));
    B.Times.insert(B.Times.end(), Times, Times + Count);
    B.Count += Count;
    Decoded = B.Count;
    return true;
}

void TTimelineLoader::Truncate(TTimelineBlock& B, int Count) {
    B.Count = std::min(B.Count, Count);
    B.Times.resize(static_cast<size_t>(B.Count));
    while (!B.Breaks.empty() && B.Breaks.back() >= B.Count)
        B.Breaks.pop_back();
}

void TTimelineLoader::Run(TRecording Span, int First, int MaxDistance, uint64_t Bytes) {
    Unwanted = TNodeBuffer(0);
    TTimelineBlock& b = Block;
    b.Clear();
    b.First = First;
    b.Last = First + static_cast<int>(Span.Pieces().size()) - 1;
    b.PieceStarts.assign(Span.Pieces().size(), -1);
    // Room for three bytes a record up front; more is made as the decode needs it.
    const int64_t room = static_cast<int64_t>(Bytes / 3 + 1024);
    if (b.Nodes.Capacity() < room) b.Nodes.Reserve(room);
    b.Times.reserve(static_cast<size_t>(room));

    // A piece that cannot be read (damaged, refused) leaves none of its records: the stream
    // breaks there and goes on with the next piece.
    TRecordingStream stream;
    stream.WithTimes();
    const int pieces = static_cast<int>(Span.Pieces().size());
    for (int from = 0; from < pieces;) {
        const TRecording rest = from == 0 ? Span : Span.Span(from, pieces - 1);
        const int base = b.Count;
        stream.OnPieceStart([&](int Piece, int64_t Record) {
            b.PieceStarts[static_cast<size_t>(from + Piece)] = base + static_cast<int>(Record);
        });
        const bool ok = stream.Decode(
            rest, MaxDistance,
            [&](const TLaserNode* Nodes, int Count, const int64_t* Times) { return Append(b, Nodes, Count, Times); },
            [&](const TRecordingPiece&) { b.Breaks.push_back(b.Count); });
        if (Stop) {
            Running = false;
            return;
        }
        if (ok || stream.FailedPiece() < 0) break; // done, or out of memory
        const int failed = from + stream.FailedPiece();
        b.Error += (b.Error.empty() ? "" : "\n") + stream.ErrorText();
        if (b.PieceStarts[static_cast<size_t>(failed)] >= 0) Truncate(b, b.PieceStarts[static_cast<size_t>(failed)]);
        for (int i = failed; i < pieces; ++i)
            b.PieceStarts[static_cast<size_t>(i)] = -1;
        if (failed + 1 < pieces && b.Count > 0) b.Breaks.push_back(b.Count);
        from = failed + 1;
    }
    // A piece in which no frame starts begins where the next one does.
    int next = b.Count;
    for (auto it = b.PieceStarts.rbegin(); it != b.PieceStarts.rend(); ++it) {
        if (*it < 0) *it = next;
        next = *it;
    }
    Running = false;
    Done = true;
}
