/*
 * Gives buffer records their times from one of three sources: the caller's vector, the loaded
 * file's index, or points noted as live data arrives. A record's number is DroppedTotal plus its
 * index, so it stays the same when the front is dropped; numbers below LoadedCount belong to the
 * file, the others to Live. Dropped must be told of a removal before the next Received, which
 * takes a smaller count for an emptied buffer.
 */
#include "files/timeline/NodeTimes.h"

#include "files/time/TimeIndexBuilder.h"

#include <algorithm>

void TNodeTimes::SetLoaded(int Count) {
    Live.Clear();
    DroppedTotal = 0;
    TailMovable = false;
    LoadedCount = Count;
    LiveCount = Count;
}

void TNodeTimes::UseRecordTimes(const std::vector<int64_t>* Times) {
    Clear();
    RecordTimes = Times;
}

void TNodeTimes::Clear() {
    FileTimes.Clear();
    RecordTimes = nullptr;
    LoadedCount = 0;
    DroppedTotal = 0;
    Live.Clear();
    LiveCount = 0;
    TailMovable = false;
}

void TNodeTimes::Received(int Count, int64_t NowMs) {
    if (Count < LiveCount) Clear(); // the buffer was emptied and filled anew
    if (Count == LiveCount) return;
    // With 10 records dropped, 90 held and a new Count of 95, the new records are numbers 100 to
    // 104.
    const uint64_t first = static_cast<uint64_t>(DroppedTotal + LiveCount);
    const uint64_t newest = static_cast<uint64_t>(DroppedTotal + Count - 1);
    const auto& points = Live.GetPoints();
    const bool gap = points.empty() || NowMs - points.back().UtcMs > TTimeIndexBuilder::kMaxStepMs ||
                     NowMs < points.back().UtcMs;
    if (gap) {
        Live.Add(first, NowMs); // the first record after a gap: the reads before it ended the run
        TailMovable = false;
    } else if (TailMovable && points.size() >= 2 &&
               NowMs - points[points.size() - 2].UtcMs < TTimeIndexBuilder::kMaxStepMs) {
        // Keeps a point a second at most, plus the newest record's; the tail moves on.
        Live.DropLast();
    }
    // With points at 0 and 300 ms and a step limit of 1000 ms, a read at 600 ms replaces the one
    // at 300; a read at 1200 ms then leaves the one at 600 in place.
    Live.Add(newest, NowMs);
    TailMovable = true;
    LiveCount = Count;
}

void TNodeTimes::Dropped(int Count) {
    DroppedTotal += Count;
    LiveCount -= Count;
    if (LiveCount < 0) LiveCount = 0;
    Live.DropBefore(static_cast<uint64_t>(DroppedTotal));
}

int64_t TNodeTimes::TimeOf(int Record) const {
    if (Record < 0) return kNoTime;
    if (RecordTimes)
        return static_cast<size_t>(Record) < RecordTimes->size() ? (*RecordTimes)[static_cast<size_t>(Record)] : kNoTime;
    const int64_t number = DroppedTotal + Record;
    if (number < LoadedCount) return FileTimes.TimeOf(static_cast<int>(number));
    return Live.TimeAt(static_cast<uint64_t>(number));
}

void TNodeTimes::TimesOf(int First, int Count, int64_t* Out) const {
    if (RecordTimes) { // a browsed span: each record's own time
        for (int i = 0; i < Count; ++i)
            Out[i] = TimeOf(First + i);
        return;
    }
    int i = 0;
    for (; i < Count && First + i < 0; ++i)
        Out[i] = kNoTime;
    // With 100 loaded, 90 dropped and First 5, numbers start at 95: five times come from the file
    // and the rest from Live.
    const int64_t loadedLeft = LoadedCount - (DroppedTotal + First + i);
    if (i < Count && loadedLeft > 0) {
        const int n = static_cast<int>(std::min<int64_t>(loadedLeft, Count - i));
        FileTimes.TimesOf(static_cast<int>(DroppedTotal + First + i), n, Out + i);
        i += n;
    }
    TTimeCursor live(Live);
    for (; i < Count; ++i)
        Out[i] = live.TimeAt(static_cast<uint64_t>(DroppedTotal + First + i));
}
