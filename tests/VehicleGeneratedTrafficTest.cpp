// The detector over a few minutes of traffic made from vehicle profiles (not by the sensor
// simulator), against the generator's own ground truth: every vehicle found once and nothing
// else, starts and ends within 150 ms, heights within 15 cm (median), in clean weather, in rain
// with birds, in stop-and-go traffic, and across road steps closer and farther.

#include "RoadTrafficGenerator.h"

#include "vehicles/VehicleDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs generated traffic through a TVehicleDetector and holds the result against what the
// generator says passed. A case's options go to MakeRoadTraffic, Detect feeds the records with
// their clock times and gathers vehicles and road changes, and the test pairs the two lists by
// overlapping record ranges. The pairing is checked both ways: a true vehicle needs exactly one
// found, and a found vehicle needs a true one.
struct TGeneratedCase {
    const char* Name;
    TTrafficOptions Options;
    int RoadChanges;
};

struct TDetected {
    std::vector<TVehicle> Vehicles;
    std::vector<TRoadChange> Changes;
};

TDetected Detect(const TTraffic& Traffic, const TVehicleSettings& Settings) {
    TVehicleDetector detector(Settings);
    TDetected out;
    const auto take = [&] {
        if (detector.Event() == TVehicleDetector::TEvent::Vehicle) out.Vehicles.push_back(detector.Vehicle());
        if (detector.Event() == TVehicleDetector::TEvent::RoadChange) out.Changes.push_back(detector.RoadChange());
    };
    const int count = static_cast<int>(Traffic.Nodes.size());
    constexpr int kBlock = 10000;
    for (int first = 0; first < count; first += kBlock) {
        const int n = std::min(kBlock, count - first);
        // Feed can return at an event before using all it was given, so the event is taken after
        // each call and feeding resumes at the first unused record.
        for (int done = 0; done < n;) {
            done += detector.Feed(Traffic.Nodes.data() + first + done, n - done, Traffic.Times.data() + first + done);
            take();
        }
    }
    // The data may end with a vehicle still open; Finish brings out what is pending, one event a
    // call, until it returns false.
    while (detector.Finish())
        take();
    return out;
}

class GeneratedTrafficTest : public testing::TestWithParam<TGeneratedCase> {};

TEST_P(GeneratedTrafficTest, EveryVehicleOnceWithItsEndsAndHeight) {
    const TGeneratedCase& c = GetParam();
    const TTraffic traffic = MakeRoadTraffic(c.Options);
    TVehicleSettings settings;
    // Must stay below the time the closer road lasts, or that level counts as a long vehicle: the
    // last case steps at 60 and 130, 70 s apart.
    settings.RoadChangeS = 30;
    const TDetected found = Detect(traffic, settings);
    EXPECT_EQ(static_cast<int>(found.Changes.size()), c.RoadChanges);

    const double msPerRecord = 1000.0 / c.Options.RecordsPerSecond;
    std::vector<int> heightErrors;
    std::vector<bool> used(found.Vehicles.size(), false);
    for (const TTrueVehicle& truth : traffic.Vehicles) {
        std::vector<size_t> overlapping;
        // Both ends are inclusive, so one shared record is an overlap. None means a missed
        // vehicle, two mean one split in parts; the assert also keeps overlapping[0] off an empty
        // list.
        for (size_t k = 0; k < found.Vehicles.size(); ++k)
            if (found.Vehicles[k].StartRecord <= truth.LastRecord && found.Vehicles[k].EndRecord >= truth.FirstRecord)
                overlapping.push_back(k);
        const std::string where = "vehicle at record " + std::to_string(truth.FirstRecord);
        ASSERT_EQ(overlapping.size(), 1u) << where;
        const TVehicle& v = found.Vehicles[overlapping[0]];
        used[overlapping[0]] = true;
        EXPECT_LE(std::abs(static_cast<double>(v.StartRecord - truth.FirstRecord)) * msPerRecord, 150) << where;
        EXPECT_LE(std::abs(static_cast<double>(v.EndRecord - truth.LastRecord)) * msPerRecord, 150) << where;
        EXPECT_NEAR(v.RoadCm, truth.RoadCm, 5) << where;
        heightErrors.push_back(std::abs(v.HeightCm() - truth.HeightCm));
    }
    for (size_t k = 0; k < found.Vehicles.size(); ++k)
        EXPECT_TRUE(used[k]) << "a vehicle found where none passed, at record " << found.Vehicles[k].StartRecord;
    ASSERT_FALSE(heightErrors.empty());
    // Puts only the middle error in place: of 5, index 2, the third smallest. A few badly measured
    // heights therefore do not fail the case.
    std::nth_element(heightErrors.begin(), heightErrors.begin() + heightErrors.size() / 2, heightErrors.end());
    EXPECT_LE(heightErrors[heightErrors.size() / 2], 15);
}

TTrafficOptions Options(double NoEcho, double Stray, double Birds, double Standing, std::vector<double> Steps = {},
                        uint32_t Seed = 1) {
    TTrafficOptions o;
    o.RainNoEcho = NoEcho;
    o.RainStray = Stray;
    o.BirdsPerMinute = Birds;
    o.StandingShare = Standing;
    o.StepAtS = std::move(Steps);
    o.Seed = Seed;
    return o;
}

// The last number is the road changes expected, so a standing vehicle taken for the road fails the
// stop-and-go case, which expects 0.
INSTANTIATE_TEST_SUITE_P(
    Traffic, GeneratedTrafficTest,
    testing::Values(TGeneratedCase{"Clean", Options(0, 0, 0, 0), 0},
                    TGeneratedCase{"RainAndBirds", Options(0.01, 0.003, 6, 0, {}, 2), 0},
                    TGeneratedCase{"StopAndGoInRain", Options(0.01, 0.003, 2, 0.1, {}, 3), 0},
                    TGeneratedCase{"RoadStepsCloserThenBackInRain", Options(0.01, 0.003, 2, 0, {60, 130}, 4), 2}),
    [](const auto& info) { return info.param.Name; });

} // namespace
