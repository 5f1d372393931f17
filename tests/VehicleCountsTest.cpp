// Counts per interval of the local clock with the data each interval holds: the stretches of data
// cut where records are a second or more apart, an interval without data told from one without
// vehicles, and interval starts on the local clock under two time zones and in UTC.

#include "files/time/TimeIndex.h"
#include "vehicles/VehicleCounts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMs0 = 1'781'512'200'000; // 2026-06-15 08:30:00 UTC

// The process's TZ for one scope.
class TTimeZone {
public:
    explicit TTimeZone(const char* Zone) {
        if (const char* before = std::getenv("TZ")) Saved = before, HadOne = true;
        setenv("TZ", Zone, 1);
        tzset();
    }
    ~TTimeZone() {
        if (HadOne) setenv("TZ", Saved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string Saved;
    bool HadOne = false;
};

TVehicleEntry Detected(int64_t StartMs) {
    TVehicleEntry e;
    e.Found.StartMs = StartMs;
    e.Found.EndMs = StartMs + 500;
    return e;
}

// Records every 10 ms from FromMs to ToMs.
void AddRecords(TDataSpans& Spans, int64_t FromMs, int64_t ToMs) {
    std::vector<int64_t> times;
    for (int64_t t = FromMs; t <= ToMs; t += 10)
        times.push_back(t);
    Spans.Add(times.data(), static_cast<int>(times.size()));
}

TEST(VehicleCountsTest, StretchesOfDataBreakWhereRecordsAreASecondApart) {
    TDataSpans spans;
    const int64_t times[] = {1000, 1500, 2499, 3499, kNoTime, 3600, 10000, 10100};
    spans.Add(times, 8);
    ASSERT_EQ(spans.Spans().size(), 3u);
    EXPECT_EQ(spans.Spans()[0].LastMs, 2499);
    EXPECT_EQ(spans.Spans()[1].FirstMs, 3499);
    EXPECT_EQ(spans.Spans()[1].LastMs, 3600);
    EXPECT_EQ(spans.CoveredMs(0, 20000), 1499 + 101 + 100);
    EXPECT_EQ(spans.CoveredMs(2000, 3550), 499 + 51);
    // A break in the recording starts a stretch of its own, however close the next time.
    spans.Break();
    const int64_t after[] = {10200};
    spans.Add(after, 1);
    EXPECT_EQ(spans.Spans().size(), 4u);
}

// Two stretches of data an hour and a half apart, a vehicle in each: hourly counts by the local
// clock of two zones and by UTC, the hour between without data shown as such.
TEST(VehicleCountsTest, IntervalsFollowTheLocalClockAndTellThoseWithoutData) {
    TDataSpans spans;
    AddRecords(spans, kMs0, kMs0 + 60'000);
    AddRecords(spans, kMs0 + 90 * 60'000, kMs0 + 100 * 60'000);
    const std::vector<TVehicleEntry> entries{Detected(kMs0 + 5000), Detected(kMs0 + 95 * 60'000)};
    struct TCase {
        const char* Zone;
        TCountClock Clock;
        int64_t FirstStart;   // of the first interval, UTC
        size_t Intervals;
        int EmptyAt;          // the interval without data, -1: none
    } cases[] = {
        {"UTC0", TCountClock::Utc, kMs0 - 30 * 60'000, 3, 1},
        {"CST-8", TCountClock::Local, kMs0 - 30 * 60'000, 3, 1},       // 16:30 local
        {"IST-5:30", TCountClock::Local, kMs0, 2, -1},                 // 14:00 local
        {"IST-5:30", TCountClock::Utc, kMs0 - 30 * 60'000, 3, 1},
    };
    for (const TCase& c : cases) {
        const TTimeZone zone(c.Zone);
        const std::vector<TVehicleCount> counts = CountVehicles(entries, 3'600'000, spans, c.Clock);
        const std::string where = std::string(c.Zone) + (c.Clock == TCountClock::Utc ? " (UTC)" : "");
        ASSERT_EQ(counts.size(), c.Intervals) << where;
        EXPECT_EQ(counts[0].IntervalStartMs, c.FirstStart) << where;
        int vehicles = 0;
        for (size_t i = 0; i < counts.size(); ++i) {
            EXPECT_EQ(counts[i].EndMs - counts[i].IntervalStartMs, 3'600'000) << where;
            EXPECT_EQ(counts[i].HoldsNoData(), static_cast<int>(i) == c.EmptyAt) << where << " interval " << i;
            vehicles += counts[i].Total();
        }
        EXPECT_EQ(vehicles, 2) << where;
        EXPECT_EQ(counts[0].DataMs, 60'000) << where;
        EXPECT_EQ(counts.back().DataMs, 600'000) << where;
    }
}

// Daily counts run from local midnight to local midnight.
TEST(VehicleCountsTest, DaysRunFromLocalMidnight) {
    const TTimeZone zone("CST-8");
    // 08:30 UTC is 16:30 local: the local day began at 16:00 UTC the day before.
    EXPECT_EQ(CountIntervalStart(kMs0, 24 * 3'600'000, TCountClock::Local), kMs0 - (16 * 60 + 30) * 60'000);
    EXPECT_EQ(CountIntervalStart(kMs0, 24 * 3'600'000, TCountClock::Utc), kMs0 - (8 * 60 + 30) * 60'000);
}

// Without data times (records without a time index) nothing is known of the data: DataMs -1.
TEST(VehicleCountsTest, WithoutDataTimesTheDataIsUnknown) {
    const std::vector<TVehicleCount> counts =
        CountVehicles({Detected(kMs0), Detected(kMs0 + 7'200'000)}, 3'600'000, TDataSpans{}, TCountClock::Utc);
    ASSERT_EQ(counts.size(), 3u);
    for (const TVehicleCount& c : counts) {
        EXPECT_EQ(c.DataMs, -1);
        EXPECT_FALSE(c.HoldsNoData());
    }
}

} // namespace
