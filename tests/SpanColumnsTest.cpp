// Records of a span folded into picture columns: each column holds exactly the records its place
// says (checked against the records themselves), the spread over the width is nearly even, marks
// stay in their column, and a clock-time axis over the columns labels each side of a break.

#include "graph/LaserGraph.h"
#include "graph/SpanColumns.h"
#include "graph/TimeAxis.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr int kWidth = 1050;
constexpr int64_t kUnknown = INT64_MIN; // no time

TLaserNode Reading(int Distance, int Laser = 0) {
    TLaserNode n{};
    n.Kind = 7;
    n.LaserNo = static_cast<uint8_t>(Laser);
    n.Distance = Distance;
    return n;
}

TLaserNode VehicleRecord(int Number) {
    TLaserNode n{};
    n.Kind = 244;
    n.Distance = Number;
    return n;
}

// Distances that differ from record to record in no simple order, and now and then no echo.
int DistanceOf(int64_t Index) {
    return Index % 97 == 5 ? 0 : 300 + static_cast<int>((Index * 7919) % 1000);
}

// The column's summary against the records From to To - 1 read one by one.
void ExpectColumnHolds(const TSpanColumns::TColumn& Column, int64_t From, int64_t To, const char* Where) {
    ASSERT_EQ(Column.Records, To - From) << Where << " from " << From;
    int nearest = INT32_MAX, farthest = 0;
    for (int64_t i = From; i < To; ++i)
        if (DistanceOf(i) != 0) {
            nearest = std::min(nearest, DistanceOf(i));
            farthest = std::max(farthest, DistanceOf(i));
        }
    EXPECT_EQ(Column.Summary.HasDrawnDistance, farthest > 0) << Where << " from " << From;
    if (farthest > 0) {
        EXPECT_EQ(Column.Summary.DrawnMin, nearest) << Where << " from " << From;
        EXPECT_EQ(Column.Summary.DrawnMax, farthest) << Where << " from " << From;
    }
    ASSERT_TRUE(Column.HasFirst);
    EXPECT_EQ(Column.First.Distance, DistanceOf(From)) << Where << " from " << From;
}

TEST(SpanColumns, GroupedColumnsHoldEqualRunsOfRecords) {
    for (const int64_t count : {int64_t{1}, int64_t{kWidth}, int64_t{kWidth + 1}, int64_t{16 * kWidth},
                                int64_t{16 * kWidth + 1}, int64_t{1'000'003}}) {
        TSpanColumns span(kWidth, gvTime);
        for (int64_t i = 0; i < count; ++i)
            span.Add(Reading(DistanceOf(i)), kUnknown);
        ASSERT_EQ(span.Records(), count);
        EXPECT_FALSE(span.Timed());
        std::vector<TSpanColumns::TColumn> columns;
        int shift = -1;
        span.Finish(false, columns, shift);
        const int64_t each = int64_t{1} << shift;
        // The fewest records a column that fits them all: the picture is at least half full.
        EXPECT_LE(static_cast<int64_t>(columns.size()), kWidth) << count;
        EXPECT_EQ(static_cast<int64_t>(columns.size()), (count - 1) / each + 1) << count;
        EXPECT_TRUE(shift == 0 || (count - 1) / (each / 2) + 1 > kWidth) << "a smaller shift fits " << count;
        for (size_t c = 0; c < columns.size(); ++c)
            ExpectColumnHolds(columns[c], static_cast<int64_t>(c) * each,
                              std::min(count, static_cast<int64_t>(c + 1) * each), "grouped");
    }
}

TEST(SpanColumns, TimedColumnsSpreadOverTheWholeWidth) {
    const int64_t count = 777'777;
    TSpanColumns span(kWidth, gvTime);
    for (int64_t i = 0; i < count; ++i)
        span.Add(Reading(DistanceOf(i)), 1'000'000 + 10 * i);
    ASSERT_TRUE(span.Timed());
    std::vector<TSpanColumns::TColumn> columns;
    int shift = -1;
    span.Finish(true, columns, shift);
    ASSERT_EQ(columns.size(), static_cast<size_t>(kWidth));
    EXPECT_EQ(int64_t{kWidth} << shift <= count && count < int64_t{kWidth} << (shift + 1), true) << shift;
    int64_t from = 0, fewest = INT64_MAX, most = 0;
    for (const TSpanColumns::TColumn& column : columns) {
        EXPECT_EQ(column.FirstMs, 1'000'000 + 10 * from) << "a column's time is that of its first record";
        ExpectColumnHolds(column, from, from + column.Records, "spread");
        if (&column != &columns.back()) { // the last may hold the ragged end
            fewest = std::min(fewest, column.Records);
            most = std::max(most, column.Records);
        }
        from += column.Records;
    }
    EXPECT_EQ(from, count);
    // Each column takes 11 or 12 fine columns of 64 records: neighbours differ by one fine column.
    EXPECT_LE(most - fewest, 64) << fewest << ".." << most;
}

TEST(SpanColumns, MarksStayInTheirColumnAndLasersApart) {
    // 4 records a column once folded (4200 of them in 1050 columns); a vehicle record every 1000.
    std::vector<TLaserNode> records;
    for (int i = 0; i < 4200; ++i)
        records.push_back(i % 1000 == 999 ? VehicleRecord(i / 1000 + 1) : Reading(600 + i % 2, i % 2));
    for (const int mode : {gvTime, gvMarks130}) {
        TSpanColumns span(kWidth, mode);
        span.Add(records.data(), static_cast<int>(records.size()), nullptr);
        std::vector<TSpanColumns::TColumn> columns;
        int shift = -1;
        span.Finish(false, columns, shift);
        ASSERT_EQ(shift, 2);
        std::vector<TLaserNode> drawn;
        std::vector<int> columnOf;
        TSpanColumns::DrawnRecords(columns, drawn, columnOf);
        ASSERT_EQ(drawn.size(), columnOf.size());
        ASSERT_TRUE(std::is_sorted(columnOf.begin(), columnOf.end()));
        std::vector<std::pair<int, int>> marks; // column, number
        for (size_t i = 0; i < drawn.size(); ++i)
            if (IsVehicleRecord(drawn[i])) marks.push_back({columnOf[i], drawn[i].Distance});
        EXPECT_EQ(marks, (std::vector<std::pair<int, int>>{{249, 1}, {499, 2}, {749, 3}, {999, 4}})) << mode;
        // Each column keeps the first reading of each laser for a strip per laser.
        EXPECT_TRUE(columns[0].HasLaser[0] && columns[0].HasLaser[1]);
        EXPECT_EQ(columns[0].Laser[1].Distance, 601);
    }
}

// Two runs of 10 minutes, 10 records a second, 30 minutes apart: each side of the break has
// its own labels, at the columns of its records.
TEST(SpanColumns, AClockAxisOverTheColumnsLabelsEachSideOfABreak) {
    const int64_t start = 1797292800000; // 2026-12-15T00:00:00Z
    const int64_t resumed = start + 30 * 60'000;
    TSpanColumns span(kWidth, gvTime);
    for (int i = 0; i < 6000; ++i)
        span.Add(Reading(500), start + 100 * i);
    for (int i = 0; i < 6000; ++i)
        span.Add(Reading(800), resumed + 100 * i);
    std::vector<TSpanColumns::TColumn> columns;
    int shift = -1;
    span.Finish(true, columns, shift);
    ASSERT_EQ(columns.size(), static_cast<size_t>(kWidth));
    ASSERT_EQ(columns[524].FirstMs < resumed, true);
    ASSERT_EQ(columns[525].FirstMs, resumed);
    TTimeAxis axis;
    axis.Place(kWidth, 0, kWidth, 0, 0,
               TRecordClock{[](const void* Columns, int Index) {
                                return (*static_cast<const std::vector<TSpanColumns::TColumn>*>(Columns))
                                    [static_cast<size_t>(Index)].FirstMs;
                            },
                            &columns});
    ASSERT_TRUE(axis.ClockTimes());
    ASSERT_EQ(axis.BreakCount(), 1);
    EXPECT_EQ(axis.Break(0), 525);
    int before = 0, after = 0;
    for (int i = 0; i < axis.Count(); ++i) {
        const int64_t value = axis[i].Value;
        if (value < resumed) {
            ++before;
            EXPECT_LT(axis[i].Column, 525);
            EXPECT_LT(value, start + 600'000);
        } else {
            ++after;
            EXPECT_GE(axis[i].Column, 525);
        }
    }
    EXPECT_GE(before, 2);
    EXPECT_GE(after, 2);
}

} // namespace
