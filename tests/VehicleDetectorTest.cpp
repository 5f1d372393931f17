// The vehicle detector over small traces at 1,000 readings a second (a reading a millisecond, so
// record numbers are milliseconds): clean vehicles, tailgating, no-echo holes, a drifting road,
// spikes and birds, a noisy road, vehicles cut by the start or end of the data, blocks split
// anywhere, blocks told whether they hold vehicle records, and readings without clock times.

#include "decode/LaserNode.h"
#include "files/time/TimeIndex.h"
#include "vehicles/VehicleDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int64_t kT0 = 1'765'800'000'000; // a clock time in ms

struct TTrace {
    std::vector<TLaserNode> Nodes;
    std::vector<int64_t> Times;

    void Reading(int Distance, int Laser = 0) {
        TLaserNode n{};
        n.Kind = 7;
        n.LaserNo = static_cast<uint8_t>(Laser);
        n.Distance = Distance;
        Times.push_back(kT0 + static_cast<int64_t>(Nodes.size()));
        Nodes.push_back(n);
    }
    TTrace& Hold(int Distance, int Ms) {
        for (int i = 0; i < Ms; ++i)
            Reading(Distance);
        return *this;
    }
    void Cart(int Code, int Number) {
        TLaserNode n{};
        n.Kind = static_cast<int16_t>(Code);
        n.Distance = Number;
        n.Param2 = 2;
        n.Param3 = 3;
        n.Param4 = 4;
        Times.push_back(kT0 + static_cast<int64_t>(Nodes.size()));
        Nodes.push_back(n);
    }
};

struct TSeen {
    int64_t Start, End;
    int Lowest, Road;
    bool operator==(const TSeen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TSeen& v) {
    return os << "{" << v.Start << ".." << v.End << ", lowest " << v.Lowest << ", road " << v.Road << "}";
}

// What a decoder's count of vehicle records tells of a block: whether it holds any.
TVehicleDetector::TBlockKinds KindsOf(const TLaserNode* Nodes, int Count) {
    const bool any = std::any_of(Nodes, Nodes + Count, [](const TLaserNode& n) { return n.Kind >= 128; });
    return any ? TVehicleDetector::TBlockKinds::MayHoldVehicleRecords : TVehicleDetector::TBlockKinds::NoVehicleRecords;
}

// Runs the detector over the trace in blocks of BlockSize records, each told whether it holds
// vehicle records when Told.
std::vector<TVehicle> Detect(const TTrace& Trace, TVehicleSettings Settings = {}, int BlockSize = 1 << 30,
                             bool WithTimes = true, bool Told = false) {
    TVehicleDetector detector(Settings);
    std::vector<TVehicle> found;
    const int count = static_cast<int>(Trace.Nodes.size());
    for (int first = 0; first < count; first += BlockSize) {
        const int n = std::min(BlockSize, count - first);
        const auto kinds = Told ? KindsOf(Trace.Nodes.data() + first, n) : TVehicleDetector::TBlockKinds::MayHoldVehicleRecords;
        for (int done = 0; done < n;) {
            done += detector.Feed(Trace.Nodes.data() + first + done, n - done,
                                  WithTimes ? Trace.Times.data() + first + done : nullptr, kinds);
            if (detector.Event() == TVehicleDetector::TEvent::Vehicle) found.push_back(detector.Vehicle());
        }
    }
    while (detector.Finish())
        found.push_back(detector.Vehicle());
    return found;
}

std::vector<TSeen> Seen(const std::vector<TVehicle>& Vehicles) {
    std::vector<TSeen> out;
    for (const TVehicle& v : Vehicles)
        out.push_back({v.StartRecord, v.EndRecord, v.LowestCm, v.RoadCm});
    return out;
}

struct TCase {
    const char* Name;
    std::function<void(TTrace&)> Build;
    std::vector<TSeen> Expected;
    int Laser = kAnyLaser; // the laser the detector reads
};

// The detector's defaults, reading the case's laser.
TVehicleSettings SettingsOf(const TCase& Case) {
    TVehicleSettings s;
    s.Laser = Case.Laser;
    return s;
}

class VehicleTraceTest : public testing::TestWithParam<TCase> {};

TEST_P(VehicleTraceTest, FindsTheVehicles) {
    TTrace trace;
    GetParam().Build(trace);
    EXPECT_EQ(Seen(Detect(trace, SettingsOf(GetParam()))), GetParam().Expected);
}

// Blocks cut anywhere (a vehicle across two pieces of a recording) give the same vehicles.
TEST_P(VehicleTraceTest, SameInAnyBlocks) {
    TTrace trace;
    GetParam().Build(trace);
    for (int block : {1, 7, 500})
        EXPECT_EQ(Seen(Detect(trace, SettingsOf(GetParam()), block)), GetParam().Expected) << "blocks of " << block;
}

// With the level set by hand it is settled from the first reading, so the runs of records that
// are taken many at a time start at once: the same vehicles.
TEST_P(VehicleTraceTest, SameWithTheRoadSetByHand) {
    TTrace trace;
    GetParam().Build(trace);
    TVehicleSettings settings = SettingsOf(GetParam());
    settings.RoadCm = 600;
    for (int block : {1 << 30, 7})
        EXPECT_EQ(Seen(Detect(trace, settings, block)), GetParam().Expected) << "blocks of " << block;
}

// Blocks told whether they hold vehicle records (the road is then skimmed without reading each
// record's kind) give the same vehicles, with the road learnt and set by hand (settled at once, so
// the skimming starts with the first block), with and without clock times.
TEST_P(VehicleTraceTest, SameWhenToldWhichBlocksHoldVehicleRecords) {
    TTrace trace;
    GetParam().Build(trace);
    for (int road : {0, 600})
        for (int block : {1 << 30, 7, 500})
            for (bool withTimes : {true, false}) {
                TVehicleSettings settings = SettingsOf(GetParam());
                settings.RoadCm = road;
                settings.RecordsPerSecond = 1000;
                EXPECT_EQ(Seen(Detect(trace, settings, block, withTimes, true)),
                          Seen(Detect(trace, settings, block, withTimes, false)))
                    << "road " << road << ", blocks of " << block << (withTimes ? "" : ", without times");
            }
}

INSTANTIATE_TEST_SUITE_P(
    Traces, VehicleTraceTest,
    testing::Values(
        TCase{"Clean",
              [](TTrace& t) { t.Hold(600, 1000).Hold(400, 300).Hold(600, 1000).Hold(450, 200).Hold(600, 500); },
              {{1000, 1299, 400, 600}, {2300, 2499, 450, 600}}},
        TCase{"Tailgating300ms",
              [](TTrace& t) { t.Hold(600, 1000).Hold(400, 300).Hold(600, 300).Hold(300, 300).Hold(600, 500); },
              {{1000, 1299, 400, 600}, {1600, 1899, 300, 600}}},
        TCase{"GapShorterThanMinimumKeepsOneVehicle",
              [](TTrace& t) { t.Hold(600, 1000).Hold(400, 300).Hold(600, 60).Hold(350, 300).Hold(600, 500); },
              {{1000, 1659, 350, 600}}},
        TCase{"NoEchoWindscreenDoesNotSplit",
              [](TTrace& t) { t.Hold(600, 1000).Hold(420, 50).Hold(0, 200).Hold(380, 250).Hold(600, 500); },
              {{1000, 1499, 380, 600}}},
        TCase{"NoEchoOnTheRoadIsNothing",
              [](TTrace& t) {
                  for (int i = 0; i < 40; ++i)
                      t.Hold(600, 50).Hold(0, 50);
              },
              {}},
        TCase{"SingleReadingSpikes",
              [](TTrace& t) {
                  for (int i = 0; i < 20; ++i)
                      t.Hold(600, 200).Hold(100, 1);
                  t.Hold(600, 200);
              },
              {}},
        TCase{"BirdShorterThanMinimumTime",
              [](TTrace& t) { t.Hold(600, 1000).Hold(250, 20).Hold(600, 1000); },
              {}},
        // The minimum time (30 ms) from the first reading to the last beyond the threshold.
        TCase{"DipOfExactlyTheMinimumTime",
              [](TTrace& t) { t.Hold(600, 1000).Hold(500, 31).Hold(600, 500); },
              {{1000, 1030, 500, 600}}},
        TCase{"DipJustShorterThanTheMinimumTime",
              [](TTrace& t) { t.Hold(600, 1000).Hold(500, 30).Hold(600, 500); },
              {}},
        TCase{"HysteresisKeepsAWobblingVehicleWhole",
              [](TTrace& t) {
                  t.Hold(600, 1000);
                  for (int i = 0; i < 10; ++i)
                      t.Hold(560, 30).Hold(578, 30); // 40 and 22 cm above the road
                  t.Hold(600, 500);
              },
              {{1000, 1599, 560, 600}}},
        // Road at 600 and the defaults: below 570 is beyond the threshold, up to 580 is still the vehicle.
        TCase{"CandidateWithinTheHysteresisIsNotYetAVehicle",
              [](TTrace& t) { t.Hold(600, 1000).Hold(569, 10).Hold(570, 25).Hold(600, 1000); },
              {}},
        TCase{"CandidateThroughTheHysteresisBecomesAVehicle",
              [](TTrace& t) { t.Hold(600, 1000).Hold(569, 10).Hold(580, 30).Hold(569, 30).Hold(600, 500); },
              {{1000, 1069, 569, 600}}},
        TCase{"VehicleKeepsReadingsUpToTheBound",
              [](TTrace& t) { t.Hold(600, 1000).Hold(569, 40).Hold(570, 50).Hold(580, 20).Hold(581, 200).Hold(600, 300); },
              {{1000, 1109, 569, 600}}},
        // The vehicle's readings after the gap last the minimum time, or they are a stray echo.
        TCase{"GapJustShorterThanTheMinimumKeepsOneVehicle",
              [](TTrace& t) { t.Hold(600, 1000).Hold(500, 100).Hold(581, 99).Hold(580, 31).Hold(600, 500); },
              {{1000, 1229, 500, 600}}},
        TCase{"GapOfTheMinimumEndsTheVehicle",
              [](TTrace& t) { t.Hold(600, 1000).Hold(500, 100).Hold(581, 101).Hold(580, 1).Hold(600, 500); },
              {{1000, 1099, 500, 600}}},
        TCase{"VehicleAtTheStart",
              [](TTrace& t) { t.Hold(420, 400).Hold(600, 1500).Hold(450, 200).Hold(600, 500); },
              {{0, 399, 420, 600}, {1900, 2099, 450, 600}}},
        TCase{"VehicleAtTheEnd", [](TTrace& t) { t.Hold(600, 1000).Hold(380, 250); }, {{1000, 1249, 380, 600}}},
        TCase{"VehicleRecordsAndOtherLasersAreNotReadings",
              [](TTrace& t) {
                  t.Hold(600, 1000);
                  t.Cart(0xF0, 7);
                  for (int i = 0; i < 300; ++i) {
                      t.Reading(400);
                      t.Reading(600, 1);
                  }
                  t.Hold(600, 500);
              },
              {{1001, 1599, 400, 600}},
              0}),
    [](const auto& info) { return info.param.Name; });

// A road that comes 60 cm closer in a minute, twice the threshold: it is followed, vehicles just
// above the threshold are found against the level of their moment, and the road itself never
// becomes a vehicle.
TEST(VehicleDetectorTest, FollowsADriftingRoad) {
    TTrace trace;
    std::vector<int> roadAt;
    for (int s = 0; s < 60; ++s) {
        const int road = 600 - s;
        trace.Hold(road, 900);
        if (s % 10 == 5) {
            roadAt.push_back(road);
            trace.Hold(road - 45, 100);
        } else {
            trace.Hold(road, 100);
        }
    }
    const std::vector<TVehicle> found = Detect(trace);
    ASSERT_EQ(found.size(), roadAt.size());
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(found[i].RoadCm, roadAt[i], 3) << i;
        EXPECT_NEAR(found[i].HeightCm(), 45, 3) << i;
    }
}

// Readings spread 25 cm either side of the road: never a vehicle, and the level stays near.
TEST(VehicleDetectorTest, NoisyRoadGivesNoVehicles) {
    TTrace trace;
    std::mt19937 random(3);
    for (int i = 0; i < 120000; ++i)
        trace.Reading(600 + static_cast<int>(random() % 51) - 25);
    EXPECT_TRUE(Detect(trace).empty());
    TVehicleDetector detector;
    detector.Feed(trace.Nodes.data(), static_cast<int>(trace.Nodes.size()), trace.Times.data());
    EXPECT_NEAR(detector.RoadCm(), 600, 4);
}

TEST(VehicleDetectorTest, ClockTimesAndMeasures) {
    TTrace trace;
    trace.Hold(600, 1000).Hold(430, 20).Hold(350, 260).Hold(430, 20).Hold(600, 500);
    const std::vector<TVehicle> found = Detect(trace);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].StartMs, kT0 + 1000);
    EXPECT_EQ(found[0].EndMs, kT0 + 1299);
    EXPECT_EQ(found[0].DurationMs(), 299);
    EXPECT_EQ(found[0].LowestCm, 350);
    EXPECT_EQ(found[0].HeightCm(), 250);
}

// Without clock times the minimum times count at the record pace, and the times stay unknown.
TEST(VehicleDetectorTest, WithoutTimesUsesTheRecordPace) {
    TTrace trace;
    trace.Hold(600, 1000).Hold(400, 20).Hold(600, 500).Hold(400, 300).Hold(600, 500);
    TVehicleSettings settings;
    settings.RecordsPerSecond = 1000;
    std::vector<TVehicle> found = Detect(trace, settings, 1 << 30, false);
    ASSERT_EQ(Seen(found), (std::vector<TSeen>{{1520, 1819, 400, 600}}));
    EXPECT_EQ(found[0].StartMs, kNoTime);
    EXPECT_EQ(found[0].DurationMs(), 299);
    // Ten times the pace: the 20 ms blip lasts 200 ms and is a vehicle.
    settings.RecordsPerSecond = 100;
    EXPECT_EQ(Detect(trace, settings, 1 << 30, false).size(), 2u);
}

// A level set by hand is used from the first reading, also for a vehicle already there, and it
// never moves to the readings.
TEST(VehicleDetectorTest, RoadSetByHand) {
    TTrace trace;
    trace.Hold(500, 300).Hold(635, 60000).Hold(610, 300).Hold(635, 500);
    TVehicleSettings settings;
    settings.RoadCm = 650;
    EXPECT_EQ(Seen(Detect(trace, settings)),
              (std::vector<TSeen>{{0, 299, 500, 650}, {60300, 60599, 610, 650}}));
}

// A level set by hand is where the road is, whatever the readings say: a stretch of farther
// readings (a wet road, a lane closed with a plate) does not become the road.
TEST(VehicleDetectorTest, RoadSetByHandNeverMoves) {
    TVehicleSettings settings;
    settings.RoadCm = 600;
    TTrace trace;
    trace.Hold(600, 500).Hold(700, 2000).Hold(650, 300).Hold(700, 1000).Hold(500, 200).Hold(600, 500);
    EXPECT_EQ(Seen(Detect(trace, settings)), (std::vector<TSeen>{{3800, 3999, 500, 600}}));
    TVehicleDetector detector(settings);
    detector.Feed(trace.Nodes.data(), 2500, trace.Times.data(), TVehicleDetector::TBlockKinds::NoVehicleRecords);
    EXPECT_EQ(detector.RoadCm(), 600);
}

TEST(VehicleDetectorTest, ThresholdAndMinimumsAreSettings) {
    TTrace trace;
    trace.Hold(600, 1000).Hold(560, 300).Hold(600, 150).Hold(560, 300).Hold(600, 500);
    EXPECT_EQ(Detect(trace).size(), 2u);
    TVehicleSettings settings;
    settings.ThresholdCm = 50;
    settings.HysteresisCm = 5;
    EXPECT_TRUE(Detect(trace, settings).empty());
    settings = {};
    settings.MinGapMs = 200;
    EXPECT_EQ(Detect(trace, settings).size(), 1u);
    settings = {};
    settings.MinBeginMs = 400;
    EXPECT_TRUE(Detect(trace, settings).empty());
}

TEST(VehicleDetectorTest, StopsAtEachDeviceRecord) {
    TTrace trace;
    trace.Hold(600, 10);
    trace.Cart(0xF4, 42);
    trace.Hold(600, 10);
    TVehicleDetector detector;
    EXPECT_EQ(detector.Feed(trace.Nodes.data(), 21, trace.Times.data()), 11);
    ASSERT_EQ(detector.Event(), TVehicleDetector::TEvent::DeviceRecord);
    const TDeviceVehicle& d = detector.DeviceRecord();
    EXPECT_EQ(d.Code, 0xF4);
    EXPECT_EQ(d.Number, 42);
    EXPECT_EQ(d.Param2, 2);
    EXPECT_EQ(d.Record, 10);
    EXPECT_EQ(d.TimeMs, kT0 + 10);
    EXPECT_EQ(detector.Feed(trace.Nodes.data() + 11, 10, trace.Times.data() + 11), 10);
    EXPECT_EQ(detector.Event(), TVehicleDetector::TEvent::None);
    EXPECT_EQ(detector.RecordsFed(), 21);
}

// Once the level has settled (a vehicle has passed over it), long runs of records are taken many at a time: a
// vehicle record anywhere among them is still reported at its own place, over the road, under a
// vehicle and in the gap after it; also in blocks told whether they hold vehicle records, where
// the blocks around it are skimmed without reading the kinds.
TEST(VehicleDetectorTest, VehicleRecordsAreFoundAmongLongRuns) {
    struct TPlace {
        const char* Name;
        int Distance; // of the readings around the record
        int Alone;    // 1: after the road; 0: after a vehicle
    };
    for (const TPlace& place : {TPlace{"road", 600, 1}, TPlace{"vehicle", 400, 1}, TPlace{"gap", 600, 0}}) {
        for (int at = 0; at < 40; ++at) {
            TTrace trace;
            trace.Hold(600, 5000).Hold(400, 200).Hold(600, 5800);
            if (place.Alone == 0) trace.Hold(400, 300); // a vehicle, then its gap
            const int64_t record = static_cast<int64_t>(trace.Nodes.size()) + at;
            trace.Hold(place.Distance, at);
            trace.Cart(0xF1, at);
            trace.Hold(place.Distance, 60).Hold(600, 500);
            for (const bool told : {false, true}) {
                const int count = static_cast<int>(trace.Nodes.size());
                const int blockSize = told ? 1000 : count;
                TVehicleDetector detector;
                std::vector<TDeviceVehicle> records;
                for (int first = 0; first < count; first += blockSize) {
                    const int n = std::min(blockSize, count - first);
                    const auto kinds = told ? KindsOf(trace.Nodes.data() + first, n)
                                            : TVehicleDetector::TBlockKinds::MayHoldVehicleRecords;
                    for (int done = 0; done < n;) {
                        done += detector.Feed(trace.Nodes.data() + first + done, n - done,
                                              trace.Times.data() + first + done, kinds);
                        if (detector.Event() == TVehicleDetector::TEvent::DeviceRecord)
                            records.push_back(detector.DeviceRecord());
                    }
                }
                const std::string where = std::string(place.Name) + ", " + std::to_string(at) + " records in" +
                                          (told ? ", blocks told" : "");
                ASSERT_EQ(records.size(), 1u) << where;
                EXPECT_EQ(records[0].Record, record) << where;
                EXPECT_EQ(records[0].Number, at) << where;
            }
        }
    }
}

// The lowest level held by four neighbouring readings is found wherever it lies among the
// vehicle's readings (also where they are taken eight at a time); fewer readings that low are
// stray echoes and leave it at the vehicle's own level.
TEST(VehicleDetectorTest, LowestHeldLevelAtAnyPlace) {
    for (int run : {1, 3, 4, 9})
        for (int at = 0; at < 24; ++at) {
            TTrace trace;
            trace.Hold(600, 5000).Hold(400, 100).Hold(600, 5900); // a vehicle settles the road level
            trace.Hold(400, 100 + at).Hold(350, run).Hold(400, 100).Hold(600, 500);
            const std::vector<TVehicle> found = Detect(trace);
            ASSERT_EQ(found.size(), 2u) << at;
            EXPECT_EQ(found[1].LowestCm, run >= 4 ? 350 : 400) << "run " << run << " at " << at;
            EXPECT_EQ(found[1].EndRecord, 11000 + 100 + at + run + 99) << at;
        }
}

// The vehicle ends at the gap reading whose time first reaches the minimum gap (96 ms here), by
// the clock times, by the record pace without them, and by the pace counted from the last reading
// with a known time where the times stop.
TEST(VehicleDetectorTest, VehicleEndsAtTheRecordThatCompletesTheGap) {
    struct TCaseOfTimes {
        const char* Name;
        bool WithTimes;
        int KnownGapReadings; // the gap's readings with a clock time; the others have none
        int RecordsPerSecond;
        int64_t FedAtTheEnd;
    };
    for (const TCaseOfTimes& c : {TCaseOfTimes{"clock times", true, 1000, 1000, 11197},
                                  TCaseOfTimes{"record pace", false, 0, 1000, 11197},
                                  // 11148 is the last time known; at 10 ms a record 11153 reaches 11196 ms.
                                  TCaseOfTimes{"pace after the last known time", true, 49, 100, 11154}}) {
        TTrace trace;
        trace.Hold(600, 11000).Hold(400, 100).Hold(600, 1000);
        for (size_t i = 11100 + static_cast<size_t>(c.KnownGapReadings); i < trace.Times.size(); ++i)
            trace.Times[i] = kNoTime;
        TVehicleSettings settings;
        settings.MinGapMs = 96;
        settings.RecordsPerSecond = c.RecordsPerSecond;
        TVehicleDetector detector(settings);
        int64_t fedAtTheEnd = -1;
        for (int done = 0; done < static_cast<int>(trace.Nodes.size()) && fedAtTheEnd < 0;) {
            done += detector.Feed(trace.Nodes.data() + done, static_cast<int>(trace.Nodes.size()) - done,
                                  c.WithTimes ? trace.Times.data() + done : nullptr);
            if (detector.Event() == TVehicleDetector::TEvent::Vehicle) fedAtTheEnd = detector.RecordsFed();
        }
        EXPECT_EQ(fedAtTheEnd, c.FedAtTheEnd) << c.Name;
        EXPECT_EQ(detector.Vehicle().EndRecord, 11099) << c.Name;
    }
}

// A 2-byte frame has no laser number: its LaserNo holds bits 8..10 of the distance. A unit of
// 2-byte frames over a 600 cm road (LaserNo 2) with a vehicle 150 cm high (LaserNo 1) is read
// whole by default; asking for one laser is for units of 3-byte frames.
TEST(VehicleDetectorTest, TwoByteFramesAreReadWhateverTheirLaserNumberBits) {
    std::vector<uint8_t> bytes;
    auto hold = [&](int Distance, int Ms) {
        for (int i = 0; i < Ms; ++i) {
            uint8_t frame[2];
            EncodeFrame2(frame, Distance);
            bytes.insert(bytes.end(), frame, frame + 2);
        }
    };
    hold(600, 2000);
    hold(450, 400);
    hold(600, 2000);
    bytes.push_back(0x80); // the last frame is decoded once another byte follows it
    TLaserDecode decoder;
    TTrace trace;
    trace.Nodes.resize(bytes.size());
    trace.Nodes.resize(static_cast<size_t>(decoder.DecodeBuffer(trace.Nodes.data(), static_cast<int>(trace.Nodes.size()),
                                                                bytes.data(), static_cast<int>(bytes.size()), 30000)));
    for (size_t i = 0; i < trace.Nodes.size(); ++i)
        trace.Times.push_back(kT0 + static_cast<int64_t>(i));
    ASSERT_EQ(trace.Nodes.size(), 4400u);
    ASSERT_EQ(trace.Nodes[0].LaserNo, 2); // distance bits, not a laser
    const std::vector<TVehicle> found = Detect(trace);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].LowestCm, 450);
    EXPECT_EQ(found[0].StartRecord, 2000);
    TVehicleSettings laser0;
    laser0.Laser = 0;
    EXPECT_TRUE(Detect(trace, laser0).empty()); // no reading carries the number 0
}

TEST(VehicleDetectorTest, SettingsOutOfRangeAreRefused) {
    const char* error = nullptr;
    EXPECT_TRUE(CheckVehicleSettings({}, error));
    TVehicleSettings s;
    s.HysteresisCm = s.ThresholdCm;
    EXPECT_FALSE(CheckVehicleSettings(s, error));
    EXPECT_STREQ(error, "the hysteresis must be 0 cm or more and below the threshold");
    s = {};
    s.Laser = 8;
    EXPECT_FALSE(CheckVehicleSettings(s, error));
    s = {};
    s.ThresholdCm = 0;
    EXPECT_FALSE(CheckVehicleSettings(s, error));
}

} // namespace
