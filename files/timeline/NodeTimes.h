#pragma once
// The clock times of the records in the node buffer: those of a loaded recording from its time
// index, and live records from the time their bytes were received (the newest record's time is
// the receive time of the last read; older ones are interpolated between reads a second apart).

#include "files/timeline/RecordTimes.h"
#include "files/time/TimeIndex.h"

#include <cstdint>
#include <vector>

class TNodeTimes {
public:
    // The times of the piece being loaded: the loader reads its index and decodes through it.
    TRecordTimes& File() { return FileTimes; }
    // The buffer now holds Count records of the piece decoded through File().
    void SetLoaded(int Count);
    // The buffer now holds records whose times are given one a record (a span of a recording
    // decoded as one stream); Times stays the caller's and must live while it is used.
    void UseRecordTimes(const std::vector<int64_t>* Times);
    // The buffer was emptied or replaced by records without times.
    void Clear();
    // Live records were appended: the buffer now holds Count records, the newest received at NowMs.
    void Received(int Count, int64_t NowMs);
    // The buffer dropped its oldest Count records (the rest moved to the front).
    void Dropped(int Count);

    // The time of record Record of the buffer, or kNoTime.
    int64_t TimeOf(int Record) const;
    // The times of Count records from First on, into Out: as TimeOf gives them, without a search
    // for each.
    void TimesOf(int First, int Count, int64_t* Out) const;

private:
    TRecordTimes FileTimes;
    const std::vector<int64_t>* RecordTimes = nullptr;
    int LoadedCount = 0;   // records of the loaded piece at the front of the buffer, as loaded
    int64_t DroppedTotal = 0; // records dropped from the front since the piece was loaded
    TTimeIndex Live;       // record number (counted from the load, dropped ones included) -> time
    int LiveCount = 0;     // buffer count at the last Received
    bool TailMovable = false; // the last live point is the newest record's and may move on
};
