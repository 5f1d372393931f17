// qmx started from the command line: a port and a recording without any dialog, an orderly end
// on SIGTERM and SIGHUP that keeps every byte and writes the settings, and wrong arguments.

#include "FileSystemSupport.h"
#include "KillSupport.h"
#include "TestSupport.h"

#include "files/record/RecordingLock.h"
#include "files/timeline/Recording.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <random>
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
        ASSERT_TRUE(WaitUntil([&] { return qmx.Err().find("recording into") != std::string::npos; }, 30000))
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

// The signal comes the moment the last bytes have been read from the port, before any tick
// could have recorded them: they are recorded all the same, and standard error says where.
TEST(QmxStart, EndingSignalRightAfterTheLastBytesLosesNone) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TTempDir dir;
        TPty pty;
        fs::create_symlink(QMX_PATH, dir / "qmx");
        TBackgroundProcess qmx((dir / "qmx").string(), {"--port", pty.SlavePath(), "--baud", "921600", "--record",
                                                         (dir / "run").string()});
        ASSERT_TRUE(WaitUntil([&] { return qmx.Err().find("recording into") != std::string::npos; }, 30000))
            << qmx.Err();
        const TBytes sent = RandomBytes(60000, 11 + signal);
        const int64_t before = qmx.BytesRead();
        pty.Write(sent);
        ASSERT_TRUE(WaitUntil([&] { return qmx.BytesRead() >= before + static_cast<int64_t>(sent.size()); }, 30000));
        qmx.Signal(signal);
        EXPECT_EQ(qmx.Wait(), 0) << qmx.Err();
        EXPECT_TRUE(RecordedBytes(dir / "run.Zip") == std::string(sent.begin(), sent.end())) << qmx.Err();
        const std::string says = "60000 bytes received, 60000 recorded into " + (dir / "run.Zip").string() + ", 0 lost";
        EXPECT_NE(qmx.Err().find(says), std::string::npos) << qmx.Err();
    }
}

// The disk fills up while the window records: the loss is told on standard error while it
// happens, the exit status says so, and the hole is a gap in the recording, not a join.
TEST(QmxStart, FullDiskIsToldAndTheHoleIsAGap) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TTempDir dir;
    TSmallFileSystem disk(dir / "disk", 40l << 20); // room for the first segment at the start
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system: " << disk.Failure();
    TPty pty;
    fs::create_symlink(QMX_PATH, dir / "qmx");
    TBackgroundProcess qmx((dir / "qmx").string(), {"--port", pty.SlavePath(), "--baud", "115200", "--record",
                                                     (dir / "disk" / "run").string()});
    ASSERT_TRUE(WaitUntil([&] { return qmx.Err().find("recording into") != std::string::npos; }, 30000))
        << qmx.Err();
    const TBytes before = RandomBytes(8192, 21), lost = RandomBytes(30000, 22), after = RandomBytes(10000, 23);
    pty.Write(before);
    ASSERT_TRUE(SegmentReaches(dir / "disk" / "run.000", before.size())) << qmx.Err();
    disk.Fill();
    pty.Write(lost);
    ASSERT_TRUE(WaitUntil([&] { return qmx.Err().find("记录数据丢失") != std::string::npos; }, 30000)) << qmx.Err();
    fs::remove(dir / "disk" / "filler");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the loss was told before the disk came back
    pty.Write(after);
    ASSERT_TRUE(SegmentReaches(dir / "disk" / "run.000", before.size() + after.size())) << qmx.Err();
    qmx.Signal(SIGTERM);
    EXPECT_EQ(qmx.Wait(), 1) << qmx.Err();
    EXPECT_NE(qmx.Err().find("30000 bytes could not be recorded (1 holes"), std::string::npos) << qmx.Err();
    EXPECT_NE(qmx.Err().find("48192 bytes received, 18192 recorded"), std::string::npos) << qmx.Err();
    std::string expected(before.begin(), before.end());
    expected.append(after.begin(), after.end());
    EXPECT_TRUE(RecordedBytes(dir / "disk" / "run.Zip") == expected);
    TRecording recording;
    ASSERT_TRUE(recording.OpenRecording((dir / "disk" / "run.Zip").string())) << recording.ErrorText();
    ASSERT_EQ(recording.Pieces().size(), 1u);
    const auto breaks = recording.Pieces()[0].Times.Breaks();
    ASSERT_EQ(breaks.size(), 1u);
    EXPECT_EQ(breaks[0].After.Offset, before.size());
    EXPECT_EQ(recording.Pieces()[0].Holes, (std::vector<THole>{{before.size(), lost.size()}}));
}

// kill -9 of the window recording at random moments: what was recorded is an exact prefix of
// what was sent, at most about a second of it is lost, and no time index point lies beyond the
// bytes of its segment.
TEST(QmxStart, KillAtRandomMomentsLeavesAnExactPrefix) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::mt19937 random(2027);
    size_t mostLost = 0;
    for (int run = 0; run < KillRuns(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        TTempDir dir;
        TPty pty;
        fs::create_symlink(QMX_PATH, dir / "qmx");
        TBackgroundProcess qmx((dir / "qmx").string(), {"--port", pty.SlavePath(), "--baud", "115200", "--record",
                                                         (dir / "k").string()});
        ASSERT_TRUE(WaitUntil([&] { return qmx.Err().find("recording into") != std::string::npos; }, 30000))
            << qmx.Err();
        const TBytes stream = RandomBytes(200000, 300 + static_cast<unsigned>(run));
        const auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500 + random() % 2500);
        size_t sent = 0;
        while (std::chrono::steady_clock::now() < killAt && sent + 1150 <= stream.size()) {
            pty.Write(TBytes(stream.begin() + static_cast<long>(sent), stream.begin() + static_cast<long>(sent + 1150)));
            sent += 1150; // 11.5 kB/s, as 115,200 baud
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        qmx.Signal(SIGKILL);
        qmx.Wait();
        const std::string recorded = RecordedPrefix(dir.Path(), "k");
        ASSERT_LE(recorded.size(), sent);
        EXPECT_TRUE(recorded == std::string(stream.begin(), stream.begin() + static_cast<long>(recorded.size())));
        EXPECT_LE(sent - recorded.size(), 11500u + 1150u) << "lost more than a second";
        mostLost = std::max(mostLost, sent - recorded.size());
        for (const fs::directory_entry& e : fs::directory_iterator(dir.Path())) {
            const fs::path side = e.path();
            if (side.extension() != ".time") continue;
            const fs::path segment = side.parent_path() / side.stem();
            if (!fs::exists(segment)) continue;
            EXPECT_LT(LastSidePoint(side), static_cast<int64_t>(fs::file_size(segment))) << side;
        }
    }
    std::printf("%d kills: at most %zu bytes lost (%.2f s at 115,200 baud)\n", KillRuns(), mostLost,
                static_cast<double>(mostLost) / 11520.0);
}

// The name is held from the start: while the window waits for its port, a second recorder of
// the same name is refused with the window's process id.
TEST(QmxStart, NameIsLockedWhileThePortIsAwaited) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TTempDir dir;
    fs::create_symlink(QMX_PATH, dir / "qmx");
    TBackgroundProcess qmx((dir / "qmx").string(), {"--port", (dir / "ttyUSB9").string(), "--baud", "115200",
                                                     "--record", (dir / "run").string()});
    ASSERT_TRUE(WaitUntil([&] { return qmx.Err().find("cannot be opened") != std::string::npos; }, 30000))
        << qmx.Err();
    TRecordingLock second;
    std::string error;
    EXPECT_FALSE(second.Acquire((dir / "run").string(), error));
    EXPECT_NE(error.find("is being recorded by process " + std::to_string(qmx.ProcessId())), std::string::npos)
        << error;
    const auto refused = RunProcess(QMX_PATH, {"--port", "COM3", "--baud", "9600", "--record", (dir / "run").string()});
    EXPECT_EQ(refused.ExitCode, 1) << refused.Err;
    EXPECT_NE(refused.Err.find("is being recorded by process"), std::string::npos) << refused.Err;
    qmx.Signal(SIGTERM);
    EXPECT_EQ(qmx.Wait(), 0) << qmx.Err();
    EXPECT_NE(qmx.Err().find("nothing was recorded"), std::string::npos) << qmx.Err();
    EXPECT_TRUE(second.Acquire((dir / "run").string(), error)) << error; // let go at the end
}

// Killed in its first segment, the window's recorder goes on with --resume: the bytes recorded
// before the kill stay, the new ones follow in the next segment.
TEST(QmxStart, ResumeAfterAKillKeepsEveryRecordedByte) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TTempDir dir;
    TPty pty;
    fs::create_symlink(QMX_PATH, dir / "qmx");
    const std::vector<std::string> args = {"--port", pty.SlavePath(), "--baud", "115200", "--record",
                                           (dir / "run").string()};
    const TBytes before = RandomBytes(20000, 41), after = RandomBytes(15000, 42);
    {
        TBackgroundProcess first((dir / "qmx").string(), args);
        ASSERT_TRUE(WaitUntil([&] { return first.Err().find("recording into") != std::string::npos; }, 30000))
            << first.Err();
        pty.Write(before);
        ASSERT_TRUE(SegmentReaches(dir / "run.000", before.size())) << first.Err();
        first.Signal(SIGKILL);
        first.Wait();
    }
    EXPECT_EQ(RunProcess(QMX_PATH, args).ExitCode, 2); // without --resume: refused
    std::vector<std::string> resume = args;
    resume.push_back("--resume");
    TBackgroundProcess second((dir / "qmx").string(), resume);
    ASSERT_TRUE(WaitUntil([&] { return second.Err().find("recording into") != std::string::npos; }, 30000))
        << second.Err();
    pty.Write(after);
    ASSERT_TRUE(SegmentReaches(dir / "run.001", after.size())) << second.Err();
    second.Signal(SIGTERM);
    EXPECT_EQ(second.Wait(), 0) << second.Err();
    EXPECT_TRUE(ReadFileBytes(dir / "run.000") == std::string(before.begin(), before.end()));
    const auto entries = ZipEntries(dir / "run.Zip");
    ASSERT_EQ(entries.size(), 1u) << second.Err();
    EXPECT_EQ(entries[0].first, "run.001");
    EXPECT_TRUE(entries[0].second == std::string(after.begin(), after.end()));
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
