// qmxtool vehicles on raw recordings: the CSV, a vehicle running on from one file into the next,
// standard input, the counts, and the exit statuses.

#include "TestSupport.h"

#include "files/record/LogFile.h"

#include <gtest/gtest.h>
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

const char* const kHeader = "start,end,duration_ms,source,code,number,lowest_cm,height_cm,road_cm\n";

TEST(QmxtoolVehiclesTest, ListsVehiclesWithTheirSource) {
    TTempDir dir;
    WriteFileBytes(dir / "a.000", Traffic());
    const TProcessResult r = RunQmxtool({"vehicles", (dir / "a.000").string()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,,both,F0,17,350,250,600\n,,,detected,,,450,150,600\n");
}

TEST(QmxtoolVehiclesTest, OptionsChangeTheDetection) {
    TTempDir dir;
    WriteFileBytes(dir / "a.000", Traffic());
    const std::string file = (dir / "a.000").string();
    // 160 cm: the second vehicle is below the threshold; the road set by hand is the height's base.
    TProcessResult r = RunQmxtool({"vehicles", "--threshold", "160", "--road", "610", file});
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,,both,F0,17,350,260,610\n") << r.Err;
    // No readings of laser 2 at all: the sensor's record alone.
    r = RunQmxtool({"vehicles", "--laser", "2", file});
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,,device,F0,17,,,\n") << r.Err;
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
    EXPECT_EQ(r.Out, std::string(kHeader) + ",,,both,F0,17,350,250,600\n,,,detected,,,450,150,600\n") << r.Err;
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
