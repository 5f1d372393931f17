// Every qmxtool command and where its output goes: a full device, a pipe whose reader is gone,
// a missing input file and standard input as "-". A report that cannot be written fails the
// command; a closed pipe ends it without a word.

#include "TestSupport.h"

#include <atomic>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Where the command's standard output goes: a plain file, /dev/full, where each write fails for
// lack of space, or a pipe without a reader, where a write raises SIGPIPE or, with that signal
// ignored, fails with EPIPE.
enum class TOut { File, Full, ClosedPipe };

// One run of qmxtool and what it must give. The tables fill the fields by position, so their order
// matters; Input comes last so that rows may leave it out.
struct TRow {
    const char* What;
    std::vector<std::string> Args;
    TOut Out;
    int Status;             // expected exit status; 0 with ClosedPipe: "1 or ended by SIGPIPE"
    const char* ErrHas;     // a text standard error holds ("" for none expected)
    // Reading /dev/null gives end of file at once, so a command never waits for a terminal.
    std::string Input = "/dev/null";
};

// Runs qmxtool in a forked child with its three standard streams redirected, waits for it and
// reads the files back. outPath is created only for TOut::File, so Out tells something only then.
// There is no time limit: a command that does not end by itself blocks the test.
TProcessResult RunWithOutput(const std::vector<std::string>& Args, TOut Out, const std::string& Input) {
    TTempDir dir;
    const std::string outPath = (dir / "out").string(), errPath = (dir / "err").string();
    // -1 stands for no pipe; the parent checks it before closing the write end.
    int pipeEnds[2] = {-1, -1};
    if (Out == TOut::ClosedPipe) {
        // The read end must be closed before the fork. Otherwise the child would inherit a copy,
        // the pipe would still have a reader, and writes would succeed.
        if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
        ::close(pipeEnds[0]); // the reader is gone before the command starts
    }
    const pid_t child = ::fork();
    // The child leaves this branch only through execv or _exit. _exit runs no exit handlers and
    // flushes none of the buffers copied from the test process.
    if (child == 0) {
        // An ignored signal stays ignored across exec, so without this the test process's own
        // setting could reach the command.
        std::signal(SIGPIPE, SIG_DFL); // as a shell starts a command
        const int in = ::open(Input.c_str(), O_RDONLY);
        const int out = Out == TOut::ClosedPipe ? pipeEnds[1]
                        : Out == TOut::Full     ? ::open("/dev/full", O_WRONLY)
                                                : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // execv takes pointers to non-const char but does not change the texts. They belong to
        // Args, which lives until the exec.
        std::vector<char*> argv{const_cast<char*>(QMXTOOL_PATH)};
        for (const std::string& a : Args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(QMXTOOL_PATH, argv.data());
        ::_exit(127);
    }
    // The child has its own copy of the write end; without this each closed-pipe run would leave a
    // descriptor open in the test process.
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    TProcessResult result;
    // A death by signal is told as a shell tells it: SIGPIPE is 13 on Linux, which gives 141. A
    // status of 127 can mean that execv failed.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.Out = ReadFileBytes(outPath);
    result.Err = ReadFileBytes(errPath);
    return result;
}

// Runs the rows in order. The checks are EXPECTs, so a failing row does not keep the later ones
// from running, and the trace names the row.
void RunTable(const std::vector<TRow>& Rows) {
    for (const TRow& row : Rows) {
        SCOPED_TRACE(row.What);
        const TProcessResult r = RunWithOutput(row.Args, row.Out, row.Input);
        if (row.Out == TOut::ClosedPipe) {
            // Both ends are allowed: the signal kills the command, or the command sees the failed
            // write and exits with 1. Row.Status is not looked at here.
            EXPECT_TRUE(r.ExitCode == 1 || r.ExitCode == 128 + SIGPIPE) << r.ExitCode << " " << r.Err;
            EXPECT_EQ(r.Err.find("cannot write"), std::string::npos) << r.Err;
        } else {
            EXPECT_EQ(r.ExitCode, row.Status) << r.Err;
        }
        EXPECT_NE(r.Err.find(row.ErrHas), std::string::npos) << r.Err;
    }
}

// One wording for this failure in every command.
constexpr const char* kFull = "standard output: cannot write: No space left on device";

// These commands need no recording or device, so they run without the fixture.
TEST(QmxtoolOutput, General) {
    RunTable({
        {"version to a full device", {"--version"}, TOut::Full, 1, kFull},
        {"help to a full device", {"--help"}, TOut::Full, 1, kFull},
        {"help of a command to a full device", {"help", "ports"}, TOut::Full, 1, kFull},
        {"help of help", {"help", "--help"}, TOut::File, 0, ""},
        {"version to a closed pipe", {"--version"}, TOut::ClosedPipe, 0, ""},
    });
}

class QmxtoolOutputFiles : public testing::Test {
protected:
    void SetUp() override {
        // Three frames of 3 bytes each, 9 bytes in all, are enough for each command to have
        // something to read.
        WriteFileBytes(Recording, Concat({Frame3(100), Frame3(200), Frame3(300)}));
    }
    TTempDir Dir;
    std::string Recording = (Dir / "run.000").string();
    // Never created; the rows look for its file name in the error text.
    std::string Missing = (Dir / "missing.000").string();
};

// In the "-" row the recording arrives through Input, not as an argument.
TEST_F(QmxtoolOutputFiles, Decode) {
    RunTable({
        {"to a full device", {"decode", Recording}, TOut::Full, 1, kFull},
        {"to a closed pipe", {"decode", "--records", Recording}, TOut::ClosedPipe, 0, ""},
        {"a missing file", {"decode", Missing}, TOut::File, 1, "missing.000"},
        {"standard input", {"decode", "--records", "-"}, TOut::File, 0, "", Recording},
        {"scanner frames to a full device", {"decode", "--scanner", Recording}, TOut::Full, 1, "No space left"},
        {"scanner frames of a missing file", {"decode", "--scanner", Missing}, TOut::File, 1, "missing.000"},
    });
}

// The picture goes to the file after -o, so standard output carries only the summary. In the last
// row /dev/full is a device and not a folder, so no file can be created below it.
TEST_F(QmxtoolOutputFiles, Render) {
    const std::string picture = (Dir / "p.png").string();
    RunTable({
        {"summary to a full device", {"render", "--mode", "160", Recording, "-o", picture}, TOut::Full, 1, kFull},
        {"summary to a closed pipe", {"render", "--mode", "160", Recording, "-o", picture}, TOut::ClosedPipe, 0, ""},
        {"a missing file", {"render", "--mode", "160", Missing, "-o", picture}, TOut::File, 1, "missing.000"},
        {"standard input", {"render", "--mode", "160", "-", "-o", picture}, TOut::File, 0, "", Recording},
        {"a picture that cannot be written", {"render", "--mode", "160", Recording, "-o", "/dev/full/p.png"},
         TOut::File, 1, "/dev/full/p.png"},
    });
}

TEST_F(QmxtoolOutputFiles, Vehicles) {
    RunTable({
        {"to a full device", {"vehicles", Recording}, TOut::Full, 1, "No space left on device"},
        {"to a closed pipe", {"vehicles", Recording}, TOut::ClosedPipe, 0, ""},
        {"a missing file", {"vehicles", Missing}, TOut::File, 1, "missing.000"},
        {"standard input", {"vehicles", "-"}, TOut::File, 0, "", Recording},
    });
}

// An argument that is not a byte ends with status 2, while a failed write ends with 1.
TEST(QmxtoolOutput, Explain) {
    TTempDir dir;
    RunTable({
        {"to a full device", {"explain", "70", "07", "E8"}, TOut::Full, 1, kFull},
        {"to a closed pipe", {"explain", "70", "07", "E8"}, TOut::ClosedPipe, 0, ""},
        // explain reads no file: its bytes are its arguments.
        {"a file name is no byte", {"explain", (dir / "missing").string()}, TOut::File, 2, "is not a byte"},
    });
}

TEST(QmxtoolOutput, Ports) {
    TTempDir dir;
    TPty usb;
    fs::create_directory(dir / "dev");
    // The listing is pointed at this folder, so the result does not depend on the ports of the
    // machine. The settings file and the by-id folder named below do not exist.
    fs::create_symlink(usb.SlavePath(), dir / "dev/ttyUSB0");
    const std::vector<std::string> ports = {"ports",     "--settings", (dir / "missing.ini").string(),
                                            "--devices", (dir / "dev").string(), "--by-id",
                                            (dir / "none").string()};
    RunTable({
        {"to a full device", ports, TOut::Full, 1, kFull},
        {"to a closed pipe", ports, TOut::ClosedPipe, 0, ""},
        {"a missing settings file lists the devices", ports, TOut::File, 0, ""},
    });
}

// A simulated sensor answers the settings request that send makes.
TEST(QmxtoolOutput, Send) {
    TTempDir dir;
    const std::string link = (dir / "sensor").string();
    TBackgroundProcess sensor(QMXTOOL_PATH, {"simulate", "--link", link});
    // The rows open the link, so the simulator must have made it first.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(link); })) << sensor.Err();
    const std::vector<std::string> send = {"send", "--port", link, "--baud", "115200", "#RS"};
    // The last row's error text points into a temporary path, which lives until RunTable returns
    // because the table is written inside the call. Moved into a variable, the table would hold a
    // dangling pointer.
    RunTable({
        {"the settings report to a full device", send, TOut::Full, 1, kFull},
        {"to a closed pipe", send, TOut::ClosedPipe, 0, ""},
        {"a device that is missing", {"send", "--port", (dir / "none").string(), "--baud", "115200", "#RS"},
         TOut::File, 1, (dir / "none").c_str()},
    });
}

// The table rows rely on simulate ending by itself when it cannot report its path or open the
// replay, since RunWithOutput waits without limit.
TEST_F(QmxtoolOutputFiles, Simulate) {
    const std::string link = (Dir / "sensor").string();
    RunTable({
        {"its terminal's path to a full device", {"simulate", "--link", link}, TOut::Full, 1, kFull},
        {"to a closed pipe", {"simulate", "--link", link}, TOut::ClosedPipe, 0, ""},
        {"a missing replay", {"simulate", "--replay", Missing, "--link", link}, TOut::File, 1, "missing.000"},
    });
    // A replay from standard input sends its bytes.
    const std::string input = (Dir / "replay").string();
    WriteFileBytes(input, Frame3(4242));
    // exec replaces the shell with qmxtool, so the SIGTERM below reaches the simulator itself and
    // Wait gives its exit status.
    TBackgroundProcess sensor("/bin/sh", {"-c", "exec " + std::string(QMXTOOL_PATH) + " simulate --replay - --link " + link +
                                                     " < " + input});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(link); })) << sensor.Err();
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    std::string got;
    // The three bytes may arrive in several reads, so they are gathered across polls; a read that
    // gives nothing is tried again.
    ASSERT_TRUE(WaitUntil([&] {
        char block[16];
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n > 0) got.append(block, static_cast<size_t>(n));
        return got.size() >= 3;
    })) << sensor.Err();
    ::close(fd);
    const TBytes sent = Frame3(4242);
    EXPECT_TRUE(got == std::string(sent.begin(), sent.end()));
    sensor.Signal(SIGTERM);
    EXPECT_EQ(sensor.Wait(), 0) << sensor.Err();
}

// Not a RunTable table, because a device has to keep sending while the command runs.
TEST(QmxtoolOutput, Capture) {
    TTempDir dir;
    // The summary goes to standard output at the end: a device that delivers is needed.
    for (const TOut out : {TOut::Full, TOut::ClosedPipe}) {
        TPty pty;
        const std::string base = (dir / (out == TOut::Full ? "full" : "pipe")).string();
        // Written by the test and read by the device thread, hence atomic.
        std::atomic<bool> ended{false};
        std::thread device([&] { // until capture has its bytes, whenever it opens the port
            while (!ended) {
                pty.Write(Frame3(100));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        // With --bytes 3 a single frame is enough for capture to stop and write its summary.
        const TProcessResult r = RunWithOutput(
            {"capture", "--port", pty.SlavePath(), "--baud", "9600", "--out", base, "--bytes", "3"}, out, "/dev/null");
        // Must be set before the join, or the device loop would never end. Returning before the
        // join, as a failed ASSERT would, destroys a running thread and terminates the program.
        ended = true;
        device.join();
        if (out == TOut::Full) {
            EXPECT_EQ(r.ExitCode, 1) << r.Err;
            EXPECT_NE(r.Err.find(kFull), std::string::npos) << r.Err;
        } else {
            EXPECT_TRUE(r.ExitCode == 1 || r.ExitCode == 128 + SIGPIPE) << r.ExitCode << r.Err;
            EXPECT_EQ(r.Err.find("cannot write"), std::string::npos) << r.Err;
        }
        // Checked for both outputs: losing the summary must not cost the recording, whose archive
        // holds its one segment.
        EXPECT_EQ(ZipEntries(base + ".Zip").size(), 1u) << "the recording itself is complete";
    }
}

} // namespace
