// The detector against the simulated sensor's own truth: minutes of traffic (hard cases included:
// tailgating, no-echo windscreens, a drifting road, birds) made offline at several line rates,
// decoded as a program reads them, and every vehicle the simulator made must be found once, near
// its start, with no extra, and paired with its own "#CART" record.

#include "tools/SensorSimulator.h"
#include "vehicles/VehicleMatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Turns a simulated sensor's byte stream into a vehicle list and checks it against what the
// simulator recorded. Simulate generates the bytes, decodes them to records, gives each record a
// time from its place in the stream, and passes the detector's vehicles and device records to a
// matcher. The test then walks the matched entries and the truth side by side, by position, so
// their counts must agree first. No real clock is involved, so a run depends only on its
// parameters and seed.
struct TRun {
    std::vector<TSimulatedVehicle> Truth;
    std::vector<TVehicleEntry> Entries;
    int Birds = 0;
};

TRun Simulate(int Baud, int Seconds, bool Hard, bool Lines, unsigned Seed) {
    TRun run;
    TSensorSimulator sensor(Seed, 3, Lines);
    sensor.SetLineRate(Baud);
    sensor.SetHardCases(Hard);
    // The simulator fills run.Truth through this pointer, so it is set before the first NextUnit;
    // a vehicle made earlier would be missing from the truth.
    sensor.KeepTruth(&run.Truth);
    std::vector<uint8_t> stream;
    while (sensor.NowUs() < int64_t{Seconds} * 1'000'000)
        sensor.NextUnit(stream);

    std::vector<TLaserNode> nodes(stream.size() / 2 + 1);
    std::vector<uint32_t> starts(nodes.size());
    TLaserDecode decoder(3);
    const int count = decoder.DecodeBuffer(nodes.data(), static_cast<int>(nodes.size()), stream.data(),
                                           static_cast<int>(stream.size()), 30000, starts.data());
    // A byte takes ten bits on the line, so a byte offset times 10,000 over the baud rate is
    // milliseconds: offset 960 at 9600 baud is 1000 ms. The product needs 64 bits: an offset of
    // 1,000,000 already gives 10,000,000,000.
    std::vector<int64_t> times(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) // the time of a frame's first byte, in ms of line time
        times[i] = static_cast<int64_t>(starts[i]) * 10'000 / Baud;

    TVehicleDetector detector;
    TVehicleMatcher matcher;
    // Each event is handed to the matcher before the next Feed, in stream order, so a device
    // record can reach the matcher before the vehicle it belongs to.
    for (int done = 0; done < count;) {
        done += detector.Feed(nodes.data() + done, count - done, times.data() + done);
        if (detector.Event() == TVehicleDetector::TEvent::Vehicle) matcher.AddFound(detector.Vehicle());
        if (detector.Event() == TVehicleDetector::TEvent::DeviceRecord) matcher.AddDevice(detector.DeviceRecord());
    }
    while (detector.Finish())
        matcher.AddFound(detector.Vehicle());
    run.Entries = matcher.Entries();
    run.Birds = sensor.BirdsMade();
    return run;
}

// Lines tells whether the sensor sends its own vehicle records. With it entries must be Both and
// carry the simulator's number, without it Detected.
struct TCase {
    const char* Name;
    int Baud, Seconds;
    bool Hard, Lines;
};

class VehicleTrafficTest : public testing::TestWithParam<TCase> {};

TEST_P(VehicleTrafficTest, FindsEveryVehicleOnce) {
    const TCase& c = GetParam();
    const TRun run = Simulate(c.Baud, c.Seconds, c.Hard, c.Lines, 11);
    // Real time at any rate: about one vehicle every five seconds.
    EXPECT_GT(run.Truth.size(), static_cast<size_t>(c.Seconds / 10));
    // Together the two limits allow 61 to 299 vehicles in 600 s and 13 to 59 in 120 s, so a
    // simulator that makes no traffic cannot pass.
    EXPECT_LT(run.Truth.size(), static_cast<size_t>(c.Seconds / 2));

    // Points into run.Entries, which stays unchanged for the whole test. An entry with only a
    // device record fails here and is left out, so the count below is of detected vehicles alone.
    std::vector<const TVehicleEntry*> found;
    for (const TVehicleEntry& e : run.Entries) {
        EXPECT_TRUE(e.HasFound()) << "a vehicle record without a vehicle found, number " << e.Device.Number;
        if (e.HasFound()) found.push_back(&e);
    }
    // Stops the test on a mismatch, since the loop indexes Truth by position. A miss and an extra
    // that cancel out in the count still shift the pairs and show up as large start errors.
    ASSERT_EQ(found.size(), run.Truth.size());
    int64_t worst = 0, sum = 0;
    int windscreens = 0, tailgating = 0, lowestRoad = 1000, highestRoad = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        const TSimulatedVehicle& truth = run.Truth[i];
        const TVehicleEntry& e = *found[i];
        const int64_t error = std::llabs(e.Found.StartMs * 1000 - truth.StartUs);
        worst = std::max(worst, error);
        sum += error;
        EXPECT_LE(error, 100'000) << "vehicle " << truth.Number;
        // Compared with the road at this vehicle, not at the start of the run, so the detector has
        // to follow the drift.
        EXPECT_NEAR(e.Found.RoadCm, truth.Road, 4) << "vehicle " << truth.Number;
        EXPECT_NEAR(e.Found.HeightCm(), truth.Height, 6) << "vehicle " << truth.Number;
        lowestRoad = std::min(lowestRoad, truth.Road);
        highestRoad = std::max(highestRoad, truth.Road);
        if (c.Lines) {
            EXPECT_EQ(e.Source, TVehicleSource::Both) << "vehicle " << truth.Number;
            EXPECT_EQ(e.Device.Number, truth.Number) << "vehicle " << truth.Number;
        } else {
            EXPECT_EQ(e.Source, TVehicleSource::Detected);
        }
        windscreens += truth.Windscreen;
        tailgating += truth.Tailgating;
    }
    // Makes sure the hard cases really occurred; without them a pass would prove nothing about
    // them. The 120 s run is excused from the drift check.
    if (c.Hard) {
        EXPECT_GT(windscreens, 0);
        EXPECT_GT(tailgating, 0);
        EXPECT_GT(run.Birds, 0);
        if (c.Seconds >= 600) {
            EXPECT_GT(highestRoad - lowestRoad, 60); // the road drifted past the threshold
        }
    }
    std::printf("%s: %zu vehicles (%d tailgating, %d windscreens, %d birds), start error mean %.1f ms, worst %.1f ms\n",
                c.Name, found.size(), tailgating, windscreens, run.Birds, found.empty() ? 0.0 : sum / 1000.0 / found.size(),
                worst / 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Traffic, VehicleTrafficTest,
                         testing::Values(TCase{"TenMinutesHard115200", 115200, 600, true, true},
                                         TCase{"TenMinutesHard9600", 9600, 600, true, true},
                                         TCase{"TwoMinutesHard1382400", 1382400, 120, true, true},
                                         TCase{"TenMinutesPlainSensor", 115200, 600, true, false},
                                         TCase{"TenMinutesEasy", 115200, 600, false, true}),
                         [](const auto& info) { return info.param.Name; });

} // namespace
