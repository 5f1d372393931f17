// The over-height alarm on readings of this test's own making: a road at 600 cm, vehicles of
// known height under the beam of laser 0 (laser 1's readings in between), birds and rain drops.
// An alarm must come within the confirmation time of the first reading over the limit, once a
// vehicle, and never for a vehicle under the limit or a short dip.

#include "vehicles/OverheightMonitor.h"
#include "vehicles/OverheightWatch.h"

#include "files/time/TimeIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kRoadCm = 600;
constexpr double kRecordsPerSecond = 3840;

struct TShape {
    double StartS, Seconds;
    int HeightCm;
    double HoleFrom = -1, HoleTo = -1; // no echo over this stretch (seconds from its start)
};

struct TCase {
    const char* Name;
    int LimitCm;
    std::vector<TShape> Shapes;
    std::vector<double> AlarmsAtS; // when the first reading over the limit came
};

void PrintTo(const TCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class OverheightWatchTest : public testing::TestWithParam<TCase> {};

TEST_P(OverheightWatchTest, RaisesOnceAVehicleWithinTheConfirmation) {
    const TCase& c = GetParam();
    const double endS = 12;
    const int count = static_cast<int>(endS * kRecordsPerSecond);
    std::vector<TLaserNode> nodes(static_cast<size_t>(count));
    std::vector<int64_t> times(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double t = i / kRecordsPerSecond;
        TLaserNode& n = nodes[static_cast<size_t>(i)];
        n.Kind = 7;
        n.LaserNo = static_cast<uint8_t>(i % 2);
        n.Distance = kRoadCm + (i * 7) % 5 - 2;
        for (const TShape& s : c.Shapes) {
            if (t < s.StartS || t >= s.StartS + s.Seconds) continue;
            const bool hole = t - s.StartS >= s.HoleFrom && t - s.StartS < s.HoleTo;
            n.Distance = hole ? 0 : kRoadCm - s.HeightCm;
            if (n.LaserNo == 1) n.Distance = 100; // the other laser reads something close: not watched
        }
        times[static_cast<size_t>(i)] = 1'800'000'000'000 + static_cast<int64_t>(t * 1000);
    }
    TOverheightSettings settings;
    settings.LimitCm = c.LimitCm;
    settings.Laser = 0; // a unit of two lasers, laser 0 watched
    TOverheightWatch watch(settings);
    std::vector<TOverheightAlarm> alarms;
    for (int at = 0; at < count;) {
        const int n = std::min(500, count - at);
        const int taken = watch.Feed(nodes.data() + at, n, times.data() + at, kRoadCm);
        if (watch.Raised()) alarms.push_back(watch.Alarm());
        at += taken;
    }
    ASSERT_EQ(alarms.size(), c.AlarmsAtS.size());
    for (size_t k = 0; k < alarms.size(); ++k) {
        const TOverheightAlarm& a = alarms[k];
        const double firstS = a.FirstOverRecord / kRecordsPerSecond;
        EXPECT_NEAR(firstS, c.AlarmsAtS[k], 0.001);
        EXPECT_EQ(a.FirstOverMs, times[static_cast<size_t>(a.FirstOverRecord)]);
        const double latencyMs = (a.RaisedRecord - a.FirstOverRecord) / kRecordsPerSecond * 1000;
        EXPECT_GE(latencyMs, settings.ConfirmMs - 1);
        EXPECT_LE(latencyMs, settings.ConfirmMs + 1);
        EXPECT_GT(a.HeightCm, c.LimitCm);
        EXPECT_EQ(a.RoadCm, kRoadCm);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Traffic, OverheightWatchTest,
    testing::Values(TCase{"TruckOverTheLimit", 400, {{2, 0.8, 430}}, {2}},
                    TCase{"CarUnderTheLimit", 400, {{2, 0.4, 150}}, {}},
                    TCase{"JustAtTheLimit", 400, {{2, 0.8, 400}}, {}},
                    TCase{"LimitOff", 0, {{2, 0.8, 430}}, {}},
                    // A bird or a drop of rain: over the limit for 5 ms.
                    TCase{"BirdCrossingTheBeam", 400, {{2, 0.005, 500}}, {}},
                    TCase{"TwoTrucks", 400, {{2, 0.8, 430}, {6, 1.2, 450}}, {2, 6}},
                    // Tailgating trucks 0.3 s apart are one alarm: the re-arm time has not passed.
                    TCase{"TrucksTailgating", 400, {{2, 0.8, 430}, {3.1, 0.8, 450}}, {2}},
                    // A stretch without echo does not end the vehicle's time over the limit.
                    // Readings without echo (0 cm) are not a vehicle at the sensor's window.
                    TCase{"NoEchoOverTheRoad", 400, {{2, 0.1, 0, 0, 1}}, {}},
                    TCase{"NoEchoInTheConfirmation", 400, {{2, 0.8, 430, 0.005, 0.012}}, {2}},
                    // A low car first, then a high load further back on the same vehicle.
                    TCase{"HighLoadBehindTheCab", 400, {{2, 0.3, 250}, {2.3, 0.5, 420}}, {2.3}}),
    [](const testing::TestParamInfo<TCase>& Info) { return std::string(Info.param.Name); });

TEST(OverheightWatchTest, NothingBeforeTheRoadIsKnown) {
    TOverheightSettings settings;
    settings.LimitCm = 400;
    TOverheightWatch watch(settings);
    std::vector<TLaserNode> nodes(4000, TLaserNode{0, 0, 7, 100, 0, 0, 0});
    EXPECT_EQ(watch.Feed(nodes.data(), 4000, nullptr, 0), 4000);
    EXPECT_FALSE(watch.Raised());
    // The road known: the same readings raise it, by the record pace without clock times.
    const int taken = watch.Feed(nodes.data(), 4000, nullptr, 600);
    EXPECT_TRUE(watch.Raised());
    EXPECT_EQ(watch.Alarm().FirstOverMs, kNoTime);
    EXPECT_EQ(watch.Alarm().RaisedRecord - watch.Alarm().FirstOverRecord, 77); // 20 ms at 3,840 a second
    EXPECT_EQ(taken, 78);
}

// The raw stream as a port delivers it, in blocks of 20 ms stamped on arrival: the alarm comes
// with the block that confirms it and tells when the first reading over the limit arrived.
TEST(OverheightMonitorTest, AlarmFromTheRawStream) {
    TOverheightSettings settings;
    settings.LimitCm = 400;
    TOverheightMonitor monitor(settings, TVehicleSettings{});
    std::vector<uint8_t> stream;
    const int records = 3840 * 6;
    const int truckFrom = 3840 * 4, truckTo = truckFrom + 3000;
    for (int i = 0; i < records; ++i) {
        uint8_t frame[3];
        EncodeFrame3(frame, i >= truckFrom && i < truckTo ? 150 : 600, 0);
        stream.insert(stream.end(), frame, frame + 3);
    }
    const int64_t t0 = 1'800'000'000'000;
    const int block = 3840 * 3 / 50; // 20 ms of bytes
    std::vector<TOverheightAlarm> alarms;
    int64_t toldAt = 0;
    for (size_t at = 0; at < stream.size(); at += block) {
        const int n = static_cast<int>(std::min<size_t>(block, stream.size() - at));
        const int64_t arrived = t0 + static_cast<int64_t>((at + n) / 3) * 1000 / 3840;
        monitor.Received(stream.data() + at, n, arrived);
        for (TOverheightAlarm a; monitor.NextAlarm(a);) {
            alarms.push_back(a);
            toldAt = arrived;
        }
    }
    ASSERT_EQ(alarms.size(), 1u);
    const int64_t firstOver = t0 + int64_t{truckFrom} * 1000 / 3840;
    EXPECT_NEAR(static_cast<double>(alarms[0].FirstOverMs), static_cast<double>(firstOver), 2);
    EXPECT_EQ(alarms[0].HeightCm, 450);
    EXPECT_LE(toldAt - firstOver, 45) << "the confirmation and one block";
    // Off: nothing is decoded or raised.
    TOverheightMonitor off(TOverheightSettings{}, TVehicleSettings{});
    off.Received(stream.data(), static_cast<int>(stream.size()), t0);
    TOverheightAlarm none;
    EXPECT_FALSE(off.NextAlarm(none));
}

TEST(OverheightWatchTest, SettingsOutOfRange) {
    const struct {
        TOverheightSettings Settings;
        bool Good;
    } cases[] = {{{}, true}, {{450, 1, 20, 1000, 3840}, true}, {{-1}, false}, {{400, 8}, false}, {{400, 0, -5}, false},
                 {{400, 0, 20, -1}, false}};
    for (const auto& c : cases) {
        const char* error = nullptr;
        EXPECT_EQ(CheckOverheightSettings(c.Settings, error), c.Good) << (error ? error : "");
    }
}

} // namespace
