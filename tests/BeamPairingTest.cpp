// Speed, length, class and direction from two beams, measured on streams made by a small road
// model of this test's own: vehicles of known speed and length pass two beams a known spacing
// apart, the sensor sends a reading of each laser in turn, and the run of detectors and pairing
// must give back what the road did.

#include "vehicles/VehicleRun.h"

#include "files/time/TimeIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kRoadCm = 600;
constexpr double kRecordsPerSecond = 3840; // 3-byte frames at 115200 baud

struct TCar {
    double StartS;     // its front reaches the first beam in its way (less half a footprint)
    double SpeedKmh, LengthM;
    int HeightCm = 150;
    bool WrongWay = false;
    double StopAtM = -1, StopS = 0; // its front stands still at this distance past the first beam
    int MissedBy = -1;              // a beam that does not see it (a dirty window, an odd surface)
};

struct TRoad {
    int SpacingCm = 100;
    int FootprintCm = 10; // the beam's spot on the road, along the lane
    int Lasers = 2;
    std::vector<TCar> Cars;

    // Where the car's front is along its way, metres past its first beam, at time T.
    double FrontAt(const TCar& c, double T) const {
        const double v = c.SpeedKmh / 3.6;
        double moving = T - c.StartS;
        if (c.StopAtM >= 0) {
            const double reach = c.StopAtM / v;
            if (moving > reach) moving = std::max(reach, moving - c.StopS);
        }
        return v * moving - FootprintCm / 200.0;
    }

    bool Covers(const TCar& c, int Laser, double T) const {
        if (Laser == c.MissedBy || Laser > 1) return false;
        const double s = SpacingCm / 100.0;
        const double beam = (c.WrongWay ? 1 - Laser : Laser) * s;
        const double front = FrontAt(c, T), half = FootprintCm / 200.0;
        return front >= beam - half && front - c.LengthM <= beam + half;
    }

    // The records up to EndS, with clock times in ms.
    void Make(double EndS, std::vector<TLaserNode>& Nodes, std::vector<int64_t>& Times) const {
        const int64_t count = static_cast<int64_t>(EndS * kRecordsPerSecond);
        Nodes.assign(static_cast<size_t>(count), TLaserNode{});
        Times.resize(static_cast<size_t>(count));
        size_t car = 0;
        for (int64_t i = 0; i < count; ++i) {
            const double t = static_cast<double>(i) / kRecordsPerSecond;
            while (car + 1 < Cars.size() && t > Cars[car + 1].StartS - 0.5)
                ++car;
            TLaserNode& n = Nodes[static_cast<size_t>(i)];
            n.Kind = 7;
            n.LaserNo = static_cast<uint8_t>(i % Lasers);
            const int jitter = static_cast<int>((i * 7919) % 5) - 2;
            const bool under = !Cars.empty() && Covers(Cars[car], n.LaserNo, t);
            n.Distance = (under ? kRoadCm - Cars[car].HeightCm : kRoadCm) + jitter;
            Times[static_cast<size_t>(i)] = 1'700'000'000'000 + static_cast<int64_t>(std::floor(t * 1000));
        }
    }
};

TBeamSettings Pair(const TRoad& Road) {
    TBeamSettings s;
    s.FirstLaser = 0;
    s.SecondLaser = 1;
    s.SpacingCm = Road.SpacingCm;
    s.FootprintCm = Road.FootprintCm;
    return s;
}

TCar Car(double Kmh, double LengthM);

enum class TClock { None, Exact, Bursts, Ticks };

// Clock times as a recording has them: blocks of records stamped when they arrived, up to
// LateMs late, and the records of a block spread evenly since the block before.
void Burst(std::vector<int64_t>& Times, size_t Block, int LateMs) {
    int64_t before = Times.empty() ? 0 : Times[0];
    for (size_t at = 0; at < Times.size(); at += Block) {
        const size_t end = std::min(at + Block, Times.size());
        const int64_t late = static_cast<int64_t>((at * 2654435761u) % static_cast<uint64_t>(LateMs + 1));
        const int64_t arrived = std::max(before, Times[end - 1] + late);
        for (size_t i = at; i < end; ++i)
            Times[i] = before + (arrived - before) * static_cast<int64_t>(i + 1 - at) / static_cast<int64_t>(end - at);
        before = arrived;
    }
}

std::vector<TVehicleEntry> Detect(const TRoad& Road, double EndS, TClock Clock) {
    std::vector<TLaserNode> nodes;
    std::vector<int64_t> times;
    Road.Make(EndS, nodes, times);
    if (Clock == TClock::Bursts) Burst(times, 384, 40);
    // As a live window stamps them: read at its display tick (150 ms), on a busy machine up to
    // 150 ms late.
    if (Clock == TClock::Ticks) Burst(times, 576, 150);
    const bool WithTimes = Clock != TClock::None;
    TVehicleSettings settings;
    settings.RecordsPerSecond = static_cast<int>(kRecordsPerSecond);
    TVehicleRun run(settings, Pair(Road));
    // Fed in blocks as a port delivers them.
    for (size_t at = 0; at < nodes.size(); at += 384) {
        const int n = static_cast<int>(std::min<size_t>(384, nodes.size() - at));
        run.Feed(nodes.data() + at, n, WithTimes ? times.data() + at : nullptr);
    }
    run.Finish();
    return run.Entries();
}

// Cars one after the other with room between them: each has left both beams before the next.
double Queue(TRoad& Road, TCar Car, double At) {
    Car.StartS = At;
    Road.Cars.push_back(Car);
    const double pass = (Road.SpacingCm / 100.0 + Car.LengthM + 1) / (Car.SpeedKmh / 3.6);
    return At + pass + Car.StopS + 2.5;
}

void ExpectMeasured(const TVehicleEntry& e, const TCar& c, const std::string& What) {
    SCOPED_TRACE(What);
    ASSERT_TRUE(e.Beams.HasSpeed);
    EXPECT_NEAR(e.Beams.SpeedKmh, c.SpeedKmh, std::max(0.03 * c.SpeedKmh, 2.0));
    EXPECT_NEAR(e.Beams.LengthM, c.LengthM, std::max(0.05 * c.LengthM, 0.3));
    EXPECT_EQ(e.Beams.Class, TClassTable{}.Classify(c.LengthM));
    EXPECT_EQ(e.Beams.Travel, c.WrongWay ? TTravel::WrongWay : TTravel::Forward);
}

class BeamSpeedTest : public testing::TestWithParam<std::tuple<int, TClock>> {};

// Every speed from 10 to 130 km/h and lengths from a motorcycle to a long vehicle, at each
// spacing, from records without clock times, with exact ones, and with times in bursts (also
// for the vehicles that pass before the record pace is measured).
TEST_P(BeamSpeedTest, SpeedLengthAndClassOfEveryVehicle) {
    const auto [spacing, clock] = GetParam();
    TRoad road;
    road.SpacingCm = spacing;
    double at = 1; // the first ones pass before the pace of bursty clock times is measured
    for (double kmh : {10.0, 23.0, 50.0, 77.0, 100.0, 118.0, 130.0})
        for (double length : {2.0, 4.3, 6.6, 11.0, 17.5})
            at = Queue(road, {0, kmh, length}, at);
    const std::vector<TVehicleEntry> entries = Detect(road, at, clock);
    ASSERT_EQ(entries.size(), road.Cars.size());
    for (size_t i = 0; i < entries.size(); ++i)
        ExpectMeasured(entries[i], road.Cars[i],
                       std::to_string(road.Cars[i].SpeedKmh) + " km/h, " + std::to_string(road.Cars[i].LengthM) + " m");
}

INSTANTIATE_TEST_SUITE_P(Spacings, BeamSpeedTest,
                         testing::Combine(testing::Values(50, 100, 200, 300),
                                          testing::Values(TClock::None, TClock::Exact, TClock::Bursts, TClock::Ticks)));

// Fast vehicles in the first seconds of a live window, before its bursty clock has given the
// record pace: each gets the speed the road gave it, not one timed by the bursts it came in.
TEST(BeamEarlySpeedTest, VehiclesBeforeThePaceIsMeasured) {
    // (Beams 50 cm apart are at the edge of what the records resolve at 130 km/h, however timed.)
    for (int spacing : {100, 150, 300}) {
        TRoad road;
        road.SpacingCm = spacing;
        double at = 1; // the road is known by then
        for (TCar c : {Car(130, 4.3), Car(100, 2.0), Car(118, 11.0), Car(77, 4.5)}) {
            c.StartS = at;
            road.Cars.push_back(c);
            at += 1.2; // each has left both beams well before the next
        }
        const std::vector<TVehicleEntry> entries = Detect(road, 6.5, TClock::Ticks);
        ASSERT_EQ(entries.size(), road.Cars.size());
        for (size_t i = 0; i < entries.size(); ++i)
            ExpectMeasured(entries[i], road.Cars[i],
                           std::to_string(spacing) + " cm, " + std::to_string(road.Cars[i].SpeedKmh) + " km/h");
    }
}

// A sensor mounted high has a wide spot on the road: the spot is taken off the length.
TEST(BeamFootprintTest, WideSpotTakenOffTheLength) {
    TRoad road;
    road.SpacingCm = 200;
    road.FootprintCm = 90;
    double at = 2;
    for (double kmh : {15.0, 60.0, 120.0})
        at = Queue(road, {0, kmh, 4.2}, at);
    const std::vector<TVehicleEntry> entries = Detect(road, at, TClock::Exact);
    ASSERT_EQ(entries.size(), road.Cars.size());
    for (size_t i = 0; i < entries.size(); ++i)
        ExpectMeasured(entries[i], road.Cars[i], std::to_string(road.Cars[i].SpeedKmh) + " km/h");
}

struct TScene {
    const char* Name;
    int SpacingCm;
    TCar Car;
    bool Measured;        // speed and length given
    bool BothBeams;
    TTravel Travel;
};

void PrintTo(const TScene& Scene, std::ostream* Out) {
    *Out << Scene.Name;
}

class BeamSceneTest : public testing::TestWithParam<TScene> {};

// One odd vehicle between two ordinary ones: it is listed once, measured only where the beams
// allow it, and the vehicles around it keep their own measures.
TEST_P(BeamSceneTest, OddVehicleBetweenOrdinaryOnes) {
    const TScene& s = GetParam();
    TRoad road;
    road.SpacingCm = s.SpacingCm;
    const TCar ordinary{0, 60, 4.5};
    double at = Queue(road, ordinary, 2);
    at = Queue(road, s.Car, at);
    at = Queue(road, ordinary, at);
    const std::vector<TVehicleEntry> entries = Detect(road, at, TClock::Exact);
    ASSERT_EQ(entries.size(), 3u);
    ExpectMeasured(entries[0], ordinary, "before");
    ExpectMeasured(entries[2], ordinary, "after");
    const TBeamMeasure& m = entries[1].Beams;
    EXPECT_TRUE(m.Asked);
    EXPECT_EQ(m.BothBeams, s.BothBeams);
    EXPECT_EQ(m.Travel, s.Travel);
    if (s.Measured) {
        ExpectMeasured(entries[1], s.Car, s.Name);
    } else {
        EXPECT_FALSE(m.HasSpeed);
        EXPECT_EQ(m.SpeedKmh, 0);
        EXPECT_EQ(m.Class, TVehicleClass::Unknown);
    }
}

TCar Car(double Kmh, double LengthM) {
    return {0, Kmh, LengthM};
}
TCar WrongWay(double Kmh, double LengthM) {
    TCar c{0, Kmh, LengthM};
    c.WrongWay = true;
    return c;
}
TCar Missed(int Laser) {
    TCar c{0, 50, 4.5};
    c.MissedBy = Laser;
    return c;
}
TCar Stopping(double LengthM, double AtM, double Seconds) {
    TCar c{0, 20, LengthM};
    c.StopAtM = AtM;
    c.StopS = Seconds;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, BeamSceneTest,
    testing::Values(TScene{"WrongWay", 150, WrongWay(50, 4.5), true, true, TTravel::WrongWay},
                    TScene{"WrongWayTruckFast", 300, WrongWay(110, 12), true, true, TTravel::WrongWay},
                    TScene{"SecondBeamMisses", 150, Missed(1), false, false, TTravel::Unknown},
                    TScene{"FirstBeamMisses", 150, Missed(0), false, false, TTravel::Unknown},
                    // Its front stops between the beams while its back is still under the first.
                    TScene{"StopsUnderFirstBeam", 150, Stopping(4.5, 0.8, 4), false, true, TTravel::Forward},
                    // A short one stops wholly between beams far apart: no beam sees it standing.
                    TScene{"StopsBetweenBeams", 300, Stopping(2.0, 2.5, 3), false, true, TTravel::Forward},
                    // A short pause: the speed it would give is within what can be measured.
                    TScene{"PausesUnderFirstBeam", 300, Stopping(12.0, 1.5, 1), false, true, TTravel::Forward},
                    // Stands far longer than a speed could pair its two beams' sightings.
                    TScene{"StandsLongBetweenBeams", 300, Stopping(2.0, 2.0, 20), false, true, TTravel::Forward},
                    TScene{"TruckStopsWithFrontBetweenBeams", 300, Stopping(12.0, 1.5, 6), false, true, TTravel::Forward},
                    // Slower than a speed can be told from a standstill.
                    TScene{"Crawls", 100, Car(3, 4.5), false, true, TTravel::Forward}),
    [](const testing::TestParamInfo<TScene>& Info) { return std::string(Info.param.Name); });

struct TBinCase {
    double LengthM;
    TVehicleClass Class;
};

TEST(VehicleClassTest, LengthsAtTheBoundsOfEachClass) {
    const TBinCase cases[] = {
        {0, TVehicleClass::Unknown},       {0.4, TVehicleClass::Motorcycle}, {2.5, TVehicleClass::Motorcycle},
        {2.51, TVehicleClass::Car},        {5.5, TVehicleClass::Car},        {5.51, TVehicleClass::Van},
        {7.5, TVehicleClass::Van},         {7.51, TVehicleClass::TruckBus},  {13.0, TVehicleClass::TruckBus},
        {13.01, TVehicleClass::Long},      {25, TVehicleClass::Long},        {std::nan(""), TVehicleClass::Unknown},
    };
    const TClassTable table;
    for (const TBinCase& c : cases)
        EXPECT_EQ(table.Classify(c.LengthM), c.Class) << c.LengthM << " m";
}

TEST(VehicleClassTest, TableReadFromText) {
    struct TText {
        const char* Text;
        bool Good;
    } cases[] = {{"2.5,5.5,7.5,13", true}, {"2,6,9,16.5", true},   {"2.5,5.5,7.5", false}, {"2.5,5.5,7.5,13,20", false},
                 {"2.5,2.5,7.5,13", false}, {"5,4,7.5,13", false}, {"0.1,5.5,7.5,13", false}, {"a,b,c,d", false},
                 {"2.5,5.5,7.5,13x", false}, {"", false}};
    for (const TText& c : cases) {
        TClassTable table;
        std::string error;
        EXPECT_EQ(table.Parse(c.Text, error), c.Good) << c.Text;
        if (c.Good) {
            TClassTable again;
            EXPECT_TRUE(again.Parse(table.Text(), error));
            EXPECT_EQ(again, table) << c.Text;
        } else {
            EXPECT_EQ(table, TClassTable{}) << "a bad table left the old one as it was: " << c.Text;
            EXPECT_NE(error.find(c.Text), std::string::npos) << error;
        }
    }
}

} // namespace
