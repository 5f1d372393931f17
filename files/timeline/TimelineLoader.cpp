#include "files/timeline/TimelineLoader.h"

#include "files/timeline/RecordingStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <malloc.h>
#include <utility>

int TTimelineBlock::PieceOf(int Index) const {
    if (First < 0) return -1;
    // The last piece whose first record is at or before Index.
    const auto after = std::upper_bound(PieceStarts.begin(), PieceStarts.end(), Index);
    if (after == PieceStarts.begin()) return First;
    return First + static_cast<int>(after - PieceStarts.begin()) - 1;
}

bool TTimelineBlock::HoldsStartOf(int Piece) const {
    if (!Holds(Piece)) return false;
    const int start = PieceStarts[static_cast<size_t>(Piece - First)];
    return start >= 0 && (start < Count || !CutEnd);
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
    Skipped = 0;
    CutEnd = false;
}

TRecordPlace PlaceOf(const TTimelineBlock& Block, int Index) {
    TRecordPlace place;
    place.UtcMs = Block.TimeOf(Index);
    if (place.UtcMs == kNoTime) return place;
    int first = Index;
    while (first > 0 && Block.Times[static_cast<size_t>(first - 1)] == place.UtcMs)
        --first;
    // Records of the same millisecond may lie before the window: the place cannot be counted.
    if (first == 0 && Block.Skipped > 0) return TRecordPlace();
    place.Nth = Index - first;
    return place;
}

int FindPlace(const TTimelineBlock& Block, const TRecordPlace& Place) {
    if (Place.UtcMs == kNoTime || Block.Count == 0) return -1;
    const int first = Block.IndexAtTime(Place.UtcMs);
    if (first >= Block.Count || Block.Times[static_cast<size_t>(first)] != Place.UtcMs) return -1;
    if (first == 0 && Block.Skipped > 0) return -1; // its millisecond began before the window
    const int index = first + Place.Nth;
    if (index >= Block.Count || Block.Times[static_cast<size_t>(index)] != Place.UtcMs) return -1;
    return index;
}

TTimelineLoader::TTimelineLoader() = default;

TTimelineLoader::~TTimelineLoader() {
    Cancel();
    if (Reaper.joinable()) Reaper.join();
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
    Start(Recording, First, Last, MaxDistance, TWindowAim(), 0);
}

void TTimelineLoader::Start(const TRecording& Recording, int First, int Last, int MaxDistance,
                            const TWindowAim& WindowAim, int WindowRecords) {
    Cancel();
    Aim = WindowAim;
    Window = WindowRecords > 0 ? std::max(WindowRecords, 2) : 0;
    Centre = -1;
    TRecording span = Recording.Span(First, Last);
    if (span.Pieces().empty()) return;
    WantFirst = First;
    WantLast = First + static_cast<int>(span.Pieces().size()) - 1;
    // A window whose first record lies inside the piece aimed at holds nothing of the pieces
    // before it: the decode begins at the end of the one just before, to be in step.
    const bool insideAim = Window > 0 && Aim.Kind == TWindowAim::PieceRecord && Aim.Piece >= WantFirst &&
                           Aim.Piece <= WantLast && Aim.Record > Window / 2;
    // Better still, from a place inside it found by an earlier load: a resume point before the
    // window's first record.
    Resume = {0, 0};
    const bool resumed = insideAim && ResumePointBefore(Aim.Piece, Aim.Record - Window / 2, Resume);
    // From the end of the piece before, when there is one: the span's first piece is decoded
    // from its start.
    const bool fromTail = insideAim && !resumed && Aim.Piece > WantFirst;
    const int decodeFrom = resumed ? Aim.Piece - First : fromTail ? Aim.Piece - 1 - First : 0;
    LeadUntil = fromTail ? Aim.Piece - First : -1;
    AimedFrom = resumed || fromTail ? Aim.Piece - First : -1;
    uint64_t bytes = 0;
    for (size_t i = static_cast<size_t>(decodeFrom) + (fromTail ? 1 : 0); i < span.Pieces().size(); ++i)
        bytes += span.Pieces()[i].Bytes;
    if (resumed) bytes -= std::min<uint64_t>(bytes, Resume.first);
    SpanBytes = bytes;
    Decoded = 0;
    Running = true;
    Worker = std::thread([this, span = std::move(span), First, MaxDistance, bytes, decodeFrom]() mutable {
        Run(std::move(span), First, MaxDistance, bytes, decodeFrom);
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
    std::swap(Into.Skipped, Block.Skipped);
    std::swap(Into.CutEnd, Block.CutEnd);
    // What Into held before is freed with the next buffer discarded, or as the next load starts:
    // never kept for reuse.
    UnwantedNodes = std::exchange(Block.Nodes, TNodeBuffer(0));
    UnwantedTimes = std::exchange(Block.Times, std::vector<int64_t>());
    Done = false;
    WantFirst = WantLast = -1;
    return true;
}

void TTimelineLoader::Discard(TNodeBuffer&& Buffer) {
    if (Reaper.joinable()) Reaper.join(); // done long ago: a load came between
    Reaper = std::thread([buffer = std::move(Buffer), nodes = std::exchange(UnwantedNodes, TNodeBuffer(0)),
                          times = std::exchange(UnwantedTimes, std::vector<int64_t>())]() mutable {
        buffer = TNodeBuffer(0);
        nodes = TNodeBuffer(0);
        std::vector<int64_t>().swap(times);
        ::malloc_trim(0); // smaller blocks of the heap go back too
    });
}

void TTimelineLoader::AddResumePoint(int Piece, uint64_t Offset, int64_t RecordsBefore) {
    std::vector<std::pair<uint64_t, int64_t>>& points = ResumePoints[Piece];
    const auto at = std::lower_bound(points.begin(), points.end(), std::make_pair(Offset, int64_t{0}),
                                     [](const auto& A, const auto& B) { return A.first < B.first; });
    if (at == points.end() || at->first != Offset) points.insert(at, {Offset, RecordsBefore});
}

bool TTimelineLoader::ResumePointBefore(int Piece, int64_t Records, std::pair<uint64_t, int64_t>& Point) const {
    const auto found = ResumePoints.find(Piece);
    if (found == ResumePoints.end()) return false;
    bool any = false;
    for (const auto& point : found->second)
        if (point.second <= Records) {
            Point = point;
            any = true;
        }
    return any;
}

bool TTimelineLoader::PassLead(TTimelineBlock& B, const TLaserNode*& Nodes, int& Count, const int64_t*& Times) {
    // The first record of the aimed piece, or of the first after it where no frame starts in it.
    int64_t start = -1;
    for (size_t i = static_cast<size_t>(LeadUntil); i < StreamStarts.size() && start < 0; ++i)
        start = StreamStarts[i];
    const int64_t next = B.Skipped + B.Count; // nothing is kept before it: B.Count is 0
    const int lead = start < 0 ? Count : static_cast<int>(std::clamp<int64_t>(start - next, 0, Count));
    B.Skipped += lead;
    Nodes += lead;
    if (Times) Times += lead;
    Count -= lead;
    if (start >= 0) LeadUntil = -1;
    return Count == 0;
}

bool TTimelineLoader::Append(TTimelineBlock& B, const TLaserNode* Nodes, int Count, const int64_t* Times) {
    if (LeadUntil >= 0 && PassLead(B, Nodes, Count, Times)) return !Stop;
    if (Window > 0 && Centre >= 0) {
        // Records more than half a window before the aim are passed over, not copied and moved
        // out again when the window fills.
        const int64_t keepFrom = Centre - Window / 2, next = B.Skipped + B.Count;
        if (keepFrom > next) {
            if (B.Count > 0) DropFront(B, B.Count);
            const int pass = static_cast<int>(std::min<int64_t>(keepFrom - next, Count));
            B.Skipped += pass;
            Nodes += pass;
            if (Times) Times += pass;
            Count -= pass;
            if (Count == 0) return !Stop;
        }
    }
    for (int done = 0; done < Count;) {
        if (Stop) return false;
        int n = Count - done;
        if (Window > 0) {
            if (B.Count == Window && !MakeRoom(B)) {
                B.CutEnd = true; // the window is full: the rest of the span is not wanted
                return false;
            }
            n = std::min(n, Window - B.Count);
        }
        const int64_t wanted = B.Count + static_cast<int64_t>(n);
        if (wanted > B.Nodes.Capacity()) {
            int64_t larger = std::max<int64_t>(B.Nodes.Capacity() * 3 / 2, wanted);
            if (Window > 0) larger = std::min<int64_t>(larger, Window);
            if (!B.Nodes.Grow(larger, B.Count)) {
                B.Error = "not enough memory for " + std::to_string(wanted) + " records";
                return false;
            }
            B.Times.reserve(static_cast<size_t>(larger));
        }
        std::memcpy(static_cast<void*>(B.Nodes.Nodes() + B.Count), Nodes + done, sizeof(TLaserNode) * static_cast<size_t>(n));
        B.Times.insert(B.Times.end(), Times + done, Times + done + n);
        const int from = B.Count;
        B.Count += n;
        done += n;
        Decoded += n;
        FindTimeAim(B, from);
    }
    return true;
}

bool TTimelineLoader::MakeRoom(TTimelineBlock& B) {
    // Before the aim is found the last half window is kept (the aim may come next); once it is,
    // the half window before it.
    const int64_t half = Window / 2;
    const int64_t keepFrom = Centre >= 0 ? Centre - half : B.Skipped + B.Count - half;
    const int64_t drop = std::clamp<int64_t>(keepFrom - B.Skipped, 0, B.Count);
    if (drop == 0) return false;
    DropFront(B, static_cast<int>(drop));
    return true;
}

void TTimelineLoader::DropFront(TTimelineBlock& B, int Count) {
    B.Nodes.DropOldest(Count, B.Count);
    B.Times.erase(B.Times.begin(), B.Times.begin() + Count);
    B.Count -= Count;
    B.Skipped += Count;
    // A break at the window's new first record has nothing before it in the window.
    size_t kept = 0;
    for (const int at : B.Breaks)
        if (at - Count > 0) B.Breaks[kept++] = at - Count;
    B.Breaks.resize(kept);
}

void TTimelineLoader::PieceStarted(int Piece, int64_t StreamRecord) {
    StreamStarts[static_cast<size_t>(Piece)] = StreamRecord;
    if (Window == 0 || Centre >= 0) return;
    if (Aim.Kind != TWindowAim::PieceStart && Aim.Kind != TWindowAim::PieceRecord) return;
    const int aimed = Aim.Piece - WantFirst;
    if (Piece == aimed) Centre = StreamRecord + (Aim.Kind == TWindowAim::PieceRecord ? Aim.Record : 0);
    else if (Piece > aimed) Centre = StreamRecord; // no frame starts in the piece aimed at
}

void TTimelineLoader::FindTimeAim(const TTimelineBlock& B, int From) {
    if (Window == 0 || Centre >= 0 || Aim.Kind != TWindowAim::Time) return;
    for (int i = From; i < B.Count; ++i) {
        const int64_t t = B.Times[static_cast<size_t>(i)];
        if (t != kNoTime && t >= Aim.UtcMs) {
            Centre = B.Skipped + i;
            return;
        }
    }
}

void TTimelineLoader::Truncate(TTimelineBlock& B, int Count) {
    B.Count = std::min(B.Count, Count);
    B.Times.resize(static_cast<size_t>(B.Count));
    while (!B.Breaks.empty() && B.Breaks.back() >= B.Count)
        B.Breaks.pop_back();
}

void TTimelineLoader::Run(TRecording Span, int First, int MaxDistance, uint64_t Bytes, int DecodeFrom) {
    UnwantedNodes = TNodeBuffer(0); // taken but not discarded: freed here, off the caller's thread
    UnwantedTimes = std::vector<int64_t>();
    TTimelineBlock& b = Block;
    b.Clear();
    b.First = First;
    b.Last = First + static_cast<int>(Span.Pieces().size()) - 1;
    StreamStarts.assign(Span.Pieces().size(), -1);
    // Room for three bytes a record up front (never more than the window); more is made as the
    // decode needs it.
    int64_t room = static_cast<int64_t>(Bytes / 3 + 1024);
    if (Window > 0) room = std::min<int64_t>(room, Window);
    if (b.Nodes.Capacity() < room) b.Nodes.Reserve(room);
    b.Times.reserve(static_cast<size_t>(room));

    // A piece that cannot be read (damaged, refused) leaves none of its records: the stream
    // breaks there and goes on with the next piece.
    TRecordingStream stream;
    stream.WithTimes();
    const int pieces = static_cast<int>(Span.Pieces().size());
    const int aimedFrom = AimedFrom; // the pieces before it are not in the window
    if (LeadUntil >= 0) stream.DecodeFirstPieceFromTail(kSyncTailBytes);
    if (Resume.first > 0) {
        // The aimed piece's records before the resume point are counted as passed.
        stream.ResumeFirstPieceAt(Resume.first, Resume.second);
        StreamStarts[static_cast<size_t>(DecodeFrom)] = 0;
        b.Skipped = Resume.second;
        Centre = Aim.Record;
    } else if (aimedFrom < 0 && DecodeFrom == 0 && (First == 0 || Span.Pieces().front().GapBefore)) {
        // Decoded from its first byte, which begins the stream in the whole recording too.
        stream.FirstPieceInStep();
    }
    for (int from = DecodeFrom; from < pieces;) {
        const TRecording rest = from == 0 ? Span : Span.Span(from, pieces - 1);
        const int64_t base = b.Skipped + b.Count;
        stream.OnPieceStart([&](int Piece, int64_t Record) { PieceStarted(from + Piece, base + Record); });
        stream.OnResumePoint([&](int Piece, uint64_t Offset, int64_t RecordsBefore) {
            AddResumePoint(First + from + Piece, Offset, RecordsBefore);
        });
        // A break at the window's first record has nothing before it in the window.
        const bool ok = stream.Decode(
            rest, MaxDistance,
            [&](const TLaserNode* Nodes, int Count, const int64_t* Times) { return Append(b, Nodes, Count, Times); },
            [&](const TRecordingPiece&) {
                if (b.Count > 0) b.Breaks.push_back(b.Count);
            });
        if (Stop) {
            Running = false;
            return;
        }
        if (ok || stream.FailedPiece() < 0) break; // done, or out of memory
        const int failed = from + stream.FailedPiece();
        b.Error += (b.Error.empty() ? "" : "\n") + stream.ErrorText();
        const int64_t failedStart = StreamStarts[static_cast<size_t>(failed)];
        if (failedStart >= 0) Truncate(b, static_cast<int>(std::max<int64_t>(failedStart - b.Skipped, 0)));
        for (int i = failed; i < pieces; ++i)
            StreamStarts[static_cast<size_t>(i)] = -1;
        if (failed + 1 < pieces && b.Count > 0) b.Breaks.push_back(b.Count);
        from = failed + 1;
    }
    // Starts in the window's numbering; a piece in which no frame starts (or that the decode
    // did not reach) begins where the next one does.
    b.PieceStarts.assign(StreamStarts.size(), b.Count);
    int next = b.Count;
    for (size_t i = StreamStarts.size(); i-- > 0;) {
        if (StreamStarts[i] >= 0)
            next = static_cast<int>(std::clamp<int64_t>(StreamStarts[i] - b.Skipped, INT_MIN / 2, b.Count));
        b.PieceStarts[i] = next;
    }
    // Pieces before the one aimed at were not decoded (or only the end of the last): all began
    // before the window, and no place in them is in it.
    for (int i = 0; i < aimedFrom; ++i)
        b.PieceStarts[static_cast<size_t>(i)] = INT_MIN / 2;
    Running = false;
    Done = true;
}
