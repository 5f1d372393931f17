// The detector where a real road differs from a clean one, over small traces at 1,000 readings a
// second (record numbers are milliseconds): stray short echoes of rain and spray inside a vehicle
// and in the gaps around it, birds, a road that steps closer or farther for good, data that begins
// on a vehicle's front or under a standing vehicle, and readings without clock times.

#include "files/time/TimeIndex.h"
#include "vehicles/VehicleRun.h"
#include "vehicles/VehicleDetector.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

namespace {

constexpr int64_t kT0 = 1'765'800'000'000;

struct TTrace {
    std::vector<TLaserNode> Nodes;
    std::vector<int64_t> Times;

    TTrace& Hold(int Distance, int Ms) {
        for (int i = 0; i < Ms; ++i) {
            TLaserNode n{};
            n.Kind = 7;
            n.Distance = Distance;
            Times.push_back(kT0 + static_cast<int64_t>(Nodes.size()));
            Nodes.push_back(n);
        }
        return *this;
    }
};

// A vehicle (Road > 0) or a road change (Road 0: From and To in Lowest and Height).
struct TSeen {
    int64_t Start, End;
    int Lowest, Road;
    bool Before = false;
    bool operator==(const TSeen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TSeen& v) {
    if (v.Road == 0) return os << "{road change at " << v.Start << ": " << v.Lowest << " to " << v.End << "}";
    return os << "{" << v.Start << ".." << v.End << ", lowest " << v.Lowest << ", road " << v.Road
              << (v.Before ? ", begun before the data" : "") << "}";
}
TSeen RoadChange(int64_t At, int From, int To) {
    return {At, To, From, 0};
}

std::vector<TSeen> Detect(const TTrace& Trace, const TVehicleSettings& Settings, int BlockSize, bool WithTimes) {
    TVehicleDetector detector(Settings);
    std::vector<TSeen> seen;
    const auto take = [&] {
        if (detector.Event() == TVehicleDetector::TEvent::Vehicle) {
            const TVehicle& v = detector.Vehicle();
            seen.push_back({v.StartRecord, v.EndRecord, v.LowestCm, v.RoadCm, v.BegunBefore});
        } else if (detector.Event() == TVehicleDetector::TEvent::RoadChange) {
            const TRoadChange& c = detector.RoadChange();
            seen.push_back(RoadChange(c.Record, c.FromCm, c.ToCm));
        }
    };
    const int count = static_cast<int>(Trace.Nodes.size());
    for (int first = 0; first < count; first += BlockSize) {
        const int n = std::min(BlockSize, count - first);
        for (int done = 0; done < n;) {
            done += detector.Feed(Trace.Nodes.data() + first + done, n - done,
                                  WithTimes ? Trace.Times.data() + first + done : nullptr);
            take();
        }
    }
    while (detector.Finish())
        take();
    return seen;
}

struct TCase {
    const char* Name;
    std::function<void(TTrace&)> Build;
    std::vector<TSeen> Expected;
};

class RoadTraceTest : public testing::TestWithParam<TCase> {};

TVehicleSettings TestSettings() {
    TVehicleSettings settings;
    settings.RoadChangeS = 40;
    settings.RecordsPerSecond = 1000;
    return settings;
}

// The same vehicles and road changes with clock times and at the record pace without them, in
// one block and in blocks cut anywhere.
TEST_P(RoadTraceTest, FindsTheVehiclesAndRoadChanges) {
    TTrace trace;
    GetParam().Build(trace);
    for (const bool withTimes : {true, false})
        for (const int block : {1 << 30, 7, 1000})
            EXPECT_EQ(Detect(trace, TestSettings(), block, withTimes), GetParam().Expected)
                << "blocks of " << block << (withTimes ? "" : ", without times");
}

INSTANTIATE_TEST_SUITE_P(
    Traces, RoadTraceTest,
    testing::Values(
        TCase{"StrayShortReadingInsideAVehicle",
              [](TTrace& t) { t.Hold(600, 1000).Hold(450, 150).Hold(150, 1).Hold(450, 150).Hold(0, 2).Hold(120, 2).Hold(450, 50).Hold(600, 500); },
              {{1000, 1354, 450, 600}}},
        TCase{"StrayShortReadingInTheGapAfterIt",
              [](TTrace& t) { t.Hold(600, 1000).Hold(450, 300).Hold(600, 60).Hold(200, 1).Hold(600, 90).Hold(100, 2).Hold(600, 500); },
              {{1000, 1299, 450, 600}}},
        TCase{"BirdJustBehindAVehicle",
              [](TTrace& t) { t.Hold(600, 1000).Hold(450, 300).Hold(600, 40).Hold(290, 5).Hold(600, 500); },
              {{1000, 1299, 450, 600}}},
        TCase{"StrayReadingsBetweenTwoVehicles",
              [](TTrace& t) {
                  t.Hold(600, 1000).Hold(450, 300).Hold(600, 50).Hold(300, 1).Hold(600, 50).Hold(250, 2);
                  t.Hold(600, 60).Hold(400, 300).Hold(600, 500);
              },
              {{1000, 1299, 450, 600}, {1463, 1762, 400, 600}}},
        // A trailer behind a coupling gap shorter than the minimum gap is the same vehicle.
        TCase{"TrailerAfterACouplingGap",
              [](TTrace& t) { t.Hold(600, 1000).Hold(300, 300).Hold(600, 60).Hold(350, 400).Hold(600, 500); },
              {{1000, 1759, 300, 600}}},
        TCase{"RoadStepsCloserForGood",
              [](TTrace& t) {
                  t.Hold(600, 2000).Hold(400, 200).Hold(600, 2000);
                  t.Hold(500, 3000).Hold(300, 200).Hold(500, 3000).Hold(350, 200).Hold(500, 40000);
                  t.Hold(300, 200).Hold(500, 1000);
              },
              {{2000, 2199, 400, 600},
               RoadChange(4200, 600, 500),
               {7200, 7399, 300, 500},
               {10400, 10599, 350, 500},
               {50600, 50799, 300, 500}}},
        // Still under a vehicle on the new level when the level becomes the road: it goes on.
        TCase{"RoadStepsCloserUnderAStandingVehicle",
              [](TTrace& t) { t.Hold(600, 2000).Hold(500, 3000).Hold(300, 40000).Hold(500, 1000); },
              {RoadChange(2000, 600, 500), {5000, 44999, 300, 500}}},
        TCase{"RoadStepsFarther",
              [](TTrace& t) { t.Hold(600, 2000).Hold(400, 200).Hold(600, 2000).Hold(700, 3000).Hold(500, 200).Hold(700, 500); },
              {{2000, 2199, 400, 600}, RoadChange(4200, 600, 700), {7200, 7399, 500, 700}}},
        // A jam: a vehicle standing for a while, but shorter than the road-change time, is a vehicle.
        TCase{"StandingVehicleIsNoRoadChange",
              [](TTrace& t) { t.Hold(600, 2000).Hold(400, 200).Hold(600, 2000).Hold(450, 9000).Hold(600, 500); },
              {{2000, 2199, 400, 600}, {4200, 13199, 450, 600}}},
        TCase{"StartOnABumper",
              [](TTrace& t) {
                  t.Hold(600, 10).Hold(550, 50).Hold(500, 200).Hold(550, 50).Hold(600, 20).Hold(650, 1000);
                  t.Hold(500, 200).Hold(650, 500);
              },
              {{0, 329, 500, 650, true}, {1330, 1529, 500, 650}}},
        TCase{"VehicleStanding30sAtTheStart",
              [](TTrace& t) { t.Hold(450, 30000).Hold(600, 1000).Hold(400, 200).Hold(600, 500); },
              {{0, 29999, 450, 600, true}, {31000, 31199, 400, 600}}},
        TCase{"StrayFirstReadingIsNoVehicle",
              [](TTrace& t) { t.Hold(300, 1).Hold(600, 1000).Hold(400, 200).Hold(600, 500); },
              {{1001, 1200, 400, 600}}}),
    [](const auto& info) { return info.param.Name; });

// Rain over a vehicle: one reading in a hundred without echo and stray echoes 50 to 400 cm short
// scattered through it leave its height at its roof's.
TEST(VehicleRoadTest, HeightHoldsInRain) {
    TTrace trace;
    trace.Hold(600, 1000);
    for (int i = 0; i < 400; ++i) {
        const int roof = i < 50 || i >= 350 ? 520 : 450;
        trace.Hold(i % 37 == 5 ? roof - 50 - (i * 7) % 350 : i % 100 == 3 ? 0 : roof, 1);
    }
    trace.Hold(600, 500);
    const std::vector<TSeen> seen = Detect(trace, TestSettings(), 1 << 30, true);
    EXPECT_EQ(seen, (std::vector<TSeen>{{1000, 1399, 450, 600}}));
}

// The road-change time is a setting: 0 never takes a level as the road.
TEST(VehicleRoadTest, RoadChangeTimeIsASetting) {
    TTrace trace;
    trace.Hold(600, 2000).Hold(400, 200).Hold(600, 2000).Hold(500, 15000);
    TVehicleSettings settings = TestSettings();
    settings.RoadChangeS = 0;
    EXPECT_EQ(Detect(trace, settings, 1 << 30, true),
              (std::vector<TSeen>{{2000, 2199, 400, 600}, {4200, 19199, 500, 600}}));
    settings.RoadChangeS = 20;
    EXPECT_EQ(Detect(trace, settings, 1 << 30, true).size(), 2u);
    settings.RoadChangeS = 12;
    EXPECT_EQ(Detect(trace, settings, 1 << 30, true),
              (std::vector<TSeen>{{2000, 2199, 400, 600}, RoadChange(4200, 600, 500)}));
    const char* error = nullptr;
    settings.RoadChangeS = -1;
    EXPECT_FALSE(CheckVehicleSettings(settings, error));
}

} // namespace

// With two beams paired, the road under both moves once: one road change is told, not one a beam.
TEST(VehicleRoadTest, TwoBeamsTellARoadChangeOnce) {
    TVehicleSettings settings = TestSettings();
    settings.RoadChangeS = 12;
    TBeamSettings beams;
    beams.FirstLaser = 0;
    beams.SecondLaser = 1;
    std::vector<TLaserNode> records;
    const auto hold = [&](int Distance, int Pairs) {
        for (int i = 0; i < 2 * Pairs; ++i) {
            TLaserNode n{};
            n.Kind = 7;
            n.LaserNo = static_cast<uint8_t>(i % 2);
            n.Distance = Distance;
            records.push_back(n);
        }
    };
    hold(600, 2000);
    hold(500, 15000);
    TVehicleRun run(settings, beams);
    run.Feed(records.data(), static_cast<int>(records.size()), nullptr);
    run.Finish();
    ASSERT_EQ(run.RoadChanges().size(), 1u);
    EXPECT_EQ(run.RoadChanges()[0].FromCm, 600);
    EXPECT_EQ(run.RoadChanges()[0].ToCm, 500);
}
