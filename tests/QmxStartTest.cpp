// qmx started from the command line: a port and a recording without any dialog, an orderly end
// on SIGTERM and SIGHUP that keeps every byte and writes the settings, and wrong arguments.

#include "TestSupport.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The recorder's buffer reaches the segment file within a second of the bytes' arrival.
bool SegmentReaches(const fs::path& Segment, size_t Size) {
    return WaitUntil(
        [&] {
            std::error_code error;
            return fs::file_size(Segment, error) == Size;
        },
        30000);
}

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
        ASSERT_TRUE(SegmentReaches(dir / "run.000", sent.size())) << qmx.Err();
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

// True once the process catches Signal and its main thread has waited in poll() for a while:
// the event loop of its first dialog (or of the window) is running.
bool WaitingInItsEventLoop(int Pid, int Signal) {
    const std::string status = ReadFileBytes("/proc/" + std::to_string(Pid) + "/status");
    const size_t at = status.find("SigCgt:");
    if (at == std::string::npos) return false;
    const unsigned long long caught = std::stoull(status.substr(at + 7), nullptr, 16);
    if (!(caught & (1ull << (Signal - 1)))) return false;
    for (int i = 0; i < 100; ++i) {
        if (ReadFileBytes("/proc/" + std::to_string(Pid) + "/wchan").find("poll") == std::string::npos) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Unattended: a port missing at start is waited for as a lost device is (no dialog, told on
// standard error once), and the recording begins when the port appears: nothing from before.
TEST(QmxStart, MissingPortIsWaitedForAndRecordedFromWhenItAppears) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TTempDir dir;
    fs::create_symlink(QMX_PATH, dir / "qmx");
    const fs::path port = dir / "ttyUSB7";
    TBackgroundProcess qmx((dir / "qmx").string(),
                           {"--port", port.string(), "--baud", "115200", "--record", (dir / "run").string()});
    ASSERT_TRUE(WaitUntil([&] { return qmx.Err().find("cannot be opened") != std::string::npos; }, 30000))
        << qmx.Err();
    EXPECT_EQ(qmx.Err().find("recording into"), std::string::npos) << qmx.Err();

    TReplugDevice device(port); // plugged in
    ASSERT_TRUE(WaitUntil([&] { return qmx.Err().find("recording into") != std::string::npos; }, 30000))
        << qmx.Err();
    const TBytes sent = RandomBytes(30000, 5);
    device.Pty().Write(sent);
    ASSERT_TRUE(SegmentReaches(dir / "run.000", sent.size())) << qmx.Err();
    qmx.Signal(SIGTERM);
    EXPECT_EQ(qmx.Wait(), 0) << qmx.Err();
    EXPECT_TRUE(RecordedBytes(dir / "run.Zip") == std::string(sent.begin(), sent.end()));
    EXPECT_EQ(RunProcess("/usr/bin/unzip", {"-tq", (dir / "run.Zip").string()}).ExitCode, 0);
    const std::string err = qmx.Err();
    EXPECT_EQ(err.find("cannot be opened"), err.rfind("cannot be opened")) << err; // said once
    EXPECT_NE(err.find("open at 115200 baud"), std::string::npos) << err;
}

// An ending signal while nothing but a wait or a dialog runs: the program ends at once and in
// order, with the settings written.
TEST(QmxStart, EndingSignalDuringTheWaitForAPortOrThePortDialog) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const bool dialog : {false, true}) {
        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(dialog ? "port dialog, " : "waiting for the port, ") + std::to_string(signal));
            TTempDir dir;
            fs::create_symlink(QMX_PATH, dir / "qmx");
            const std::vector<std::string> args =
                dialog ? std::vector<std::string>{}
                       : std::vector<std::string>{"--port", (dir / "absent").string(), "--baud", "9600"};
            TBackgroundProcess qmx((dir / "qmx").string(), args);
            if (dialog)
                ASSERT_TRUE(WaitUntil([&] { return WaitingInItsEventLoop(qmx.ProcessId(), signal); }, 30000));
            else
                ASSERT_TRUE(WaitUntil([&] { return qmx.Err().find("cannot be opened") != std::string::npos; }, 30000))
                    << qmx.Err();
            qmx.Signal(signal);
            EXPECT_EQ(qmx.Wait(), 0) << qmx.Err();
            EXPECT_NE(ReadFileBytes(dir / "qmx.ini").find(dialog ? "BandRate=115200" : "BandRate=9600"), std::string::npos);
        }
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
        {{"--port", "COM3", "--baud", "9600", "--record", (dir / "none" / "run").string()},
         "folder " + (dir / "none").string() + ": No such file or directory"},
        {{"--port", "COM3", "--baud", "9600", "--record", (dir / "old.007.Zip" / "run").string()},
         (dir / "old.007.Zip").string() + " is not a folder"},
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
