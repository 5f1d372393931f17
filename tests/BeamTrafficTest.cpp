// Two and three beams of the simulated unit against its own truth: ten minutes of hard traffic
// (wrong-way and standing vehicles, tailgating, windscreens without echo, a drifting road) read
// by a detector per beam and paired. Every vehicle is found once; those that passed at one speed
// get it within 3 % (or 2 km/h), their length within 5 % (or 0.3 m) and nearly all their class.

#include "tools/SensorSimulator.h"
#include "vehicles/VehicleRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int64_t kEndUs = 600'000'000;

struct TCase {
    int Lasers, SpacingCm, FirstLaser, SecondLaser;
    unsigned Seed;
    // Speeds within this share (or 2 km/h), lengths within 2 % more (or 0.3 m). Beams 50 cm apart
    // see a vehicle at 130 km/h 14 ms apart, while each beam reads only every 0.52 ms (two lasers
    // at 115200 baud): a reading either way is 4 %, so there the bound is the readings' own.
    double SpeedShare = 0.03;
};

class BeamTrafficTest : public testing::TestWithParam<TCase> {};

TEST_P(BeamTrafficTest, SpeedLengthAndClassOfTenMinutes) {
    const TCase& c = GetParam();
    std::vector<TSimulatedVehicle> truth;
    TSensorSimulator sensor(c.Seed, 3, false);
    sensor.SetHardCases(true);
    sensor.SetBeams(c.Lasers, c.SpacingCm);
    sensor.KeepTruth(&truth);
    std::vector<uint8_t> stream;
    while (sensor.NowUs() < kEndUs)
        sensor.NextUnit(stream);

    std::vector<TLaserNode> nodes(stream.size() / 2 + 1);
    std::vector<uint32_t> starts(nodes.size());
    TLaserDecode decoder(3);
    const int count = decoder.DecodeBuffer(nodes.data(), static_cast<int>(nodes.size()), stream.data(),
                                           static_cast<int>(stream.size()), 30000, starts.data());
    TBeamSettings beams;
    beams.FirstLaser = c.FirstLaser;
    beams.SecondLaser = c.SecondLaser;
    beams.SpacingCm = c.SpacingCm * std::abs(c.SecondLaser - c.FirstLaser);
    beams.FootprintCm = kSimulatedFootprintCm;
    TVehicleRun run({}, beams);
    std::vector<int64_t> times(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) // the time of a frame's first byte, in ms of line time
        times[i] = static_cast<int64_t>(starts[i]) * 10'000 / 115200;
    // In blocks as a port gives them.
    for (int at = 0; at < count; at += 500)
        run.Feed(nodes.data() + at, std::min(500, count - at), times.data() + at);
    run.Finish();

    const std::vector<TVehicleEntry>& found = run.Entries();
    ASSERT_EQ(found.size(), truth.size());
    int measured = 0, rightClass = 0, wrongWay = 0, standing = 0;
    double worstSpeed = 0, worstLength = 0;
    const TClassTable classes;
    for (size_t i = 0; i < truth.size(); ++i) {
        const TSimulatedVehicle& t = truth[i];
        const TBeamMeasure& m = found[i].Beams;
        SCOPED_TRACE("vehicle " + std::to_string(t.Number) + ", " + std::to_string(t.SpeedKmh) + " km/h, " +
                     std::to_string(t.LengthM) + " m");
        // Starts as laser 0 saw it, within a reading or two of the truth.
        const int64_t startUs = found[i].Found.StartMoment;
        EXPECT_NEAR(static_cast<double>(startUs), static_cast<double>(t.BeamStartUs[c.FirstLaser]), 3000.0);
        if (*std::max_element(t.BeamEndUs, t.BeamEndUs + c.Lasers) > kEndUs) continue; // cut by the end
        EXPECT_TRUE(m.BothBeams);
        EXPECT_EQ(m.Travel, t.WrongWay == (c.FirstLaser < c.SecondLaser) ? TTravel::WrongWay : TTravel::Forward);
        wrongWay += t.WrongWay;
        if (t.Standing) {
            ++standing;
            EXPECT_FALSE(m.HasSpeed) << "a speed made up for a vehicle that stood between the beams";
            EXPECT_EQ(m.Class, TVehicleClass::Unknown);
            continue;
        }
        ASSERT_TRUE(m.HasSpeed);
        ++measured;
        EXPECT_NEAR(m.SpeedKmh, t.SpeedKmh, std::max(c.SpeedShare * t.SpeedKmh, 2.0));
        EXPECT_NEAR(m.LengthM, t.LengthM, std::max((c.SpeedShare + 0.02) * t.LengthM, 0.3));
        worstSpeed = std::max(worstSpeed, std::fabs(m.SpeedKmh - t.SpeedKmh) / t.SpeedKmh);
        worstLength = std::max(worstLength, std::fabs(m.LengthM - t.LengthM));
        rightClass += m.Class == classes.Classify(t.LengthM);
    }
    EXPECT_GT(wrongWay, 0);
    EXPECT_GT(standing, 0);
    EXPECT_GE(rightClass, 0.98 * measured);
    std::printf("%d lasers, %d cm: %zu vehicles (%d wrong way, %d standing), worst speed %.2f %%, worst length "
                "%.2f m, classes right %d of %d\n",
                c.Lasers, beams.SpacingCm, truth.size(), wrongWay, standing, 100 * worstSpeed, worstLength, rightClass,
                measured);
}

INSTANTIATE_TEST_SUITE_P(Units, BeamTrafficTest,
                         testing::Values(TCase{2, 50, 0, 1, 5, 0.08}, TCase{2, 100, 0, 1, 11}, TCase{2, 300, 0, 1, 12},
                                         // The pair named the other way round: the lane runs from laser 1 to 0.
                                         TCase{2, 150, 1, 0, 13},
                                         // Three lasers, the outer two paired.
                                         TCase{3, 120, 0, 2, 14}));

} // namespace
