#pragma once
// Vehicles counted per interval of the clock, with the time of data each interval holds, so that an
// interval without data does not read as one without traffic.

#include "vehicles/VehicleMatcher.h"

#include <cstdint>
#include <vector>

// The stretches of clock time the records cover: records less than kDataGapMs apart belong to one
// stretch, from its first record's time to its last's.
class TDataSpans {
public:
    static constexpr int64_t kDataGapMs = 1000;
    struct TSpan {
        int64_t FirstMs, LastMs;
    };

    // The clock times of records in order (kNoTime entries are passed over).
    void Add(const int64_t* Times, int Count);
    // The records ended (a break in the recording): the next starts a stretch of its own.
    void Break() { Open = false; }
    const std::vector<TSpan>& Spans() const { return List; }
    // The time within [FromMs, ToMs) that the stretches cover.
    int64_t CoveredMs(int64_t FromMs, int64_t ToMs) const;

private:
    std::vector<TSpan> List;
    bool Open = false;
};

enum class TCountClock { Local, Utc };

// The start (UTC ms) of the interval of IntervalMs that holds UtcMs: intervals follow the local
// clock of the process (its TZ), starting at whole multiples of the interval since the local
// midnight of 1 January 1970, or UTC.
int64_t CountIntervalStart(int64_t UtcMs, int64_t IntervalMs, TCountClock Clock);

// Counts per interval, in time order, from the first interval holding data or a vehicle to the
// last; each with the data it holds (DataMs), or DataMs -1 where no data times are known (Spans
// empty). The vehicles without a time come last in one count of their own.
std::vector<TVehicleCount> CountVehicles(const std::vector<TVehicleEntry>& Entries, int64_t IntervalMs,
                                         const TDataSpans& Spans, TCountClock Clock);

// The offset of the local clock from UTC at UtcMs, in ms.
int64_t LocalOffsetMs(int64_t UtcMs);
