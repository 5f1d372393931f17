// The time axis of the graph: clock-time labels on round steps at their records, gaps, record
// numbers where times are unknown, and pauses in view labelled on each side.

#include "GraphFixture.h"

#include "files/time/TimeIndex.h"
#include "graph/LaserGraph.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace {

struct TTimedRecords {
    std::vector<int64_t> Times;
    TRecordClock Clock() const {
        return {[](const void* Context, int Index) {
                    const auto& times = static_cast<const TTimedRecords*>(Context)->Times;
                    return Index >= 0 && Index < static_cast<int>(times.size()) ? times[static_cast<size_t>(Index)]
                                                                                : kNoTime;
                },
                this};
    }
};

// 2026-12-15 08:30:01.250 UTC, 14:00:01.250 in a zone of +5:30 (where a step of hours must fall on
// the local hour, not on the UTC one).
constexpr int64_t kStartMs = 1797323401250;

class TimeAxisTest : public testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        OldZone = zone ? zone : "";
        HadZone = zone != nullptr;
        ::setenv("TZ", "IST-5:30", 1);
        ::tzset();
    }
    void TearDown() override {
        if (HadZone)
            ::setenv("TZ", OldZone.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    static TTimedRecords Run(int Count, int64_t StepMs, int64_t Start = kStartMs) {
        TTimedRecords r;
        for (int i = 0; i < Count; ++i)
            r.Times.push_back(Start + i * StepMs);
        return r;
    }
    std::string OldZone;
    bool HadZone = false;
};

TEST_F(TimeAxisTest, RoundSteps) {
    const std::pair<double, int64_t> clock[] = {
        {0.3, 1},          {1, 1},           {1.5, 2},          {76, 100},           {108, 200},
        {700, 1000},       {1001, 2000},     {12000, 15000},    {16000, 30000},      {31000, 60000},
        {61000, 120000},   {400000, 600000}, {1000000, 1800000}, {2000000, 3600000}, {5.0e6, 7200000},
        {3.0e7, 43200000}, {1.0e8, 2 * 86400000LL}};
    for (const auto& [minimum, step] : clock)
        EXPECT_EQ(ClockStepMs(minimum), step) << minimum;
    const std::pair<int64_t, int> decimals[] = {{1000, 0}, {15000, 0}, {3600000, 0}, {100, 1},
                                                {200, 1},  {500, 1},   {50, 3},      {1, 3}};
    for (const auto& [step, places] : decimals)
        EXPECT_EQ(ClockDecimals(step), places) << step;
    const std::pair<double, int64_t> records[] = {{0.5, 1}, {1, 1},      {1.2, 2},    {3, 5},
                                                  {52, 100}, {101, 200}, {240, 500}, {600, 1000},
                                                  {5.0e6, 5000000}, {5.1e6, 10000000}};
    for (const auto& [minimum, step] : records)
        EXPECT_EQ(RecordStep(minimum), step) << minimum;
}

TEST_F(TimeAxisTest, LabelsAreClockTimesOnRoundSteps) {
    struct {
        const char* Name;
        int Count;
        int64_t StepMs; // between records
        int TimeShift;
        std::vector<std::pair<int, std::string>> Expected; // column and text
    } const cases[] = {
        {"a second at 1 record per column: tenths", 1050, 1, 0,
         {{150, "14:00:01.4"}, {350, "14:00:01.6"}, {550, "14:00:01.8"}, {750, "14:00:02.0"}, {950, "14:00:02.2"}}},
        {"16.8 s at 16 records per column: every 2 s", 16800, 1, 4,
         {{46, "14:00:02"}, {171, "14:00:04"}, {296, "14:00:06"}, {421, "14:00:08"}, {546, "14:00:10"},
          {671, "14:00:12"}, {796, "14:00:14"}, {921, "14:00:16"}}},
        {"18.7 h: every 2 h on the local hour", 67200, 1000, 6,
         {{112, "16:00:00"}, {224, "18:00:00"}, {337, "20:00:00"}, {449, "22:00:00"}, {562, "00:00:00"},
          {674, "02:00:00"}, {787, "04:00:00"}, {899, "06:00:00"}}},
        {"spread records: milliseconds", 40, 1, -5,
         {{0, "14:00:01.250"}, {160, "14:00:01.255"}, {320, "14:00:01.260"}, {480, "14:00:01.265"},
          {640, "14:00:01.270"}, {800, "14:00:01.275"}, {960, "14:00:01.280"}}},
    };
    for (const auto& c : cases) {
        const TTimedRecords run = Run(c.Count, c.StepMs);
        TTimeAxis axis;
        axis.Place(1050, 0, c.Count, c.TimeShift, 0, run.Clock());
        EXPECT_TRUE(axis.ClockTimes()) << c.Name;
        std::vector<std::pair<int, std::string>> got;
        for (int i = 0; i < axis.Count(); ++i) {
            got.emplace_back(axis[i].Column, axis.Text(i).toStdString());
            if (i > 0) EXPECT_GE(axis[i].Column, axis[i - 1].Column + axis.TextWidth(i - 1)) << c.Name;
        }
        EXPECT_EQ(got, c.Expected) << c.Name;
    }
}

TEST_F(TimeAxisTest, GapsUnknownTimesAndRecordNumbers) {
    // Half a second of records, an hour away, half a second more: no label names a time of the
    // gap at the first record after it.
    TTimedRecords gap = Run(500, 1);
    const TTimedRecords after = Run(500, 1, kStartMs + 3600000);
    gap.Times.insert(gap.Times.end(), after.Times.begin(), after.Times.end());
    TTimeAxis axis;
    axis.Place(1050, 0, 1000, 0, 0, gap.Clock());
    ASSERT_TRUE(axis.ClockTimes());
    for (int i = 0; i < axis.Count(); ++i) {
        const int index = axis[i].Column;
        EXPECT_GE(gap.Times[static_cast<size_t>(index)], axis[i].Value);
        EXPECT_LT(gap.Times[static_cast<size_t>(index)] - axis[i].Value, axis.Step() / 2);
        if (index > 0) EXPECT_LT(gap.Times[static_cast<size_t>(index - 1)], axis[i].Value);
    }

    struct {
        const char* Name;
        TRecordClock Clock;
        int First, Count, TimeShift;
        int64_t Base;
        std::vector<std::pair<int, std::string>> Expected;
    } const cases[] = {
        {"no times: record numbers after 516,991 dropped ones", {}, 0, 1050, 0, 516991,
         {{9, "#517000"}, {109, "#517100"}, {209, "#517200"}, {309, "#517300"}, {409, "#517400"},
          {509, "#517500"}, {609, "#517600"}, {709, "#517700"}, {809, "#517800"}, {909, "#517900"},
          {1009, "#518000"}}},
        {"a clock that knows no times", TTimedRecords{}.Clock(), 5000, 1050, 2, 0,
         {{0, "#5000"}, {125, "#5500"}, {250, "#6000"}}},
    };
    for (const auto& c : cases) {
        TTimedRecords none;
        TTimeAxis numbers;
        numbers.Place(1050, c.First, c.Count, c.TimeShift, c.Base, c.Clock.Known() ? none.Clock() : c.Clock);
        EXPECT_FALSE(numbers.ClockTimes()) << c.Name;
        std::vector<std::pair<int, std::string>> got;
        for (int i = 0; i < numbers.Count(); ++i)
            got.emplace_back(numbers[i].Column, numbers.Text(i).toStdString());
        EXPECT_EQ(got, c.Expected) << c.Name;
    }
    // A caller that passes more records than the strip shows gets the labels of those it shows.
    const TTimedRecords longRun = Run(20000, 1);
    TTimeAxis all, shown;
    all.Place(1050, 0, 20000, 0, 0, longRun.Clock());
    shown.Place(1050, 0, 1051, 0, 0, longRun.Clock());
    EXPECT_EQ(all.Step(), 200);
    ASSERT_EQ(all.Count(), shown.Count());
    for (int i = 0; i < all.Count(); ++i) {
        EXPECT_EQ(all[i].Column, shown[i].Column) << i;
        EXPECT_EQ(all[i].Value, shown[i].Value) << i;
    }

    // Times that run backwards (a clock set back) give record numbers too.
    TTimedRecords backwards = Run(1000, -1);
    TTimeAxis back;
    back.Place(1050, 0, 1000, 0, 0, backwards.Clock());
    EXPECT_FALSE(back.ClockTimes());
    EXPECT_GT(back.Count(), 5);
}

// The labels under the strip, pixel for pixel: each a label box with its clock time, standing
// right of a tick mark at its record's column.
TEST_F(TimeAxisTest, ThePlotDrawsClockLabelsAtTheirRecords) {
    TGraphFixture f(1100, 600);
    const TTimedRecords run = Run(6000, 1, kStartMs - 2000);
    std::vector<TLaserNode> records(6000, Reading(600));
    f.Graph.Clock = run.Clock();
    f.Graph.Plot(records.data() + 2000, 2000, 1050);
    const TTimeAxis& axis = f.Graph.GetTimeAxis();
    ASSERT_TRUE(axis.ClockTimes());
    ASSERT_EQ(axis.Count(), 5);
    EXPECT_EQ(axis.Text(0), "14:00:01.4");
    for (int i = 0; i < axis.Count(); ++i) {
        const int x = f.Graph.GetPlotLeft() + axis[i].Column;
        for (int y = 600 - 26; y < 600 - 23; ++y)
            EXPECT_EQ(f.Target.pixel(x, y), kBlack) << "tick " << i;
        const QString text = axis.Text(i);
        QImage label(8 * static_cast<int>(text.size()), 20, QImage::Format_RGB32);
        TCanvas canvas(&label);
        DrawLabel(canvas, 0, 0, text, clBlack, clBtnFace);
        EXPECT_EQ(f.Target.copy(x + 2, 600 - 50, label.width(), 20), label) << text.toStdString();
    }
    // Labels of an earlier view do not stay behind: without times, record numbers alone.
    f.Graph.Clock = {};
    f.Graph.Plot(records.data(), 0, 1050);
    EXPECT_EQ(f.Graph.GetTimeAxis().Text(0), "#0");
    // Between "#100" (from x 132) and "#200" (from x 232) stood "14:00:01.4" (from x 182).
    EXPECT_EQ(f.BlackPixelsIn(166, 600 - 50, 64, 20), 0);
}

// A pause in view (the device away): the tick marks found in the picture stand at records of
// their label's time, the step follows the time the records cover, and both sides are labelled.
TEST_F(TimeAxisTest, APauseInViewIsLabelledOnEachSideAtRecordsOfTheirTimes) {
    struct TCase {
        const char* Name;
        int PerSecond, BeforeMs;
        int64_t PauseMs;
        int TimeShift;
    };
    const TCase cases[] = {
        {"40 s away at 3,840 a second, 8 records a column", 3840, 1300, 40000, 3},
        {"a 3 h night at 46,080 a second, 256 a column", 46080, 3300, 3 * 3600 * 1000, 8},
        {"2 s away at 1,000 a second, a record a column", 1000, 600, 2000, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int perColumn = c.TimeShift >= 0 ? 1 << c.TimeShift : 1;
        const int count = 1050 * perColumn;
        const int before = static_cast<int>(static_cast<int64_t>(c.BeforeMs) * c.PerSecond / 1000);
        TTimedRecords run;
        for (int i = 0; i < count; ++i) {
            const int64_t ms = static_cast<int64_t>(i) * 1000 / c.PerSecond;
            run.Times.push_back(kStartMs + ms + (i >= before ? c.PauseMs : 0));
        }
        TGraphFixture f(1100, 600);
        std::vector<TLaserNode> records(static_cast<size_t>(count), Reading(600));
        f.Graph.SetTimeShift(c.TimeShift);
        f.Graph.Clock = run.Clock();
        f.Graph.Plot(records.data(), 0, count);
        const TTimeAxis& axis = f.Graph.GetTimeAxis();
        ASSERT_TRUE(axis.ClockTimes());
        ASSERT_EQ(axis.BreakCount(), 1);
        EXPECT_EQ(axis.Break(0), before);
        // The tick marks in the picture, left to right, against the labels' times.
        std::vector<int> columns;
        for (int x = f.Graph.GetPlotLeft(); x < 1100; ++x)
            if (f.Target.pixel(x, 600 - 25) == kBlack) columns.push_back(x - f.Graph.GetPlotLeft());
        ASSERT_EQ(static_cast<int>(columns.size()), axis.Count());
        const int64_t recordMs = std::max<int64_t>(1000 / c.PerSecond, 1);
        int left = 0, right = 0;
        for (int i = 0; i < axis.Count(); ++i) {
            ASSERT_EQ(columns[static_cast<size_t>(i)], axis[i].Column);
            // A record under the tick has the label's time (within one record's time).
            const int index = axis[i].Column * perColumn;
            bool found = false;
            for (int r = index; r < std::min(index + perColumn, count); ++r) {
                const int64_t at = run.Times[static_cast<size_t>(r)];
                found = found || (at >= axis[i].Value && at - axis[i].Value <= recordMs);
            }
            EXPECT_TRUE(found) << axis.Text(i).toStdString() << " at column " << axis[i].Column;
            (index < before ? left : right)++;
        }
        EXPECT_GE(left, 1);
        EXPECT_GE(right, 1);
        // The step is that of the same records without the pause: as many labels, give or take
        // the one the pause's edge may crowd out.
        TTimedRecords steady;
        for (int i = 0; i < count; ++i)
            steady.Times.push_back(kStartMs + static_cast<int64_t>(i) * 1000 / c.PerSecond);
        TTimeAxis without;
        without.Place(1050, 0, count, c.TimeShift, 0, steady.Clock());
        EXPECT_EQ(axis.Step(), without.Step());
        EXPECT_GE(axis.Count(), without.Count() - 1);
    }
}

} // namespace
