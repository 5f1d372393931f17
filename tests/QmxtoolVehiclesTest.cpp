// qmxtool vehicles on raw recordings: the CSV, a vehicle running on from one file into the next,
// standard input, the counts, and the exit statuses.

#include "TestSupport.h"

#include "files/record/LogFile.h"
#include "tools/SensorSimulator.h"
#include "vehicles/VehicleClasses.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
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
    "start,end,duration_ms,source,code,number,lowest_cm,height_cm,road_cm,first_record,last_record,speed_kmh,length_m,"
    "class,direction\n";

TEST(QmxtoolVehiclesTest, ListsVehiclesWithTheirSource) {
    TTempDir dir;
    WriteFileBytes(dir / "a.000", Traffic());
    const TProcessResult r = RunQmxtool({"vehicles", (dir / "a.000").string()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,260,both,240,17,350,250,600,4001,5000,,,,\n,,208,detected,,,450,150,600,9001,9800,,,,\n");
}

// A raw file has no clock times: the vehicles still carry their records, and their durations come
// from the record pace of --rate.
TEST(QmxtoolVehiclesTest, RawFileVehiclesCarryRecordsAndPacedDurations) {
    TTempDir dir;
    WriteFileBytes(dir / "a.000", Traffic());
    const TProcessResult r = RunQmxtool({"vehicles", "--rate", "1000", (dir / "a.000").string()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,999,both,240,17,350,250,600,4001,5000,,,,\n,,799,detected,,,450,150,600,9001,9800,,,,\n");
}

TEST(QmxtoolVehiclesTest, OptionsChangeTheDetection) {
    TTempDir dir;
    WriteFileBytes(dir / "a.000", Traffic());
    const std::string file = (dir / "a.000").string();
    // 160 cm: the second vehicle is below the threshold; the road set by hand is the height's base.
    TProcessResult r = RunQmxtool({"vehicles", "--threshold", "160", "--road", "610", file});
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,260,both,240,17,350,260,610,4001,5000,,,,\n") << r.Err;
    // No readings of laser 2 at all: the sensor's record alone.
    r = RunQmxtool({"vehicles", "--laser", "2", file});
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,,device,240,17,,,,4000,4000,,,,\n") << r.Err;
    // Without clock times the vehicles have no interval, and the seconds of data are not known.
    r = RunQmxtool({"vehicles", "--counts", "15", file});
    EXPECT_EQ(r.Out, "interval_start,detected,device,both,data_s\n,1,0,1,\n") << r.Err;
}

// A vehicle cut by the end of one segment goes on in the next; standard input reads the same.
TEST(QmxtoolVehiclesTest, VehicleAcrossFilesAndStandardInput) {
    TTempDir dir;
    const TBytes all = Traffic();
    const size_t cut = 3 * 4500 + 28; // inside the first vehicle, at a frame boundary
    WriteFileBytes(dir / "a.000", TBytes(all.begin(), all.begin() + cut));
    WriteFileBytes(dir / "a.001", TBytes(all.begin() + cut, all.end()));
    const TProcessResult r = RunQmxtool({"vehicles", (dir / "a.000").string(), (dir / "a.001").string()});
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,260,both,240,17,350,250,600,4001,5000,,,,\n,,208,detected,,,450,150,600,9001,9800,,,,\n")
        << r.Err;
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
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,449,detected,,,420,180,600,4000,5726,35.9,4.38,car,forward\n"
                                            ",,311,detected,,,420,180,600,14200,15398,,,unknown,\n"
                                            ",,449,detected,,,420,180,600,23884,25610,36.1,4.41,car,wrong_way\n")
        << r.Err;
    // The pair named the other way round: the lane runs from laser 1 to laser 0. (Laser 1 reads
    // one record later, so the wrong-way car is 383 records from beam to beam.)
    r = RunQmxtool({"vehicles", "--pair", "1,0", "--spacing", "100", file});
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,449,detected,,,420,180,600,4385,6111,35.9,4.38,car,wrong_way\n"
                                            ",,311,detected,,,420,180,600,14200,15398,,,unknown,\n"
                                            ",,449,detected,,,420,180,600,23501,25227,36.1,4.41,car,forward\n")
        << r.Err;
    // Other class bounds and footprint: 4.38 m is a van when cars end at 4 m.
    r = RunQmxtool({"vehicles", "--pair", "0,1", "--spacing", "100", "--footprint", "0", "--classes", "2,4,8,12", file});
    EXPECT_NE(r.Out.find(",35.9,4.48,van,forward\n"), std::string::npos) << r.Out << r.Err;
    r = RunQmxtool({"vehicles", "--counts", "15", "--pair", "0,1", "--spacing", "100", file});
    EXPECT_EQ(r.Out, "interval_start,detected,device,both,data_s,motorcycle,car,van,truck_bus,long,unknown\n,3,0,0,,0,2,0,0,0,1\n")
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
        ASSERT_EQ(fields.size(), 15u) << line;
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
        EXPECT_EQ(row[14], t.WrongWay ? "wrong_way" : "forward");
        if (t.Standing) {
            EXPECT_EQ(row[11], "");
            EXPECT_EQ(row[13], "unknown");
            continue;
        }
        ASSERT_NE(row[11], "") << "no speed for a vehicle that passed at " << t.SpeedKmh << " km/h";
        const double speed = std::stod(row[11]), length = std::stod(row[12]);
        EXPECT_NEAR(speed, t.SpeedKmh, std::max(0.03 * t.SpeedKmh, 2.0));
        EXPECT_NEAR(length, t.LengthM, std::max(0.05 * t.LengthM, 0.3));
        ++measured;
        rightClass += row[13] == VehicleClassName(TClassTable{}.Classify(t.LengthM));
        worstSpeed = std::max(worstSpeed, std::fabs(speed - t.SpeedKmh) / t.SpeedKmh);
        worstLength = std::max(worstLength, std::fabs(length - t.LengthM));
    }
    EXPECT_GE(rightClass, 0.98 * measured);
    std::printf("%zu vehicles, %d measured: worst speed %.2f %%, worst length %.2f m, classes right %d\n", truth.size(),
                measured, 100 * worstSpeed, worstLength, rightClass);
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Two stretches of 20 s, each with a vehicle, two hours apart, from 2026-06-15 08:30:00 UTC: the
// intervals follow the local clock of TZ (or UTC with --utc), the hour between holds no data and
// says so rather than counting no vehicles, and each interval tells the seconds of data it holds.
TEST(QmxtoolVehiclesTest, CountsFollowTheLocalClockAndTellIntervalsWithoutData) {
    TTempDir dir;
    {
        TLogFile log((dir / "r.Zip").string(), 1 << 20, 1 << 20, 3, {});
        int64_t now = 1781512200000;
        log.SetWallClock([&] { return now; });
        const auto record = [&](const TBytes& Bytes) { // 128 readings every 33 ms, about 3,840 a second
            for (size_t at = 0; at < Bytes.size(); at += 384, now += 33)
                ASSERT_TRUE(log.Write(Bytes.data() + at, static_cast<uint32_t>(std::min<size_t>(384, Bytes.size() - at))));
        };
        const TBytes stretch = Concat({Readings(38400, 600), Readings(1536, 350), Readings(36864, 600)});
        record(stretch);
        log.MarkBreak();
        now += 2 * 3600 * 1000;
        record(stretch);
        log.Close();
    }
    struct TCase {
        const char* Tz;
        std::vector<const char*> Args;
        std::vector<std::string> Starts; // of the intervals: with data, without, with
    } cases[] = {
        {"UTC0", {"--counts", "60"}, {"2026-06-15T08:00:00.000+00:00", "2026-06-15T09:00:00.000+00:00", "2026-06-15T10:00:00.000+00:00"}},
        {"IST-5:30", {"--counts", "60"}, {"2026-06-15T14:00:00.000+05:30", "2026-06-15T15:00:00.000+05:30", "2026-06-15T16:00:00.000+05:30"}},
        {"CST-8", {"--counts", "60"}, {"2026-06-15T16:00:00.000+08:00", "2026-06-15T17:00:00.000+08:00", "2026-06-15T18:00:00.000+08:00"}},
        {"IST-5:30", {"--counts", "60", "--utc"}, {"2026-06-15T08:00:00.000Z", "2026-06-15T09:00:00.000Z", "2026-06-15T10:00:00.000Z"}},
        {"CST-8", {"--counts", "1440"}, {"2026-06-15T00:00:00.000+08:00"}},
    };
    const char* const before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    for (const TCase& c : cases) {
        setenv("TZ", c.Tz, 1);
        std::vector<std::string> args{"vehicles"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        args.push_back((dir / "r.Zip").string());
        const TProcessResult r = RunQmxtool(args);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        const std::vector<std::string> lines = Lines(r.Out);
        ASSERT_EQ(lines.size(), c.Starts.size() + 1) << c.Tz << "\n" << r.Out;
        EXPECT_EQ(lines[0], "interval_start,detected,device,both,data_s");
        for (size_t i = 0; i < c.Starts.size(); ++i) {
            const std::string& line = lines[i + 1];
            EXPECT_EQ(line.substr(0, line.find(',')), c.Starts[i]) << c.Tz;
            const std::string counts = line.substr(line.find(',') + 1, line.rfind(',') - line.find(',') - 1);
            const double seconds = std::stod(line.substr(line.rfind(',') + 1));
            if (c.Starts.size() == 3 && i == 1) {
                EXPECT_EQ(counts, ",,") << "no data is not no traffic: " << line;
                EXPECT_EQ(seconds, 0) << line;
            } else {
                EXPECT_EQ(counts, c.Starts.size() == 3 ? "1,0,0" : "2,0,0") << line;
                // 600 writes 33 ms apart: from the first record's time to the last's.
                EXPECT_NEAR(seconds, c.Starts.size() == 3 ? 19.767 : 2 * 19.767, 0.0005) << line;
            }
        }
    }
    if (before) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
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
        {{"vehicles", "--utc", (dir / "a.000").string()}, 2, "--utc goes with --counts"},
        {{"vehicles", "--road-change", "-1", (dir / "a.000").string()}, 2, "--road-change"},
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
