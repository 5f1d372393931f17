// qmxtool vehicles on raw recordings: the CSV, a vehicle running on from one file into the next,
// standard input, the counts, and the exit statuses.

#include "TestSupport.h"

#include "files/record/LogFile.h"
#include "tools/SensorSimulator.h"
#include "vehicles/VehicleClasses.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

TBytes Readings(int Count, int Distance) {
    TBytes out;
    for (int i = 0; i < Count; ++i) {
        const TBytes f = Frame3(Distance);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// At the default pace (3,840 records a second): road, a vehicle the sensor reported, road, a
// vehicle it did not, road.
TBytes Traffic() {
    return Concat({Readings(4000, 600), Ascii("#CARTF0,17,0x1011,250,300\r\n"), Readings(1000, 350),
                   Readings(4000, 600), Readings(800, 450), Readings(4000, 600)});
}

const char* const kHeader =
    "start,end,duration_ms,source,code,number,lowest_cm,height_cm,road_cm,speed_kmh,length_m,class,direction\n";

TEST(QmxtoolVehiclesTest, ListsVehiclesWithTheirSource) {
    TTempDir dir;
    WriteFileBytes(dir / "a.000", Traffic());
    const TProcessResult r = RunQmxtool({"vehicles", (dir / "a.000").string()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,,both,F0,17,350,250,600,,,,\n,,,detected,,,450,150,600,,,,\n");
}

TEST(QmxtoolVehiclesTest, OptionsChangeTheDetection) {
    TTempDir dir;
    WriteFileBytes(dir / "a.000", Traffic());
    const std::string file = (dir / "a.000").string();
    // 160 cm: the second vehicle is below the threshold; the road set by hand is the height's base.
    TProcessResult r = RunQmxtool({"vehicles", "--threshold", "160", "--road", "610", file});
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,,both,F0,17,350,260,610,,,,\n") << r.Err;
    // No readings of laser 2 at all: the sensor's record alone.
    r = RunQmxtool({"vehicles", "--laser", "2", file});
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,,device,F0,17,,,,,,,\n") << r.Err;
    r = RunQmxtool({"vehicles", "--counts", "15", file});
    EXPECT_EQ(r.Out, "interval_start,detected,device,both\n,1,0,1\n") << r.Err;
}

// A vehicle cut by the end of one segment goes on in the next; standard input reads the same.
TEST(QmxtoolVehiclesTest, VehicleAcrossFilesAndStandardInput) {
    TTempDir dir;
    const TBytes all = Traffic();
    const size_t cut = 3 * 4500 + 28; // inside the first vehicle, at a frame boundary
    WriteFileBytes(dir / "a.000", TBytes(all.begin(), all.begin() + cut));
    WriteFileBytes(dir / "a.001", TBytes(all.begin() + cut, all.end()));
    const TProcessResult r = RunQmxtool({"vehicles", (dir / "a.000").string(), (dir / "a.001").string()});
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,,both,F0,17,350,250,600,,,,\n,,,detected,,,450,150,600,,,,\n") << r.Err;
    WriteFileBytes(dir / "all", all);
    const TProcessResult in = RunQmxtool({"vehicles", "-"}, (dir / "all").string());
    EXPECT_EQ(in.Out, r.Out) << in.Err;
}

// The recording broke (a pause of 40 s) while a vehicle was under the sensor: the vehicle ends at
// its last reading before the break and is not stretched over the time nothing was recorded.
TEST(QmxtoolVehiclesTest, AVehicleEndsWhereTheRecordingBroke) {
    TTempDir dir;
    {
        TLogFile log((dir / "r.Zip").string(), 1 << 20, 1 << 20, 3, {});
        int64_t now = 1781512200000;
        log.SetWallClock([&] { return now; });
        const auto record = [&](const TBytes& Bytes) { // 128 readings every 33 ms, about 3,840 a second
            for (size_t at = 0; at < Bytes.size(); at += 384, now += 33)
                ASSERT_TRUE(log.Write(Bytes.data() + at, static_cast<uint32_t>(std::min<size_t>(384, Bytes.size() - at))));
        };
        record(Concat({Readings(7680, 600), Readings(1536, 350)}));
        log.MarkBreak();
        now += 40000;
        record(Concat({Readings(1536, 350), Readings(7680, 600)}));
        log.Close();
    }
    const TProcessResult r = RunQmxtool({"vehicles", (dir / "r.Zip").string()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    std::vector<std::string> lines;
    std::istringstream text(r.Out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << r.Out;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string duration = lines[i].substr(lines[i].find(',', lines[i].find(',') + 1) + 1);
        EXPECT_LT(std::stoi(duration), 1000) << lines[i];
    }
}

// Two lasers in turn at 3,840 records a second, beams 100 cm apart. Under is which beams the
// vehicle covers at record i of its stretch.
template <typename TUnder>
TBytes TwoBeams(int Count, TUnder Under) {
    TBytes out;
    for (int i = 0; i < Count; ++i) {
        const int laser = i % 2;
        const TBytes f = Frame3(Under(laser, i) ? 420 : 600, laser);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// A car at 36 km/h (0.1 s from one beam to the other, 0.45 s under each), one only the first beam
// saw, and a car going the wrong way.
TBytes TwoBeamTraffic() {
    const auto road = [](int, int) { return false; };
    const auto forward = [](int Laser, int i) { return Laser == 0 ? i < 1728 : i >= 384 && i < 2112; };
    const auto firstOnly = [](int Laser, int i) { return Laser == 0 && i < 1200; };
    const auto wrongWay = [](int Laser, int i) { return Laser == 1 ? i < 1728 : i >= 384 && i < 2112; };
    return Concat({TwoBeams(4000, road), TwoBeams(2200, forward), TwoBeams(8000, road), TwoBeams(1300, firstOnly),
                   TwoBeams(8000, road), TwoBeams(2200, wrongWay), TwoBeams(4000, road)});
}

TEST(QmxtoolVehiclesTest, SpeedLengthAndClassFromTwoBeams) {
    TTempDir dir;
    WriteFileBytes(dir / "a.000", TwoBeamTraffic());
    const std::string file = (dir / "a.000").string();
    TProcessResult r = RunQmxtool({"vehicles", "--pair", "0,1", "--spacing", "100", file});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // One reading of each beam in two: the times between the beams and under them are 385 and
    // 1,726 records, 1.0 m / 0.1003 s = 35.9 km/h, 9.974 m/s x 0.4495 s - 0.10 m = 4.38 m; the
    // wrong-way car reaches laser 1 a record sooner: 383 records, 36.1 km/h, 4.41 m.
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,,detected,,,420,180,600,35.9,4.38,car,forward\n"
                                            ",,,detected,,,420,180,600,,,unknown,\n"
                                            ",,,detected,,,420,180,600,36.1,4.41,car,wrong_way\n")
        << r.Err;
    // The pair named the other way round: the lane runs from laser 1 to laser 0. (Laser 1 reads
    // one record later, so the wrong-way car is 383 records from beam to beam.)
    r = RunQmxtool({"vehicles", "--pair", "1,0", "--spacing", "100", file});
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,,detected,,,420,180,600,35.9,4.38,car,wrong_way\n"
                                            ",,,detected,,,420,180,600,,,unknown,\n"
                                            ",,,detected,,,420,180,600,36.1,4.41,car,forward\n")
        << r.Err;
    // Other class bounds and footprint: 4.38 m is a van when cars end at 4 m.
    r = RunQmxtool({"vehicles", "--pair", "0,1", "--spacing", "100", "--footprint", "0", "--classes", "2,4,8,12", file});
    EXPECT_NE(r.Out.find(",35.9,4.48,van,forward\n"), std::string::npos) << r.Out << r.Err;
    r = RunQmxtool({"vehicles", "--counts", "15", "--pair", "0,1", "--spacing", "100", file});
    EXPECT_EQ(r.Out, "interval_start,detected,device,both,motorcycle,car,van,truck_bus,long,unknown\n,3,0,0,0,2,0,0,0,1\n")
        << r.Err;
}

// Ten minutes of the simulated two-beam unit's hard traffic, written as a recording: the tool
// finds every vehicle once, with its speed, length and class.
TEST(QmxtoolVehiclesTest, TenMinutesOfASimulatedTwoBeamUnit) {
    std::vector<TSimulatedVehicle> truth;
    TSensorSimulator sensor(21, 3, false);
    sensor.SetHardCases(true);
    sensor.SetBeams(2, 120);
    sensor.KeepTruth(&truth);
    std::vector<uint8_t> stream;
    const int64_t endUs = 600'000'000;
    while (sensor.NowUs() < endUs)
        sensor.NextUnit(stream);
    TTempDir dir;
    WriteFileBytes(dir / "run.000", stream);
    const TProcessResult r = RunQmxtool({"vehicles", "--pair", "0,1", "--spacing", "120", (dir / "run.000").string()});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    std::vector<std::vector<std::string>> rows;
    std::istringstream text(r.Out);
    std::string line;
    std::getline(text, line);
    while (std::getline(text, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell);
        if (line.back() == ',') fields.push_back("");
        ASSERT_EQ(fields.size(), 13u) << line;
        rows.push_back(fields);
    }
    ASSERT_EQ(rows.size(), truth.size());
    int measured = 0, rightClass = 0;
    double worstSpeed = 0, worstLength = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        const TSimulatedVehicle& t = truth[i];
        const std::vector<std::string>& row = rows[i];
        if (std::max(t.BeamEndUs[0], t.BeamEndUs[1]) > endUs) continue; // cut by the end
        SCOPED_TRACE("vehicle " + std::to_string(t.Number));
        EXPECT_EQ(row[12], t.WrongWay ? "wrong_way" : "forward");
        if (t.Standing) {
            EXPECT_EQ(row[9], "");
            EXPECT_EQ(row[11], "unknown");
            continue;
        }
        ASSERT_NE(row[9], "") << "no speed for a vehicle that passed at " << t.SpeedKmh << " km/h";
        const double speed = std::stod(row[9]), length = std::stod(row[10]);
        EXPECT_NEAR(speed, t.SpeedKmh, std::max(0.03 * t.SpeedKmh, 2.0));
        EXPECT_NEAR(length, t.LengthM, std::max(0.05 * t.LengthM, 0.3));
        ++measured;
        rightClass += row[11] == VehicleClassName(TClassTable{}.Classify(t.LengthM));
        worstSpeed = std::max(worstSpeed, std::fabs(speed - t.SpeedKmh) / t.SpeedKmh);
        worstLength = std::max(worstLength, std::fabs(length - t.LengthM));
    }
    EXPECT_GE(rightClass, 0.98 * measured);
    std::printf("%zu vehicles, %d measured: worst speed %.2f %%, worst length %.2f m, classes right %d\n", truth.size(),
                measured, 100 * worstSpeed, worstLength, rightClass);
}

TEST(QmxtoolVehiclesTest, ExitStatuses) {
    TTempDir dir;
    WriteFileBytes(dir / "a.000", Traffic());
    struct TCase {
        std::vector<std::string> Args;
        int Exit;
        const char* Message;
    } cases[] = {
        {{"vehicles"}, 2, "no FILE given"},
        {{"vehicles", "--threshold", "0", (dir / "a.000").string()}, 2, "--threshold takes a whole number"},
        {{"vehicles", "--laser", "9", (dir / "a.000").string()}, 2, "--laser takes a whole number from 0 to 7"},
        {{"vehicles", "--hysteresis", "40", (dir / "a.000").string()}, 2, "below the threshold"},
        {{"vehicles", "--bogus", (dir / "a.000").string()}, 2, "--bogus"},
        {{"vehicles", "--pair", "0,0", "--spacing", "100", (dir / "a.000").string()}, 2, "two different lasers"},
        {{"vehicles", "--pair", "0,1", (dir / "a.000").string()}, 2, "--pair needs --spacing"},
        {{"vehicles", "--spacing", "100", (dir / "a.000").string()}, 2, "--spacing needs --pair"},
        {{"vehicles", "--pair", "0,1", "--spacing", "5", (dir / "a.000").string()}, 2, "--spacing"},
        {{"vehicles", "--pair", "0,1", "--spacing", "100", "--classes", "2,1,3,4", (dir / "a.000").string()}, 2,
         "must rise"},
        {{"vehicles", "--pair", "0,1", "--spacing", "100", "--laser", "1", (dir / "a.000").string()}, 2,
         "--laser and --pair"},
        {{"vehicles", (dir / "a.000").string(), (dir / "missing.000").string()}, 1, "missing.000"},
    };
    for (const TCase& c : cases) {
        const TProcessResult r = RunQmxtool(c.Args);
        EXPECT_EQ(r.ExitCode, c.Exit) << c.Args.back();
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "") << "nothing is written on a failure";
    }
    EXPECT_EQ(RunQmxtool({"vehicles", "--help"}).ExitCode, 0);
}

} // namespace
