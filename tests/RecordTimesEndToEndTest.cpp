// A paced device recorded by qmxtool capture: the times its archive entries give the records follow
// the times their frames were sent.

#include "TestSupport.h"

#include "decode/LaserNode.h"
#include "files/ArchiveReader.h"
#include "files/RecordTimes.h"
#include "files/TimeIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// A device on a pseudo-terminal whose other side nobody holds yet: the master reports a hang-up
// until a program opens the port, so the test knows when the recording listens.
class TPacedDevice {
public:
    TPacedDevice() {
        int slave = -1;
        char name[256];
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&Master, &slave, name, &raw, nullptr) != 0) throw std::runtime_error("openpty");
        ::close(slave);
        Path = name;
    }
    ~TPacedDevice() { ::close(Master); }

    bool WaitForOpener(int TimeoutMs) {
        return WaitUntil(
            [&] {
                pollfd p{Master, POLLIN, 0};
                ::poll(&p, 1, 0);
                return !(p.revents & POLLHUP);
            },
            TimeoutMs);
    }

    // Frames numbered from 0 (the number is the distance), Count a write every PeriodMs, for
    // Writes writes; returns the wall-clock time of each write.
    std::vector<int64_t> Send(int Count, int PeriodMs, int Writes) {
        std::vector<int64_t> sent;
        int number = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int w = 0; w < Writes; ++w) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(w * PeriodMs));
            TBytes chunk;
            for (int i = 0; i < Count; ++i) {
                const TBytes frame = Frame3(number++);
                chunk.insert(chunk.end(), frame.begin(), frame.end());
            }
            sent.push_back(WallClockMs());
            size_t done = 0;
            while (done < chunk.size()) {
                const ssize_t n = ::write(Master, chunk.data() + done, chunk.size() - done);
                if (n > 0) done += static_cast<size_t>(n);
                else std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return sent;
    }

    std::string Path;
    int Master = -1;
};

int64_t ParseUtc(const std::string& Text) {
    std::tm t{};
    int ms = 0;
    if (std::sscanf(Text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec, &ms) != 7)
        return kNoTime;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<int64_t>(::timegm(&t)) * 1000 + ms;
}

} // namespace

TEST(RecordTimesEndToEnd, CsvTimesFollowTheSendTimes) {
    TTempDir dir;
    TPacedDevice device;
    constexpr int kPerWrite = 100, kPeriodMs = 50, kWrites = 80; // 6 kB/s for 4 s
    TProcessResult capture;
    std::thread recorder([&] {
        capture = RunQmxtool({"capture", "--port", device.Path, "--baud", "115200", "--out", (dir / "paced").string(),
                              "--seconds", "6", "--segment-size", "8000"});
    });
    ASSERT_TRUE(device.WaitForOpener(60000));
    const std::vector<int64_t> sent = device.Send(kPerWrite, kPeriodMs, kWrites);
    recorder.join();
    ASSERT_EQ(capture.ExitCode, 0) << capture.Err;

    const TProcessResult test = RunProcess("/usr/bin/unzip", {"-tq", (dir / "paced.Zip").string()});
    EXPECT_EQ(test.ExitCode, 0) << test.Out;
    // Each entry decoded by itself, its records timed through the index in its extra field.
    TArchiveReader archive;
    ASSERT_TRUE(archive.Open((dir / "paced.Zip").string())) << archive.ErrorText();
    ASSERT_GT(archive.EntryCount(), 1);
    std::vector<int64_t> offsets;
    int expected = -1, matched = 0; // the first write may reach the port before capture's opening purge
    TLaserDecode decoder(3);
    for (int e = 0; e < archive.EntryCount(); ++e) {
        TRecordTimes times;
        ASSERT_TRUE(times.LoadForEntry(archive, e)) << "entry " << e << " has its index";
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(archive.ReadEntry(e, bytes));
        std::vector<TLaserNode> nodes(bytes.size() / 2 + 1);
        const int n = times.Decode(decoder, nodes.data(), static_cast<int>(nodes.size()), bytes.data(),
                                   static_cast<int>(bytes.size()), 30000);
        for (int i = 0; i < n; ++i) {
            const int distance = nodes[static_cast<size_t>(i)].Distance;
            // Frames cut by a segment boundary are lost (each entry is decoded by itself): skip ahead.
            if (expected >= 0 && (distance < expected || distance > expected + 3)) continue;
            expected = distance + 1;
            ++matched;
            const int64_t at = times.TimeOf(i);
            ASSERT_NE(at, kNoTime) << "entry " << e << " record " << i;
            offsets.push_back(at - sent[static_cast<size_t>(distance / kPerWrite)]);
        }
    }
    ASSERT_GT(matched, kPerWrite * kWrites * 9 / 10);
    std::sort(offsets.begin(), offsets.end());
    const int64_t worst = std::max(-offsets.front(), offsets.back());
    std::printf("time after sending: min %lld ms, median %lld ms, max %lld ms over %zu records\n",
                static_cast<long long>(offsets.front()), static_cast<long long>(offsets[offsets.size() / 2]),
                static_cast<long long>(offsets.back()), offsets.size());
    EXPECT_LE(worst, 200);
}
