/*
 * Counts vehicles per interval of time, in UTC or local wall-clock time, and reports how much of
 * each interval the data covers. TDataSpans condenses record times into stretches without long
 * gaps. CountVehicles files entries by the interval they start in, then walks from the first
 * interval to the last so that empty ones appear too. Vehicles without a clock time are gathered
 * in one last row.
 */
#include "vehicles/VehicleCounts.h"

#include "files/time/TimeIndex.h"

#include <algorithm>
#include <ctime>
#include <map>

namespace {

// Division truncates towards zero, so negative values need a step down: -1 with a step of 1000
// gives -1000, not 0.
int64_t FloorTo(int64_t Value, int64_t Step) {
    int64_t q = Value / Step;
    if (Value % Step != 0 && Value < 0) --q;
    return q * Step;
}

void Add(TVehicleCount& c, const TVehicleEntry& e) {
    const TVehicleSource s = e.Source;
    (s == TVehicleSource::Detected ? c.Detected : s == TVehicleSource::Device ? c.Device : c.Both) += 1;
    c.Classes[static_cast<int>(e.Beams.Class)] += 1;
}

} // namespace

void TDataSpans::Add(const int64_t* Times, int Count) {
    // The open stretch in locals: the times read could be its own fields as far as the compiler
    // knows, which would make it load and store them for every record.
    int64_t first = Open ? List.back().FirstMs : 0, last = Open ? List.back().LastMs : 0;
    bool open = Open;
    for (int i = 0; i < Count; ++i) {
        const int64_t t = Times[i];
        if (t == kNoTime) continue;
        if (open && t >= last && t - last < kDataGapMs) {
            last = t;
            continue;
        }
        // Skipped without moving last, so the stretch does not shrink. A time before its first, or
        // one past the gap, starts a new stretch.
        if (open && t < last && t >= first) continue; // a time gone back a little
        if (open) List.back().LastMs = last;
        List.push_back({t, t});
        first = last = t;
        open = true;
    }
    // Written back so that the next call carries on the same stretch.
    if (open) List.back().LastMs = last;
    Open = open;
}

int64_t TDataSpans::CoveredMs(int64_t FromMs, int64_t ToMs) const {
    int64_t covered = 0;
    for (const TSpan& s : List) {
        const int64_t from = std::max(FromMs, s.FirstMs), to = std::min(ToMs, s.LastMs);
        if (to > from) covered += to - from;
    }
    return covered;
}

// The offset to add to UTC for local time, positive to the east; 0 when the conversion fails.
int64_t LocalOffsetMs(int64_t UtcMs) {
    const time_t seconds = static_cast<time_t>(FloorTo(UtcMs, 1000) / 1000);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return 0;
    return static_cast<int64_t>(local.tm_gmtoff) * 1000;
}

int64_t CountIntervalStart(int64_t UtcMs, int64_t IntervalMs, TCountClock Clock) {
    if (Clock == TCountClock::Utc) return FloorTo(UtcMs, IntervalMs);
    // Rounding is done on the wall clock: for days at UTC+2, 23:30 UTC is 01:30 locally, so the
    // day began at 22:00 UTC.
    const int64_t wallStart = FloorTo(UtcMs + LocalOffsetMs(UtcMs), IntervalMs);
    // The offset at the interval's own start, which differs across a change of summer time.
    int64_t start = wallStart - LocalOffsetMs(UtcMs);
    // On a day that goes from UTC+1 to UTC+2, noon UTC first gives a start of 22:00 UTC the
    // evening before; the offset there is still +1, which corrects it to 23:00.
    start = wallStart - LocalOffsetMs(start);
    return start <= UtcMs ? start : wallStart - LocalOffsetMs(UtcMs);
}

std::vector<TVehicleCount> CountVehicles(const std::vector<TVehicleEntry>& Entries, int64_t IntervalMs,
                                         const TDataSpans& Spans, TCountClock Clock) {
    std::map<int64_t, TVehicleCount> byInterval;
    TVehicleCount unknown;
    unknown.IntervalStartMs = kNoTime;
    const auto interval = [&](int64_t Ms) -> TVehicleCount& {
        const int64_t start = CountIntervalStart(Ms, IntervalMs, Clock);
        TVehicleCount& c = byInterval[start];
        c.IntervalStartMs = start;
        return c;
    };
    for (const TVehicleEntry& e : Entries) {
        if (e.StartMs() == kNoTime) Add(unknown, e);
        else Add(interval(e.StartMs()), e);
    }
    const bool knowData = !Spans.Spans().empty();
    // Called only to create the entries, so data before the first or after the last vehicle still
    // gets its intervals.
    for (const TDataSpans::TSpan& s : Spans.Spans()) {
        interval(s.FirstMs);
        interval(s.LastMs);
    }
    std::vector<TVehicleCount> out;
    if (!byInterval.empty()) {
        const int64_t last = byInterval.rbegin()->first;
        for (int64_t start = byInterval.begin()->first; start <= last;) {
            const auto known = byInterval.find(start);
            TVehicleCount c = known != byInterval.end() ? known->second : TVehicleCount{start, 0, 0, 0};
            // The next interval's start: one interval on by the clock (found again past a change of summer time).
            int64_t next = CountIntervalStart(start + IntervalMs, IntervalMs, Clock);
            // On a 25-hour day, 24 hours after midnight is still the same local day, so the start
            // found is not later; without the extra hour the walk would never advance.
            if (next <= start) next = CountIntervalStart(start + IntervalMs + 3'600'000, IntervalMs, Clock);
            const auto after = byInterval.upper_bound(start);
            // An interval already holding counts is never stepped over, even if the reckoned start
            // lies beyond it.
            if (after != byInterval.end() && after->first < next) next = after->first;
            // -1 tells "coverage not known" from 0, no time covered.
            c.DataMs = knowData ? Spans.CoveredMs(start, next) : -1;
            c.EndMs = next;
            out.push_back(c);
            start = next;
        }
    }
    if (unknown.Total() > 0) out.push_back(unknown);
    return out;
}
