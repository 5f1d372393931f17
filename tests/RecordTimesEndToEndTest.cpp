// A paced device recorded by qmxtool capture: the times its archive entries give the records follow
// the times their frames were sent.

#include "TestSupport.h"
#include "TimeSupport.h"

#include "decode/LaserNode.h"
#include "files/archive/ArchiveReader.h"
#include "files/timeline/RecordTimes.h"
#include "files/time/TimeIndex.h"
#include "files/time/TimeSideFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <set>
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
    // Writes writes or until Stop is set; returns the wall-clock time of each write.
    std::vector<int64_t> Send(int Count, int PeriodMs, int Writes, const std::atomic<bool>* Stop = nullptr) {
        std::vector<int64_t> sent;
        int number = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int w = 0; w < Writes && !(Stop && *Stop); ++w) {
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

struct TCsvRecord {
    std::string Time;
    int Kind = 0;
    int Distance = 0;
};

// The lines of qmxtool's CSV after its header.
std::vector<TCsvRecord> CsvRecords(const std::string& Csv) {
    std::vector<TCsvRecord> records;
    std::istringstream in(Csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "time,kind,laser,distance,param2,param3,param4");
    while (std::getline(in, line)) {
        TCsvRecord r;
        const size_t comma = line.find(',');
        r.Time = line.substr(0, comma);
        int laser = 0;
        std::sscanf(line.c_str() + comma + 1, "%d,%d,%d", &r.Kind, &laser, &r.Distance);
        records.push_back(r);
    }
    return records;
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
    std::vector<std::string> recordTimes; // of every record, in order, as TRecordTimes gives them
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
            recordTimes.push_back(Utc(times.TimeOf(i)));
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

    // qmxtool's CSV of the recording has the same times.
    const TProcessResult csv = RunQmxtool({"decode", "--format", "csv", (dir / "paced.Zip").string()});
    ASSERT_EQ(csv.ExitCode, 0) << csv.Err;
    const std::vector<TCsvRecord> records = CsvRecords(csv.Out);
    ASSERT_EQ(records.size(), recordTimes.size());
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(records[i].Time, recordTimes[i]) << "record " << i;
}

// qmxtool capture killed with SIGKILL while a paced device sends, in the middle of its third
// segment: the packed entries keep their index and the archive stays sound, the loose segment
// has its side file, and read back every time known is right; only about the last second before
// the kill has no times. A side file cut short loses its last points and nothing else.
TEST(RecordTimesEndToEnd, KillNineMidSegmentKeepsTheIndexUpToTheLastSecond) {
    TTempDir dir;
    TPacedDevice device;
    constexpr int kPerWrite = 100, kPeriodMs = 50, kWrites = 200; // 6 kB/s for at most 10 s
    const std::string zip = (dir / "crash.Zip").string();
    TBackgroundProcess capture(QMXTOOL_PATH, {"capture", "--port", device.Path, "--baud", "115200", "--out",
                                              (dir / "crash").string(), "--segment-size", "20000"});
    ASSERT_TRUE(device.WaitForOpener(60000));
    std::atomic<bool> stop{false};
    std::vector<int64_t> sent;
    std::thread sender([&] { sent = device.Send(kPerWrite, kPeriodMs, kWrites, &stop); });
    // The kill comes while bytes arrive, two seconds or more into the second segment (its side
    // file has three points), when the first is packed.
    const bool midSegment = WaitUntil(
        [&] {
            const auto size = [](const std::filesystem::path& Path) {
                std::error_code missing;
                const uintmax_t bytes = std::filesystem::file_size(Path, missing);
                return missing ? 0 : bytes;
            };
            return size(zip) > 0 && size(dir / "crash.001.time") >= 8 + 3 * 16 && size(dir / "crash.001") > 0;
        },
        60000);
    const int64_t killedAt = WallClockMs();
    capture.Signal(SIGKILL);
    capture.Wait();
    stop = true;
    sender.join();
    ASSERT_TRUE(midSegment);

    TArchiveReader archive;
    ASSERT_TRUE(archive.Open(zip)) << archive.ErrorText(); // repairs an append the kill cut
    std::set<std::string> packed;
    for (int e = 0; e < archive.EntryCount(); ++e) {
        packed.insert(archive.EntryName(e));
        TRecordTimes times;
        EXPECT_TRUE(times.LoadForEntry(archive, e)) << "entry " << e << " has its index";
    }
    archive.Close();
    const TProcessResult test = RunProcess("/usr/bin/unzip", {"-tq", zip});
    EXPECT_EQ(test.ExitCode, 0) << test.Out;
    std::vector<std::string> loose;
    for (int s = 0; s < 100; ++s) {
        char name[16];
        std::snprintf(name, sizeof name, "crash.%03d", s);
        if (!packed.count(name) && std::filesystem::exists(dir / name)) loose.push_back((dir / name).string());
    }
    std::string listing;
    for (const auto& f : std::filesystem::directory_iterator(dir.Path()))
        listing += f.path().filename().string() + " " + std::to_string(f.is_regular_file() ? f.file_size() : 0) + "\n";
    ASSERT_EQ(loose.size(), 1u) << "the kill came in the middle of a segment; entries " << packed.size() << "\n"
                                << listing;
    const std::string segment = loose[0], side = TTimeSideFile::PathFor(segment);
    TTimeIndex sideIndex;
    std::string error;
    ASSERT_TRUE(TTimeSideFile::Read(side, sideIndex, error)) << error;
    ASSERT_FALSE(sideIndex.Empty());
    // Points are written as they are made, at least one a second while bytes arrive (the slack is
    // for a loaded machine).
    EXPECT_GE(sideIndex.GetPoints().back().UtcMs, killedAt - 2500);
    EXPECT_LE(sideIndex.GetPoints().back().UtcMs, killedAt);

    // The whole recording in order: the times known are those of the sending, and they run up to
    // about a second before the last record recorded.
    const TProcessResult all = RunQmxtool({"decode", "--format", "csv", zip, segment});
    ASSERT_EQ(all.ExitCode, 0) << all.Err;
    int expected = -1, timed = 0, untimed = 0;
    int64_t lastTimedSent = 0, lastSent = 0;
    for (const TCsvRecord& r : CsvRecords(all.Out)) {
        // Frames cut by a segment boundary are lost (each piece is decoded by itself): skip ahead.
        if (r.Kind != 7 || (expected >= 0 && (r.Distance < expected || r.Distance > expected + 3))) continue;
        expected = r.Distance + 1;
        lastSent = sent[static_cast<size_t>(r.Distance / kPerWrite)];
        if (r.Time.empty()) {
            ++untimed;
            continue;
        }
        ASSERT_EQ(untimed, 0) << "a timed record after untimed ones: " << r.Time;
        ++timed;
        lastTimedSent = lastSent;
        EXPECT_LE(std::llabs(ParseUtc(r.Time) - lastSent), 500) << r.Time << " for record " << r.Distance;
    }
    EXPECT_GT(timed, kPerWrite * 10);
    EXPECT_LE(lastSent - lastTimedSent, 1500) << untimed << " records without time at the end";
    EXPECT_GE(lastTimedSent, killedAt - 2500) << "times reach to about a second before the kill";
    std::printf("killed: %d records with times, %d without; the last timed one sent %lld ms before the kill\n",
                timed, untimed, static_cast<long long>(killedAt - lastTimedSent));

    // The side file cut short at any point: the segment still reads; the records keep exactly
    // the times they had up to the last whole point, and after it have none.
    const std::vector<TCsvRecord> whole = CsvRecords(RunQmxtool({"decode", "--format", "csv", segment}).Out);
    const std::string sideBytes = ReadFileBytes(side);
    size_t lastTimedCount = SIZE_MAX;
    for (size_t length : {sideBytes.size(), sideBytes.size() - 1, sideBytes.size() - 16, sideBytes.size() - 25,
                          size_t{8 + 16 + 9}, size_t{8 + 16}, size_t{8}, size_t{5}, size_t{0}}) {
        if (length > sideBytes.size()) continue;
        WriteFileBytes(side, TBytes(sideBytes.begin(), sideBytes.begin() + static_cast<ptrdiff_t>(length)));
        const TProcessResult cut = RunQmxtool({"decode", "--format", "csv", segment});
        ASSERT_EQ(cut.ExitCode, 0) << length << ": " << cut.Err;
        const std::vector<TCsvRecord> records = CsvRecords(cut.Out);
        ASSERT_EQ(records.size(), whole.size()) << length;
        size_t timedCount = 0;
        while (timedCount < records.size() && !records[timedCount].Time.empty())
            ++timedCount;
        for (size_t i = 0; i < records.size(); ++i)
            ASSERT_EQ(records[i].Time, i < timedCount ? whole[i].Time : "") << "cut at " << length << ", record " << i;
        EXPECT_LE(timedCount, lastTimedCount) << "cut at " << length;
        lastTimedCount = timedCount;
        if (length < 8 + 2 * 16) {
            EXPECT_LE(timedCount, length < 8 + 16 ? 0u : 1u) << "a single point times its own byte only";
        }
    }
}
