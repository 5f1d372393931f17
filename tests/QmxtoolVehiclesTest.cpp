// qmxtool vehicles on raw recordings: the CSV, a vehicle running on from one file into the next,
// standard input, the counts, and the exit statuses.

#include "TestSupport.h"

#include <gtest/gtest.h>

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
