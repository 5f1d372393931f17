// qmxtool capture before and while it records: a target that cannot take the recording is
// refused before the device is opened; the status line on a terminal; losses told while it runs;
// an earlier recording given up only once the device delivers; port numbers of devices that are
// gone.

#include "FileSystemSupport.h"
#include "TestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> CaptureArgs(const std::string& Port, const std::string& Base,
                                     std::vector<std::string> More = {}) {
    std::vector<std::string> args = {"capture", "--port", Port, "--baud", "9600", "--out", Base};
    args.insert(args.end(), More.begin(), More.end());
    return args;
}

// Runs qmxtool as the user nobody; its standard error is returned through Err.
int RunQmxtoolAsNobody(const std::vector<std::string>& Args, const fs::path& ErrFile) {
    return RunAsNobody([&] {
        const int err = ::open(ErrFile.c_str(), O_WRONLY);
        ::dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(QMXTOOL_PATH)};
        for (const std::string& a : Args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(QMXTOOL_PATH, argv.data());
        return 127;
    });
}

// Each target is refused at once: the capture asks for an hour on a device that is there, so
// a capture that started would not end by itself, and its error names the folder, not the device.
TEST(CaptureTarget, RefusedBeforeTheDeviceIsOpened) {
    TTempDir dir;
    TPty pty;
    fs::permissions(dir.Path(), fs::perms(0755));
    fs::create_directory(dir / "ro");
    fs::permissions(dir / "ro", fs::perms(0555));
    const std::vector<std::string> hour = {"--seconds", "3600"};
    struct TCase {
        const char* What;
        std::string Base;
        int Status;
        const char* ErrHas;
    } cases[] = {
        {"a missing folder", (dir / "missing/cap").string(), 1, "No such file or directory"},
        {"a folder, not a file name", (dir / "out/").string(), 2, "names a folder"},
        {"only an extension", (dir / ".Zip").string(), 2, "no name before its extension"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const auto r = RunQmxtool(CaptureArgs(pty.SlavePath(), c.Base, hour));
        EXPECT_EQ(r.ExitCode, c.Status) << r.Err;
        EXPECT_NE(r.Err.find(c.ErrHas), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find("capture: recording"), std::string::npos) << r.Err;
    }

    // Root writes into a read-only folder, so this one runs as an unprivileged user.
    WriteFileBytes(dir / "err", {});
    fs::permissions(dir / "err", fs::perms(0666));
    EXPECT_EQ(RunQmxtoolAsNobody(CaptureArgs(pty.SlavePath(), (dir / "ro/cap").string(), hour), dir / "err"), 1);
    const std::string err = ReadFileBytes(dir / "err");
    EXPECT_NE(err.find("cannot record into " + (dir / "ro/cap").string()), std::string::npos) << err;
    EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
    EXPECT_EQ(err.find("capture: recording"), std::string::npos) << err;
}

TEST(CaptureTarget, AFullSmallFileSystemIsRefused) {
    TTempDir dir;
    TSmallFileSystem small(dir / "small", 128 * 1024);
    if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.Failure();
    small.Fill();
    TPty pty;
    const auto r = RunQmxtool(
        CaptureArgs(pty.SlavePath(), (dir / "small/cap").string(), {"--seconds", "3600", "--segment-size", "4096"}));
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    EXPECT_NE(r.Err.find("0 bytes free, less than one segment (4096 bytes)"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("capture: recording"), std::string::npos) << r.Err;
}

// Reads what has come from the master side of a terminal so far.
std::string Drain(TPty& Terminal) {
    std::string got;
    pollfd p{Terminal.Master(), POLLIN, 0};
    char block[4096];
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = ::read(Terminal.Master(), block, sizeof block);
        if (n <= 0) break;
        got.append(block, static_cast<size_t>(n));
    }
    return got;
}

TEST(CaptureProgress, StatusLineOnATerminal) {
    TTempDir dir;
    TReplugDevice device(dir / "usb-serial");
    TPty terminal;
    std::string command = std::string("exec ") + QMXTOOL_PATH;
    for (const std::string& a : CaptureArgs(device.Path(), (dir / "cap").string()))
        command += " '" + a + "'";
    TBackgroundProcess capture("/bin/sh", {"-c", command + " 2>" + terminal.SlavePath()});
    std::string screen;
    ASSERT_TRUE(WaitUntil([&] { return (screen += Drain(terminal)).find("connected") != std::string::npos; }))
        << screen;
    device.Pty().Write(RandomBytes(5000, 3));
    // The line is redrawn in place with the bytes received.
    ASSERT_TRUE(WaitUntil([&] { return (screen += Drain(terminal)).find("5000 bytes") != std::string::npos; }))
        << screen;
    const size_t at = screen.find("5000 bytes");
    const size_t lineStart = screen.rfind("\r\033[K", at);
    ASSERT_NE(lineStart, std::string::npos) << screen;
    const std::string line = screen.substr(lineStart + 4, screen.find('\r', at) - lineStart - 4);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    for (const char* field : {"0:00:", "B/s", "cap.Zip", "0 packed", "connected"})
        EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
    EXPECT_LE(line.size(), 79u) << line;

    // The device going away is a line of its own, and the status says so.
    device.Unplug();
    // The status line and the line of its own may reach the terminal in either order.
    ASSERT_TRUE(WaitUntil([&] {
        screen += Drain(terminal);
        return screen.find("away, reopening") != std::string::npos && screen.find(" went away at ") != std::string::npos;
    })) << screen;
    // While the device is away nothing arrives: the rate says so, whatever came before.
    const size_t away = screen.rfind("away, reopening");
    const std::string awayLine = screen.substr(screen.rfind("\r\033[K", away) + 4, away - screen.rfind("\r\033[K", away) - 4);
    EXPECT_NE(awayLine.find("  0 B/s  "), std::string::npos) << awayLine;
    capture.Signal(SIGINT);
    capture.Wait();
    EXPECT_NE(capture.Out().find("received 5000 bytes"), std::string::npos) << capture.Out();
}

// Off a terminal, -q leaves the status out and events stay.
TEST(CaptureProgress, QuietAndOffATerminal) {
    TTempDir dir;
    TReplugDevice device(dir / "usb-serial");
    TBackgroundProcess capture(QMXTOOL_PATH, CaptureArgs(device.Path(), (dir / "cap").string(), {"-q"}));
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("recording") != std::string::npos; })) << capture.Err();
    device.Pty().Write(RandomBytes(100, 4));
    device.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find(" went away at ") != std::string::npos; }))
        << capture.Err();
    capture.Signal(SIGINT);
    capture.Wait();
    EXPECT_EQ(capture.Err().find(" bytes  "), std::string::npos) << capture.Err();
}

// The folder fills up while capture runs: the loss is told at once, not only in the summary.
TEST(CaptureProgress, LossIsToldWhileCaptureRuns) {
    TTempDir dir;
    TSmallFileSystem small(dir / "small", 96 * 1024);
    if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.Failure();
    TPty device;
    TBackgroundProcess capture(QMXTOOL_PATH, CaptureArgs(device.SlavePath(), (dir / "small/cap").string(),
                                                         {"--segment-size", "65536", "--buffer-size", "4096"}));
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("recording") != std::string::npos; })) << capture.Err();
    device.Write(RandomBytes(300000, 5));
    // capture has no end of its own here: what is seen now was written while it runs.
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find(" lost so far: ") != std::string::npos; }, 30000))
        << capture.Err();
    EXPECT_NE(capture.Err().find("No space left on device"), std::string::npos) << capture.Err();
    capture.Signal(SIGINT);
    EXPECT_EQ(capture.Wait(), 1) << capture.Err();
}

struct TEarlier {
    TTempDir Dir;
    std::vector<std::string> Files = {"cap.Zip", "cap.003.Zip", "cap.250.Zip", "cap.007", "cap.007.time",
                                      "cap.012.unpacked"};
    TEarlier() {
        for (const auto& f : Files)
            WriteFileBytes(Dir / f, Ascii("earlier " + f));
        WriteFileBytes(Dir / "capture.Zip", Ascii("another recording"));
    }
    bool AllThere() const {
        for (const auto& f : Files)
            if (ReadFileBytes(Dir / f) != "earlier " + f) return false;
        return true;
    }
};

TEST(CaptureOverwrite, NothingIsRemovedUntilTheDeviceDelivers) {
    TEarlier earlier;
    const std::string base = (earlier.Dir / "cap").string();
    const auto noDevice = RunQmxtool(CaptureArgs("/dev/qmx-none", base, {"--overwrite"}));
    EXPECT_EQ(noDevice.ExitCode, 1) << noDevice.Err;
    EXPECT_TRUE(earlier.AllThere()) << "a mistyped port lost the earlier recording";

    TPty device;
    TBackgroundProcess capture(QMXTOOL_PATH, CaptureArgs(device.SlavePath(), base, {"--overwrite", "--bytes", "3"}));
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("recording") != std::string::npos; })) << capture.Err();
    EXPECT_TRUE(earlier.AllThere()) << "open, but nothing arrived yet";
    device.Write(Frame3(300));
    EXPECT_EQ(capture.Wait(), 0) << capture.Err();
    // Every piece of the earlier recording is gone and named; the new one is whole.
    for (const auto& f : earlier.Files) {
        EXPECT_NE(capture.Err().find("removed " + (earlier.Dir / f).string()), std::string::npos) << f;
        if (f != "cap.Zip") {
            EXPECT_FALSE(fs::exists(earlier.Dir / f)) << f;
        }
    }
    const TBytes sent = Frame3(300);
    EXPECT_EQ(RecordedBytes(earlier.Dir / "cap.Zip"), std::string(sent.begin(), sent.end()));
    EXPECT_EQ(ReadFileBytes(earlier.Dir / "capture.Zip"), "another recording");
}

TEST(CapturePorts, ANumberWhoseDeviceIsGoneIsNotOpened) {
    // The tool reads the port map from the settings beside it.
    TTempDir dir;
    fs::copy_file(QMXTOOL_PATH, dir / "qmxtool");
    WriteFileBytes(dir / "qmx.ini", Ascii("[Ports]\nCOM3=/dev/pts/99999\n"));
    const auto r = RunProcess((dir / "qmxtool").string(), CaptureArgs("COM3", (dir / "cap").string()));
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    EXPECT_NE(r.Err.find("COM3 is /dev/pts/99999, which no longer exists"), std::string::npos) << r.Err;
}

} // namespace

namespace {

// decode's progress goes to a terminal only, and -q leaves it out there too.
TEST(DecodeProgress, OnATerminalOnly) {
    TTempDir dir;
    WriteFileBytes(dir / "run.000", FrameRun(100000, 500, 50));
    auto decode = [&](const std::string& Options, bool Terminal) {
        TPty terminal;
        const std::string err = Terminal ? terminal.SlavePath() : (dir / "err").string();
        TBackgroundProcess run("/bin/sh", {"-c", "exec " + std::string(QMXTOOL_PATH) + " decode " + Options + " -o " +
                                                     (dir / "out.txt").string() + " " + (dir / "run.000").string() +
                                                     " 2>" + err});
        EXPECT_EQ(run.Wait(), 0);
        return Terminal ? Drain(terminal) : ReadFileBytes(dir / "err");
    };
    const std::string shown = decode("", true);
    EXPECT_NE(shown.find("\r\033[Kdecoding 1 piece as one stream, "), std::string::npos)
        << shown;
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << "the line is cleared at the end";
    EXPECT_EQ(decode("-q", true), "");
    EXPECT_EQ(decode("", false), "");
}

} // namespace
