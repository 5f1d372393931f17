// qmxtool decode run as a process on small recordings.

#include "TestSupport.h"

#include "common/Cp936.h"

#include <gtest/gtest.h>

namespace {

class QmxtoolDecode : public testing::Test {
protected:
    void SetUp() override {
        // Two samples, a vehicle record, a sample beyond 30000 cm and a frame with a bad check.
        WriteFileBytes(First, Concat({Frame3(1000), Frame3(250, 2), Ascii("#CARTF4,12,0x1A2B,3,4\r\n"),
                                      Frame3(31000), FlipBit(Frame3(77), 1, 0), Frame3(5)}));
        // Starts with the last two bytes of a frame that began in the first file.
        WriteFileBytes(Second, Concat({Hex("07 E8"), Frame3(42, 1)}));
    }

    TTempDir Dir;
    std::string First = (Dir / "run.000").string();
    std::string Second = (Dir / "run.001").string();
};

TEST_F(QmxtoolDecode, RecordsListsEveryFieldTabSeparated) {
    const auto r = RunQmxtool({"decode", "--records", First, Second});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "7\t0\t1000\t0\t0\t0\n"
                     "7\t2\t250\t0\t0\t0\n"
                     "244\t0\t12\t4\t3\t6699\n"
                     "7\t0\t5\t0\t0\t0\n"
                     "7\t1\t42\t0\t0\t0\n");
}

TEST_F(QmxtoolDecode, MaxDistanceKeepsFartherSamples) {
    const auto r = RunQmxtool({"decode", "--records", "--max-distance", "31000", First});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("7\t0\t31000\t0\t0\t0\n"), std::string::npos);
}

TEST_F(QmxtoolDecode, ExportFormatToOutputFile) {
    const std::string out = (Dir / "out.txt").string();
    const auto r = RunQmxtool({"decode", "-o", out, First, Second});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    const std::string bytes = ReadFileBytes(out);
    EXPECT_TRUE(bytes.ends_with(Utf8ToCp936("共 5 条数据\r\n") + "1000\r\n250\r\n12\r\n5\r\n42\r\n"))
        << bytes;
    EXPECT_TRUE(bytes.starts_with("\r\n\r\n"));
}

TEST_F(QmxtoolDecode, ExportFormatToStandardOutput) {
    const auto r = RunQmxtool({"decode", Second});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_TRUE(r.Out.ends_with(Utf8ToCp936("共 1 条数据\r\n") + "42\r\n"));
}

TEST_F(QmxtoolDecode, MissingFileWritesNothing) {
    const std::string out = (Dir / "out.txt").string();
    const std::string missing = (Dir / "missing.000").string();
    const auto r = RunQmxtool({"decode", "-o", out, First, missing});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find(missing), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("No such file"), std::string::npos) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(QmxtoolDecode, UnreadableFileIsNamed) {
    const auto r = RunQmxtool({"decode", Dir.Path().string()});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find(Dir.Path().string()), std::string::npos) << r.Err;
}

TEST_F(QmxtoolDecode, UnwritableOutputIsReported) {
    const auto r = RunQmxtool({"decode", "-o", "/dev/full", First});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("/dev/full"), std::string::npos) << r.Err;
}

TEST(QmxtoolUsage, BadUsageExitsWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"decode"},
        {"decode", "--bogus", "x"},
        {"decode", "--max-distance", "far", "x"},
        {"decode", "x", "-o"},
    };
    for (const auto& args : cases) {
        const auto r = RunQmxtool(args);
        EXPECT_EQ(r.ExitCode, 2) << testing::PrintToString(args);
        EXPECT_NE(r.Err.find("usage:"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "");
    }
}

TEST(QmxtoolUsage, HelpExplainsTheCommands) {
    const auto top = RunQmxtool({"--help"});
    EXPECT_EQ(top.ExitCode, 0);
    EXPECT_NE(top.Out.find("decode"), std::string::npos);
    const auto decode = RunQmxtool({"decode", "--help"});
    EXPECT_EQ(decode.ExitCode, 0);
    EXPECT_NE(decode.Out.find("--max-distance"), std::string::npos);
    EXPECT_NE(decode.Out.find("--records"), std::string::npos);
}

} // namespace
