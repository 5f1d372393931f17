// The detector takes long runs of records many at a time (over the road, for a candidate, under a
// vehicle, in the gap after it), also where two lasers take turns: each run must leave it where
// reading the records one by one would. Fed one record a call nothing is taken many at a time, so
// that is the reference: in blocks as a port or a file gives them, every event (vehicles with all
// their fields, the sensor's vehicle records) must be the same, on traffic with rain, birds,
// standing vehicles and a road that steps away, on two lasers in turn (with frames lost and
// vehicle records between them), and on the simulated two-beam unit's hard traffic.
//
// On noisy traffic the level is set here; the same traffic with the level learnt, fed in blocks
// of every size, is compared further down. Road changes are compared on readings that hold their
// levels exactly.

#include "RoadTrafficGenerator.h"

#include "files/time/TimeIndex.h"
#include "tools/SensorSimulator.h"
#include "vehicles/BeamDetection.h"
#include "vehicles/VehicleDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int64_t kT0 = 1'765'800'000'000;

struct TStream {
    std::vector<TLaserNode> Nodes;
    std::vector<int64_t> Times;
    int Count() const { return static_cast<int>(Nodes.size()); }
};

std::string Text(const TVehicle& v) {
    char line[256];
    std::snprintf(line, sizeof line, "vehicle %lld..%lld ms %lld..%lld moment %lld..%lld lowest %d road %d%s",
                  static_cast<long long>(v.StartRecord), static_cast<long long>(v.EndRecord),
                  static_cast<long long>(v.StartMs), static_cast<long long>(v.EndMs),
                  static_cast<long long>(v.StartMoment), static_cast<long long>(v.EndMoment), v.LowestCm, v.RoadCm,
                  v.BegunBefore ? " begun before" : "");
    return line;
}

// Every event of a detector, with all its fields, as a line of text.
std::string EventText(const TVehicleDetector& Detector) {
    char line[256];
    switch (Detector.Event()) {
    case TVehicleDetector::TEvent::Vehicle: return Text(Detector.Vehicle());
    case TVehicleDetector::TEvent::RoadChange: {
        const TRoadChange& c = Detector.RoadChange();
        std::snprintf(line, sizeof line, "road %d to %d at %lld ms %lld moment %lld", c.FromCm, c.ToCm,
                      static_cast<long long>(c.Record), static_cast<long long>(c.TimeMs),
                      static_cast<long long>(c.Moment));
        return line;
    }
    case TVehicleDetector::TEvent::DeviceRecord: {
        const TDeviceVehicle& d = Detector.DeviceRecord();
        std::snprintf(line, sizeof line, "record %d number %d (%d %d %d) at %lld ms %lld moment %lld", d.Code,
                      d.Number, d.Param2, d.Param3, d.Param4, static_cast<long long>(d.Record),
                      static_cast<long long>(d.TimeMs), static_cast<long long>(d.Moment));
        return line;
    }
    case TVehicleDetector::TEvent::None: break;
    }
    return {};
}

struct TFeeding {
    int Block;        // records a call; 1: one by one
    bool WithTimes;
    bool Told = false; // blocks told whether they hold vehicle records
};

// What a block is told of its records: that it holds no vehicle record, when the feeding tells
// and none is there.
TVehicleDetector::TBlockKinds KindsOfBlock(const TLaserNode* Nodes, int Count, const TFeeding& f) {
    const bool none = std::none_of(Nodes, Nodes + Count, [](const TLaserNode& r) { return r.Kind >= 128; });
    return f.Told && none ? TVehicleDetector::TBlockKinds::NoVehicleRecords
                          : TVehicleDetector::TBlockKinds::MayHoldVehicleRecords;
}

std::vector<std::string> DetectorEvents(const TStream& s, const TVehicleSettings& Settings, const TFeeding& f) {
    TVehicleDetector detector(Settings);
    std::vector<std::string> events;
    const auto take = [&] {
        if (detector.Event() != TVehicleDetector::TEvent::None) events.push_back(EventText(detector));
    };
    for (int first = 0; first < s.Count(); first += f.Block) {
        const int n = std::min(f.Block, s.Count() - first);
        const TLaserNode* nodes = s.Nodes.data() + first;
        const auto kinds = KindsOfBlock(nodes, n, f);
        for (int done = 0; done < n;) {
            done += detector.Feed(nodes + done, n - done, f.WithTimes ? s.Times.data() + first + done : nullptr, kinds);
            take();
        }
    }
    while (detector.Finish())
        take();
    return events;
}

// The first event where two runs part, for a readable failure.
void ExpectSameEvents(const std::vector<std::string>& Fast, const std::vector<std::string>& OneByOne,
                      const std::string& Where) {
    const size_t n = std::min(Fast.size(), OneByOne.size());
    for (size_t k = 0; k < n; ++k)
        ASSERT_EQ(Fast[k], OneByOne[k]) << Where << ": event " << k << " of " << OneByOne.size();
    EXPECT_EQ(Fast.size(), OneByOne.size()) << Where;
}

// Two lanes of generated traffic read by two lasers in turn (laser 0 then 1), at twice the record
// rate: a frame of laser 1 lost every few seconds (the turns shift by one), and a vehicle record
// of the sensor now and then.
TStream TwoLasersInTurn(const TTraffic& Zero, const TTraffic& One, int RecordsPerSecond, int RecordEvery = 27011) {
    TStream s;
    const size_t count = std::min(Zero.Nodes.size(), One.Nodes.size());
    const auto push = [&](TLaserNode Node) {
        s.Times.push_back(kT0 + static_cast<int64_t>(s.Nodes.size()) * 1000 / (2 * RecordsPerSecond));
        s.Nodes.push_back(Node);
    };
    for (size_t k = 0; k < count; ++k) {
        push(Zero.Nodes[k]);
        if (k % 9973 == 5000) continue; // lost
        TLaserNode one = One.Nodes[k];
        one.LaserNo = 1;
        push(one);
        if (k % static_cast<size_t>(RecordEvery) == 100) {
            TLaserNode cart{};
            cart.Kind = static_cast<int16_t>(0xE0 + k % 32);
            cart.Distance = static_cast<int>(k % 1000);
            push(cart);
        }
    }
    return s;
}

TStream OneLaser(const TTraffic& Traffic) {
    return {Traffic.Nodes, Traffic.Times};
}

TTrafficOptions Rain(uint32_t Seed, std::vector<double> Steps, double Standing, int StepCm = -60) {
    TTrafficOptions o;
    o.RainNoEcho = 0.01;
    o.RainStray = 0.003;
    o.BirdsPerMinute = 4;
    o.StandingShare = Standing;
    o.StepAtS = std::move(Steps);
    o.StepCm = StepCm;
    o.Seed = Seed;
    return o;
}

struct TTrafficCase {
    const char* Name;
    TStream (*Make)();
    int Laser;
    int RecordsPerSecond; // the stream's own pace
    int RoadCm;
};

TStream RainAndRoadStepsOnTwoLasers() {
    return TwoLasersInTurn(MakeRoadTraffic(Rain(4, {60}, 0, 50)), MakeRoadTraffic(Rain(5, {90}, 0.1, 70)), 3840);
}
TStream RainAndRoadStepsOnOneLaser() {
    return OneLaser(MakeRoadTraffic(Rain(6, {50}, 0.1, 40)));
}

// Three minutes of the simulated two-beam unit's hard traffic (wrong-way and standing vehicles,
// tailgating, windscreens without echo, a drifting road), decoded, timed by the line.
TStream SimulatedTwoBeamUnit() {
    TSensorSimulator sensor(21, 3, false);
    sensor.SetHardCases(true);
    sensor.SetBeams(2, 100);
    std::vector<uint8_t> bytes;
    while (sensor.NowUs() < 180'000'000)
        sensor.NextUnit(bytes);
    TStream s;
    s.Nodes.resize(bytes.size() / 2 + 1);
    std::vector<uint32_t> starts(s.Nodes.size());
    TLaserDecode decoder(3);
    const int count = decoder.DecodeBuffer(s.Nodes.data(), static_cast<int>(s.Nodes.size()), bytes.data(),
                                           static_cast<int>(bytes.size()), 30000, starts.data());
    s.Nodes.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        s.Times.push_back(kT0 + static_cast<int64_t>(starts[static_cast<size_t>(i)]) * 10'000 / 115200);
    return s;
}

class FastPathTest : public testing::TestWithParam<TTrafficCase> {};

TEST_P(FastPathTest, SameEventsAsOneByOne) {
    const TStream stream = GetParam().Make();
    TVehicleSettings settings;
    settings.Laser = GetParam().Laser;
    settings.RecordsPerSecond = GetParam().RecordsPerSecond;
    settings.RoadCm = GetParam().RoadCm;
    for (const bool withTimes : {true, false}) {
        const std::vector<std::string> reference = DetectorEvents(stream, settings, {1, withTimes});
        ASSERT_GT(reference.size(), 20u);
        for (const TFeeding& f : {TFeeding{10000, withTimes}, TFeeding{3333, withTimes}, TFeeding{500, withTimes, true}})
            ExpectSameEvents(DetectorEvents(stream, settings, f), reference,
                             "blocks of " + std::to_string(f.Block) + (withTimes ? "" : ", without times") +
                                 (f.Told ? ", told" : ""));
    }
}

INSTANTIATE_TEST_SUITE_P(Traffic, FastPathTest,
                         testing::Values(TTrafficCase{"TwoLasersFirst", RainAndRoadStepsOnTwoLasers, 0, 7680, 650},
                                         TTrafficCase{"TwoLasersSecond", RainAndRoadStepsOnTwoLasers, 1, 7680, 650},
                                         TTrafficCase{"OneLaser", RainAndRoadStepsOnOneLaser, 0, 3840, 650},
                                         TTrafficCase{"SimulatedTwoBeamsFirst", SimulatedTwoBeamUnit, 0, 3840, 580},
                                         TTrafficCase{"SimulatedTwoBeamsSecond", SimulatedTwoBeamUnit, 1, 3840, 580},
                                         // Unpaired, every reading read: a vehicle under one beam
                                         // is a comb of vehicle and road readings.
                                         TTrafficCase{"SimulatedTwoBeamsEveryLaser", SimulatedTwoBeamUnit, kAnyLaser, 3840, 580}),
                         [](const auto& info) { return info.param.Name; });

// Two lasers in turn over a road that comes 100 cm closer for good and later goes back, with
// vehicles before, on and after the new level (laser 1 sees them 40 ms later): the road changes,
// the vehicles found on the new level and all the rest as one record at a time.
TEST(FastPathTest, RoadChangesOnTwoLasersAsOneByOne) {
    TStream s;
    std::vector<int> levels[2];
    const auto hold = [&](int Distance, int Ms) {
        for (std::vector<int>& laser : levels)
            laser.insert(laser.end(), static_cast<size_t>(Ms), Distance);
    };
    hold(600, 2000);
    hold(400, 300);
    hold(600, 2000);
    for (int k = 0; k < 9; ++k)
        hold(500, 4800), hold(300, 200);
    hold(600, 3000);
    hold(450, 300);
    hold(600, 1000);
    levels[1].insert(levels[1].begin(), 40, 600);
    for (size_t k = 0; k < levels[0].size(); ++k)
        for (int laser : {0, 1}) {
            TLaserNode n{};
            n.Kind = 7;
            n.LaserNo = static_cast<uint8_t>(laser);
            n.Distance = levels[laser][k];
            s.Times.push_back(kT0 + static_cast<int64_t>(k));
            s.Nodes.push_back(n);
        }
    for (const int laser : {0, 1})
        for (const bool withTimes : {true, false}) {
            TVehicleSettings settings;
            settings.Laser = laser;
            settings.RoadChangeS = 30;
            settings.RecordsPerSecond = 2000;
            const std::vector<std::string> reference = DetectorEvents(s, settings, {1, withTimes});
            ASSERT_EQ(std::count_if(reference.begin(), reference.end(),
                                    [](const std::string& e) { return e.rfind("road ", 0) == 0; }),
                      2);
            for (const TFeeding& f : {TFeeding{10000, withTimes}, TFeeding{3333, withTimes}, TFeeding{500, withTimes, true}})
                ExpectSameEvents(DetectorEvents(s, settings, f), reference,
                                 "laser " + std::to_string(laser) + ", blocks of " + std::to_string(f.Block) +
                                     (withTimes ? "" : ", without times"));
        }
}

// However the records are cut into blocks (a port's reads, a file's pieces, the window's buffer),
// the same stream gives the same events, with the road level learnt: the level's samples, its
// road changes, the vehicles with all their fields, and with two beams the pairs and their
// measures. One record a call is the reference; 7 and 3333 cut across every stride and step,
// 256 is the pairing's own step, and the whole stream goes in one call.

// The traffic of one lane read by two beams in turn (laser 0 then 1), the second seeing it
// Delay readings later, each beam with its own rain; a frame of laser 1 lost now and then and a
// vehicle record of the sensor between them.
TStream TwoBeamsOverOneLane(const TTrafficOptions& Options, int Delay) {
    TTrafficOptions second = Options;
    second.Seed = Options.Seed + 100;
    const TTraffic zero = MakeRoadTraffic(Options), rainOnOne = MakeRoadTraffic(second);
    TTraffic one = zero;
    for (size_t k = 0; k < one.Nodes.size(); ++k) {
        const size_t from = k >= static_cast<size_t>(Delay) ? k - static_cast<size_t>(Delay) : 0;
        one.Nodes[k] = zero.Nodes[from];
        // The second beam's own weather: where its rain took a reading, so does it here.
        if (rainOnOne.Nodes[k].Distance == 0) one.Nodes[k].Distance = 0;
    }
    return TwoLasersInTurn(zero, one, Options.RecordsPerSecond);
}

TStream StepsCloserAndFartherOnOneLaser() {
    TTrafficOptions o = Rain(7, {40}, 0.1, -70);
    o.Seconds = 150;
    TStream s = OneLaser(MakeRoadTraffic(o));
    TTrafficOptions farther = Rain(8, {60}, 0.05, 80);
    farther.Seconds = 120;
    farther.RoadCm = 580;
    const TTraffic later = MakeRoadTraffic(farther);
    const int64_t shift = s.Times.back() + 1 - later.Times.front();
    for (size_t k = 0; k < later.Nodes.size(); ++k) {
        s.Nodes.push_back(later.Nodes[k]);
        s.Times.push_back(later.Times[k] + shift);
    }
    return s;
}

TStream RainAndStepsOnTwoBeams() {
    TTrafficOptions o = Rain(9, {45, 110}, 0.1, -50);
    o.Seconds = 160;
    return TwoBeamsOverOneLane(o, 90);
}

// Two lasers in turn over roads 14 cm apart (a lane's slope between the beams), with a vehicle
// record of the sensor every quarter second: each laser's level must learn from its own readings
// only, though the other's pass for road, also where a vehicle record sends the records one by one.
TStream RoadsCloseTogetherOnTwoLasers() {
    TTrafficOptions zero = Rain(11, {}, 0.05), one = Rain(12, {}, 0.05);
    zero.Seconds = one.Seconds = 120;
    one.RoadCm = zero.RoadCm - 14;
    return TwoLasersInTurn(MakeRoadTraffic(zero), MakeRoadTraffic(one), 3840, 997);
}

struct TBlocksCase {
    const char* Name;
    TStream (*Make)();
    int Laser;            // of a single detector; kAnyLaser with Paired: lasers 0 and 1 paired
    bool Paired;
    int RecordsPerSecond; // the stream's own pace
    bool RoadMoves;       // the road steps, or vehicles stand longer than the road-change time
};

std::string MeasureText(const TBeamMeasure& m) {
    char line[160];
    std::snprintf(line, sizeof line, " asked %d both %d speed %d %.9g km/h %.9g m class %d travel %d", m.Asked,
                  m.BothBeams, m.HasSpeed, m.SpeedKmh, m.LengthM, static_cast<int>(m.Class),
                  static_cast<int>(m.Travel));
    return line;
}

// What a detection (one laser or two beams paired) tells its sink, as lines of text.
class TTextSink : public TDetectionSink {
public:
    std::vector<std::string> Lines;
    void FoundVehicle(const TVehicle& Vehicle, const TBeamMeasure& Measure) override {
        Lines.push_back(Text(Vehicle) + MeasureText(Measure));
    }
    void FoundDeviceRecord(const TDeviceVehicle& d) override {
        Lines.push_back("record " + std::to_string(d.Code) + " at " + std::to_string(d.Record) + " moment " +
                        std::to_string(d.Moment));
    }
    void FoundRoadChange(const TRoadChange& c) override {
        Lines.push_back("road " + std::to_string(c.FromCm) + " to " + std::to_string(c.ToCm) + " at " +
                        std::to_string(c.Record) + " ms " + std::to_string(c.TimeMs) + " moment " +
                        std::to_string(c.Moment));
    }
};

std::vector<std::string> DetectionEvents(const TStream& s, const TVehicleSettings& Settings, const TBeamSettings& Beams,
                                         const TFeeding& f) {
    TTextSink sink;
    TBeamDetection detection(Settings, Beams, sink);
    for (int first = 0; first < s.Count(); first += f.Block) {
        const int n = std::min(f.Block, s.Count() - first);
        const TLaserNode* nodes = s.Nodes.data() + first;
        const auto kinds = KindsOfBlock(nodes, n, f);
        detection.Feed(nodes, n, f.WithTimes ? s.Times.data() + first : nullptr, kinds);
    }
    detection.Finish();
    return sink.Lines;
}

class BlockSizeTest : public testing::TestWithParam<TBlocksCase> {};

TEST_P(BlockSizeTest, SameEventsWhateverTheBlocks) {
    const TBlocksCase& c = GetParam();
    const TStream stream = c.Make();
    TVehicleSettings settings;
    settings.Laser = c.Laser;
    settings.RecordsPerSecond = c.RecordsPerSecond;
    settings.RoadChangeS = 20; // road steps closer and vehicles standing 20 s become the road
    TBeamSettings beams;
    if (c.Paired) beams.FirstLaser = 0, beams.SecondLaser = 1, beams.SpacingCm = 150;
    for (const bool withTimes : {true, false}) {
        const std::vector<std::string> reference = DetectionEvents(stream, settings, beams, {1, withTimes});
        ASSERT_GT(reference.size(), 20u);
        // The fixture reaches what may part: road changes, and pairs measured.
        const auto lines = [&reference](auto Is) { return std::count_if(reference.begin(), reference.end(), Is); };
        if (c.RoadMoves) {
            EXPECT_GT(lines([](const std::string& e) { return e.rfind("road ", 0) == 0; }), 0);
        }
        if (c.Paired) {
            EXPECT_GT(lines([](const std::string& e) { return e.find(" speed 1 ") != std::string::npos; }), 10);
        }
        for (const TFeeding& f : {TFeeding{7, withTimes}, TFeeding{256, withTimes}, TFeeding{256, withTimes, true},
                                  TFeeding{3333, withTimes}, TFeeding{stream.Count(), withTimes}})
            ExpectSameEvents(DetectionEvents(stream, settings, beams, f), reference,
                             "blocks of " + std::to_string(f.Block) + (withTimes ? "" : ", without times") +
                                 (f.Told ? ", told" : ""));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Traffic, BlockSizeTest,
    testing::Values(TBlocksCase{"OneLaserRoadStepsBothWays", StepsCloserAndFartherOnOneLaser, 0, false, 3840, true},
                    TBlocksCase{"TwoLasersFirst", RainAndRoadStepsOnTwoLasers, 0, false, 7680, true},
                    TBlocksCase{"TwoLasersSecond", RainAndRoadStepsOnTwoLasers, 1, false, 7680, true},
                    TBlocksCase{"RoadsCloseTogether", RoadsCloseTogetherOnTwoLasers, 0, false, 7680, false},
                    TBlocksCase{"TwoBeamsPaired", RainAndStepsOnTwoBeams, kAnyLaser, true, 7680, true},
                    TBlocksCase{"SimulatedTwoBeamsPaired", SimulatedTwoBeamUnit, kAnyLaser, true, 3840, false},
                    TBlocksCase{"SimulatedTwoBeamsEveryLaser", SimulatedTwoBeamUnit, kAnyLaser, false, 3840, false}),
    [](const auto& info) { return info.param.Name; });

} // namespace
