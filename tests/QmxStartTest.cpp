// qmx started from the command line: a port and a recording without any dialog, an orderly end
// on SIGTERM and SIGHUP that keeps every byte and writes the settings, and wrong arguments.

#include "TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(QmxStart, EndingSignalKeepsEveryByteAndWritesTheSettings) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TTempDir dir;
        TPty pty;
        fs::create_symlink(QMX_PATH, dir / "qmx"); // its settings file goes beside it, in the temporary folder
        TBackgroundProcess qmx((dir / "qmx").string(), {"--port", pty.SlavePath(), "--baud", "115200", "--record",
                                                         (dir / "run").string()});
        ASSERT_TRUE(WaitUntil([&] { return qmx.Err().find("qmx: recording into") != std::string::npos; }, 30000))
            << qmx.Err();
        const TBytes sent = RandomBytes(40000, 3);
        pty.Write(sent);
        // The buffer reaches the segment file within a second of the bytes' arrival.
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::error_code error;
                return fs::file_size(dir / "run.000", error) == sent.size();
            },
            30000))
            << qmx.Err();
        qmx.Signal(signal);
        EXPECT_EQ(qmx.Wait(), 0) << qmx.Err();
        const auto entries = ZipEntries(dir / "run.Zip");
        ASSERT_EQ(entries.size(), 1u) << qmx.Err();
        EXPECT_TRUE(entries[0].second == std::string(sent.begin(), sent.end()));
        EXPECT_FALSE(fs::exists(dir / "run.000"));
        EXPECT_NE(ReadFileBytes(dir / "qmx.ini").find("BandRate=115200"), std::string::npos);
        EXPECT_EQ(RunProcess("/usr/bin/unzip", {"-tq", (dir / "run.Zip").string()}).ExitCode, 0);
    }
}

TEST(QmxStart, WrongArgumentsAreRefusedWithExit2) {
    TTempDir dir;
    WriteFileBytes(dir / "old.007.Zip", TBytes{1});
    struct TCase {
        std::vector<std::string> Args;
        std::string Says;
    };
    const std::vector<TCase> cases = {
        {{"--port", "COM3"}, "--port and --baud go together"},
        {{"--baud", "9600"}, "--port and --baud go together"},
        {{"--port", "COM3", "--baud", "1234"}, "--baud 1234 is not a rate"},
        {{"--port", "ttyUSB0", "--baud", "9600"}, "--port ttyUSB0 is neither COMn nor a device path"},
        {{"--record", (dir / "x").string()}, "--record needs both"},
        {{"--port", "COM3", "--baud", "9600", "--record", (dir / "old").string()},
         (dir / "old.007.Zip").string() + " already exists"},
        {{"--port"}, "--port needs a value"},
        {{"--colour"}, "unknown argument --colour"},
    };
    for (const TCase& c : cases) {
        const auto r = RunProcess(QMX_PATH, c.Args);
        EXPECT_EQ(r.ExitCode, 2) << c.Says;
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    }
}

} // namespace
