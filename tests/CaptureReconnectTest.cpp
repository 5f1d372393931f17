// qmxtool capture when the device goes away: over a pseudo-terminal behind a link that is
// unplugged and plugged in again, and over TCP to a device server.

#include "KillSupport.h"
#include "TestSupport.h"

#include <cctype>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Copies the bytes with their count, zero bytes included, so what was sent can be compared with
// the string RecordedBytes returns.
std::string Text(const TBytes& Bytes) {
    return std::string(Bytes.begin(), Bytes.end());
}

// The search goes on one character after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& Text, const std::string& Part) {
    size_t n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++n;
    return n;
}

// The limit of 70000 bytes is the sum of both halves, 40000 + 30000, so the capture ends by itself
// with status 0 only once the bytes after the replug have come in as well.
TEST(CaptureReconnect, UnplugAndReplugRecordsEveryByteInOrder) {
    TTempDir dir;
    TReplugDevice device(dir / "usb-serial-by-id");
    const TBytes before = RandomBytes(40000, 31), after = RandomBytes(30000, 32);
    TBackgroundProcess capture(QMXTOOL_PATH, {"capture", "--port", device.Path(), "--baud", "115200", "--out",
                                              (dir / "cap").string(), "--bytes", "70000"});
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("recording") != std::string::npos; })) << capture.Err();
    // BytesRead already has a value at this point, so the waits below compare the growth since
    // here with the number of bytes sent.
    const int64_t base = capture.BytesRead(); // from here on it reads only the device
    device.Pty().Write(before);
    // The first half must have been read before the unplugging. Bytes still waiting in the
    // terminal could go with it, and the exact comparison at the end would fail.
    ASSERT_TRUE(WaitUntil([&] { return capture.BytesRead() - base >= static_cast<int64_t>(before.size()); }));
    device.Unplug();
    // The loss has to be reported before the device is plugged in again, and its return before the
    // second half is written. Without these waits the test could run past the state it is about.
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("went away") != std::string::npos; })) << capture.Err();
    device.Plug();
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("is back") != std::string::npos; })) << capture.Err();
    device.Pty().Write(after);
    ASSERT_EQ(capture.Wait(), 0) << capture.Err();

    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, 70000 random bytes
    // each, when they differ.
    EXPECT_TRUE(RecordedBytes(dir / "cap.Zip") == Text(Concat({before, after})));
    const std::string err = capture.Err();
    // The reopening is tried again and again, yet the loss is to be told once and not with each
    // attempt.
    EXPECT_EQ(Count(err, "went away"), 1u) << err;
    EXPECT_NE(err.find(device.Path() + " went away at "), std::string::npos) << err;
    EXPECT_NE(err.find("(Input/output error); trying to reopen it every second"), std::string::npos) << err;
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
    EXPECT_NE(capture.Out().find(device.Path() + " was away 1 time, "), std::string::npos) << capture.Out();
}

// The 120 seconds are far longer than the steps below take, so it is the unplugging that ends the
// capture, and status 3 tells this end from a normal one.
TEST(CaptureReconnect, NoReconnectStopsAtTheLossWithStatus3) {
    TTempDir dir;
    TReplugDevice device(dir / "usb-serial-by-id");
    const TBytes before = RandomBytes(25000, 33);
    TBackgroundProcess capture(QMXTOOL_PATH, {"capture", "--port", device.Path(), "--baud", "115200", "--out",
                                              (dir / "cap").string(), "--seconds", "120", "--no-reconnect"});
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("recording") != std::string::npos; })) << capture.Err();
    const int64_t base = capture.BytesRead(); // from here on it reads only the device
    device.Pty().Write(before);
    ASSERT_TRUE(WaitUntil([&] { return capture.BytesRead() - base >= static_cast<int64_t>(before.size()); }));
    device.Unplug();
    // A wrong status does not stop the test here, so the recording and the messages are still
    // checked and show more of what happened.
    EXPECT_EQ(capture.Wait(), 3) << capture.Err();
    // Ending early still has to leave a finished archive with all 25000 bytes read before the
    // loss.
    EXPECT_TRUE(RecordedBytes(dir / "cap.Zip") == Text(before));
    const std::string err = capture.Err();
    EXPECT_NE(err.find(device.Path() + " went away at "), std::string::npos) << err;
    EXPECT_NE(err.find("; stopping"), std::string::npos) << err;
    EXPECT_NE(err.find("ended early: " + device.Path() + " went away"), std::string::npos) << err;
    EXPECT_NE(capture.Out().find("still away at the end"), std::string::npos) << capture.Out();
}

// As with the terminal, the byte limit is the sum of both parts, 300000 + 200000, so status 0
// needs the data of both connections.
TEST(CaptureReconnect, DeviceServerConnectionLostAndBack) {
    TTempDir dir;
    TTcpServer server;
    const TBytes before = RandomBytes(300000, 34), after = RandomBytes(200000, 35);
    TBackgroundProcess capture(QMXTOOL_PATH, {"capture", "--port", server.Url(), "--baud", "921600", "--out",
                                              (dir / "net").string(), "--bytes", "500000"});
    ASSERT_TRUE(server.Accept()) << capture.Err();
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("recording") != std::string::npos; })) << capture.Err();
    server.Write(before);
    // No wait for the reading is needed before this: TCP delivers what was written before an
    // orderly close ahead of the end of the stream.
    server.CloseClient();
    // This second Accept is the capture connecting again by itself. The rest is written only after
    // it has reported the return.
    ASSERT_TRUE(server.Accept()) << capture.Err();
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("is back") != std::string::npos; })) << capture.Err();
    server.Write(after);
    ASSERT_EQ(capture.Wait(), 0) << capture.Err();
    EXPECT_TRUE(RecordedBytes(dir / "net.Zip") == Text(Concat({before, after})));
    EXPECT_NE(capture.Err().find(server.Url() + " went away at "), std::string::npos) << capture.Err();
    EXPECT_NE(capture.Err().find("(the connection was closed by the other end)"), std::string::npos);
}

// The address is taken while the server still listens and used after it has stopped, so the
// connection is refused at once instead of running into a timeout. A port that cannot be opened at
// the start ends the command with status 1, and the comparison of the whole error text leaves no
// room for a message about reopening.
TEST(CaptureReconnect, UnreachableServerIsNamedWithItsReason) {
    TTcpServer server;
    const std::string url = server.Url();
    server.StopListening();
    TTempDir dir;
    const TProcessResult r =
        RunQmxtool({"capture", "--port", url, "--baud", "115200", "--out", (dir / "x").string(), "--seconds", "1"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "qmxtool capture: cannot open " + url + ": Connection refused\n");
}

} // namespace

namespace {

// A capture killed in its first segment leaves a loose segment, its time file and a lock of a
// process that is gone. --resume goes on with that recording: every byte recorded before the
// kill stays, the new bytes follow in the next segment, the restart is a gap, and a second
// recorder is refused while this one lives.
TEST(CaptureResume, KillInTheFirstSegmentThenResumeKeepsEveryByte) {
    namespace fs = std::filesystem;
    TTempDir dir;
    TPty pty;
    const std::string base = (dir / "s3").string();
    // Neither --bytes nor --seconds is given, so each capture started with these arguments runs
    // until a signal ends it. The same list is used for the refused start, and --resume is the one
    // thing added later.
    const std::vector<std::string> args = {"capture", "--port", pty.SlavePath(), "--baud", "115200", "--out", base};
    const TBytes before = RandomBytes(50000, 31), after = RandomBytes(30000, 32);
    {
        TBackgroundProcess first(QMXTOOL_PATH, args);
        ASSERT_TRUE(WaitUntil([&] { return first.Err().find("recording") != std::string::npos; }, 30000)) << first.Err();
        pty.Write(before);
        // Waits for the size of the file and not for BytesRead, because SIGKILL drops what the
        // process has read but not yet written. After this wait all 50000 bytes must survive the
        // kill.
        ASSERT_TRUE(WaitUntil([&] {
            // With an error code, file_size does not throw while the file is missing but returns
            // the largest value of its type. That differs from the expected size, so the waiting
            // goes on.
            std::error_code error;
            return fs::file_size(dir / "s3.000", error) == before.size();
        }, 30000)) << first.Err();
        first.Signal(SIGKILL);
        // A process ended by a signal is reported as in a shell, 128 plus the signal number: 128 +
        // 9 = 137.
        EXPECT_EQ(first.Wait(), 128 + SIGKILL);
    }
    EXPECT_FALSE(fs::exists(dir / "s3.Zip"));
    // The same command without --resume must not touch the recording left behind, and its message
    // has to name the option that goes on with it.
    const auto refused = RunQmxtool(args);
    EXPECT_EQ(refused.ExitCode, 1) << refused.Err;
    EXPECT_NE(refused.Err.find("--resume"), std::string::npos) << refused.Err;

    std::vector<std::string> resume = args;
    resume.push_back("--resume");
    TBackgroundProcess second(QMXTOOL_PATH, resume);
    ASSERT_TRUE(WaitUntil([&] { return second.Err().find("going on with") != std::string::npos; }, 30000)) << second.Err();
    EXPECT_NE(second.Err().find("going on with " + base + " after 1 earlier segments, from " + base + ".001"),
              std::string::npos) << second.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // a service restarts after some seconds
    pty.Write(after);
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code error;
        return fs::file_size(dir / "s3.001", error) == after.size();
    }, 30000)) << second.Err();
    // The second recorder is started while the first still runs, this time with --resume, so it is
    // the live process that stands in its way. The message has to carry the id of that process.
    const auto alsoRefused = RunQmxtool(resume);
    EXPECT_EQ(alsoRefused.ExitCode, 1);
    EXPECT_NE(alsoRefused.Err.find("is being recorded by process " + std::to_string(second.ProcessId())),
              std::string::npos) << alsoRefused.Err;
    // Unlike SIGKILL, SIGTERM can be handled, so the capture ends with status 0 and its segment is
    // in the archive afterwards.
    second.Signal(SIGTERM);
    EXPECT_EQ(second.Wait(), 0) << second.Err();

    // The segment of the killed run stays a loose file with its bytes unchanged. The archive holds
    // s3.001 alone, and info has to count both: 2 pieces, 50000 + 30000 = 80000 bytes.
    EXPECT_TRUE(ReadFileBytes(dir / "s3.000") == std::string(before.begin(), before.end()));
    const auto entries = ZipEntries(dir / "s3.Zip");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "s3.001");
    EXPECT_TRUE(entries[0].second == std::string(after.begin(), after.end()));
    const auto info = RunQmxtool({"info", (dir / "s3.Zip").string()});
    EXPECT_EQ(info.ExitCode, 0) << info.Err;
    EXPECT_NE(info.Out.find("2 pieces (1 loose), 80000 bytes"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("1 gaps"), std::string::npos) << info.Out;
}

} // namespace

namespace {

// kill -9 at random moments, also while segments are appended to the archive: what was recorded
// is an exact prefix of what was sent, at most about a second of it is lost, and no time index
// point left beside a loose segment lies beyond that segment's bytes.
TEST(CaptureKill, KillAtRandomMomentsLeavesAnExactPrefix) {
    namespace fs = std::filesystem;
    // The fixed seed gives the same series of delays at each start of the test, though where in
    // its work the capture is hit still depends on the machine.
    std::mt19937 random(2026);
    size_t mostLost = 0;
    for (int run = 0; run < KillRuns(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        TTempDir dir;
        TPty pty;
        TBackgroundProcess capture(QMXTOOL_PATH, {"capture", "--port", pty.SlavePath(), "--baud", "115200", "--out",
                                                  (dir / "k").string(), "--segment-size", "9000", "-q"});
        ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("recording") != std::string::npos; }, 30000));
        const TBytes stream = RandomBytes(200000, 100 + static_cast<unsigned>(run));
        // The kill comes 1500 to 3999 ms from here. A segment of 9000 bytes fills in about 0.8 s
        // at this rate, so several segments are usually complete by then and the kill can fall
        // into the appending of one.
        const auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500 + random() % 2500);
        size_t sent = 0;
        // The stream holds 173 whole pieces of 1150 bytes, but at one piece in 100 ms about 40 are
        // sent before the latest kill, so the time ends this loop and not the data.
        while (std::chrono::steady_clock::now() < killAt && sent + 1150 <= stream.size()) {
            pty.Write(TBytes(stream.begin() + static_cast<long>(sent), stream.begin() + static_cast<long>(sent + 1150)));
            sent += 1150; // 11.5 kB/s, as 115,200 baud
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        capture.Signal(SIGKILL);
        // The files are read only after the process is gone, when they no longer change.
        capture.Wait();
        const std::string recorded = RecordedPrefix(dir.Path(), "k");
        // Has to stop the test on failure: with more recorded than sent, the unsigned difference
        // below would wrap around, and the iterator could run past the stream.
        ASSERT_LE(recorded.size(), sent);
        EXPECT_TRUE(recorded == std::string(stream.begin(), stream.begin() + static_cast<long>(recorded.size())));
        // One second of data, 11500 bytes, plus the piece that may just have been written, 1150:
        // at most 12650 bytes may be missing.
        EXPECT_LE(sent - recorded.size(), 11500u + 1150u) << "lost more than a second";
        mostLost = std::max(mostLost, sent - recorded.size());
        for (const fs::directory_entry& e : fs::directory_iterator(dir.Path())) {
            const fs::path side = e.path();
            if (side.extension() != ".time") continue;
            // Taking off the last extension gives the segment's name, k.001 for k.001.time. When
            // that segment is no longer a loose file, there is nothing to compare with.
            const fs::path segment = side.parent_path() / side.stem();
            if (!fs::exists(segment)) continue;
            // A point is the position of a byte, counted from 0, so it must be less than the size:
            // in a segment of 9000 bytes the last allowed one is 8999.
            EXPECT_LT(LastSidePoint(side), static_cast<int64_t>(fs::file_size(segment))) << side;
        }
    }
    // At ten bits for each byte 115,200 baud carries 11520 bytes a second, so the largest allowed
    // loss of 12650 bytes would print as 1.10 s.
    std::printf("%d kills: at most %zu bytes lost (%.2f s at 115,200 baud)\n", KillRuns(), mostLost,
                static_cast<double>(mostLost) / 11520.0);
}

} // namespace
