// What the window says about its state, decided without a window: the badge, the rate over the
// last seconds, the recording indicator, and the events list.

#include "TestSupport.h"

#include "app/EventLog.h"
#include "app/RateMeter.h"
#include "app/WindowState.h"
#include "serial/ConnectionWatch.h"

#include <gtest/gtest.h>

namespace {

TEST(Badge, EachCombinationOfState) {
    struct TCase {
        bool File, Open, Away, Display;
        TBadge Expected;
    };
    const TCase cases[] = {
        {false, false, false, false, TBadge::Closed},
        {false, false, false, true, TBadge::Closed}, // a display switched on shows nothing without a port
        {false, true, false, true, TBadge::Live},
        {false, true, false, false, TBadge::Paused},
        {false, true, true, true, TBadge::Away}, // away wins over live: nothing arrives
        {false, true, true, false, TBadge::Away},
        {true, true, false, false, TBadge::File}, // a file in view, whatever the port does
        {true, true, true, false, TBadge::File},
        {true, false, false, false, TBadge::File},
    };
    for (const TCase& c : cases) {
        TBadgeInputs in;
        in.ShowingFile = c.File;
        in.PortOpen = c.Open;
        in.Away = c.Away;
        in.DisplayOn = c.Display;
        EXPECT_EQ(BadgeOf(in), c.Expected) << c.File << c.Open << c.Away << c.Display;
    }
}

TEST(Badge, TextsNameTheStateAndTheTimeAway) {
    EXPECT_EQ(BadgeText(TBadge::Live, 0), "实时 LIVE");
    EXPECT_EQ(BadgeText(TBadge::Closed, 0), "关闭 CLOSED");
    EXPECT_EQ(BadgeText(TBadge::Away, 7.04), "断开 AWAY 7.0 s");
    EXPECT_EQ(BadgeText(TBadge::Away, 59.9), "断开 AWAY 59.9 s");
    EXPECT_EQ(BadgeText(TBadge::Away, 3725), "断开 AWAY 01:02:05");
    EXPECT_NE(BadgeStyle(TBadge::Away), BadgeStyle(TBadge::Live));
}

TEST(RateMeter, UnknownUntilASecondThenOverTheLastThreeSeconds) {
    // 150 ms ticks; Perform gives the total at each tick.
    struct TCase {
        const char* Name;
        std::vector<int64_t> PerTick; // units added before each tick
        bool Known;
        double Rate;
    };
    const std::vector<int64_t> steady(40, 300);        // 2,000 a second for 6 s
    std::vector<int64_t> stopped(40, 300);             // then nothing for the last 3.3 s
    std::fill(stopped.begin() + 18, stopped.end(), 0);
    std::vector<int64_t> started(40, 0);               // nothing, then 1,000 a second
    std::fill(started.begin() + 20, started.end(), 150);
    const TCase cases[] = {
        {"one sample", {300}, false, 0},
        {"0.9 s", std::vector<int64_t>(7, 300), false, 0},
        {"1.05 s", std::vector<int64_t>(8, 300), true, 2000},
        {"steady", steady, true, 2000},
        {"stopped", stopped, true, 0},
        {"started late", started, true, 1000},
    };
    for (const TCase& c : cases) {
        TRateMeter meter;
        int64_t total = 0;
        uint32_t ms = 4294966000u; // the clock wraps on the way
        for (const int64_t add : c.PerTick) {
            total += add;
            meter.Add(ms, total);
            ms += 150;
        }
        double rate = -1;
        EXPECT_EQ(meter.Rate(rate), c.Known) << c.Name;
        if (c.Known) {
            EXPECT_NEAR(rate, c.Rate, 1e-6) << c.Name;
        }
    }
}

TEST(RateMeter, StartsAgainWhenTheTotalGoesBackOrIsReset) {
    TRateMeter meter;
    for (int i = 0; i < 20; ++i)
        meter.Add(static_cast<uint32_t>(i * 150), 1000000 + i * 300);
    double rate = 0;
    ASSERT_TRUE(meter.Rate(rate));
    meter.Add(3000, 30); // a new port counts from 0
    EXPECT_FALSE(meter.Rate(rate));
    for (int i = 1; i <= 8; ++i)
        meter.Add(static_cast<uint32_t>(3000 + i * 150), 30 + i * 150);
    ASSERT_TRUE(meter.Rate(rate));
    EXPECT_NEAR(rate, 1000, 1e-6);
    meter.Reset();
    EXPECT_FALSE(meter.Rate(rate));
}

TEST(RecordingIndicator, ElapsedSizeAndName) {
    EXPECT_EQ(RecordingIndicatorText(7999, 512, "/data/run.Zip"), "REC 00:00:07  512 B  run.Zip");
    EXPECT_EQ(RecordingIndicatorText(93784000, 12900000, "/d/x.Zip"), "REC 26:03:04  12.3 MB  x.Zip");
    // Losses: the total so far, and the reason while bytes are being lost.
    EXPECT_EQ(RecordingIndicatorText(7999, 512, "/data/run.Zip", 30000, "No space left on device"),
              "REC 00:00:07  512 B  丢失 LOST 29.3 KB: No space left on device");
    EXPECT_EQ(RecordingIndicatorText(7999, 512, "/data/run.Zip", 1, ""), "REC 00:00:07  512 B  run.Zip  丢失 LOST 1 B");
    EXPECT_NE(RecordingIndicatorStyle(true), RecordingIndicatorStyle(false));
    EXPECT_EQ(ByteSizeText(1536), "1.5 KB");
    EXPECT_EQ(ByteSizeText(3LL << 30), "3.00 GB");
    EXPECT_EQ(KiloRateText(false, 5000), "—");
    EXPECT_EQ(KiloRateText(true, 3840), "3.84");
}

TEST(EventLog, KeepsTheNewestWithTheirTimesAndCountsTheRest) {
    TEventLog log;
    const auto t0 = std::chrono::system_clock::now();
    for (size_t i = 0; i < TEventLog::kMaxEvents + 2; ++i)
        log.Add(QString("event %1").arg(i), t0);
    EXPECT_EQ(log.Events().size(), TEventLog::kMaxEvents);
    EXPECT_EQ(log.Dropped(), 2);
    EXPECT_EQ(log.Events().front().Text, "event 2");
    const QString text = log.Text();
    EXPECT_TRUE(text.startsWith("(2 earlier events no longer kept)\n")) << text.left(80).toStdString();
    EXPECT_TRUE(text.endsWith(QString::fromStdString(ClockText(t0)) + "  event 1001\n"));
}

} // namespace
