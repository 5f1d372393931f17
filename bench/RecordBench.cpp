// Recording at the pace of 1,382,400 baud through many segments.
//
// Part 1 drives the recorder as the window's tick does (a tick every 150 ms takes what arrived,
// in blocks of at most 10,000 bytes) while the packer works beside it, and reports the longest
// and typical time the tick spends in the recorder. Part 2 appends the same segments one by one
// to one archive and reports each pack's time and the bytes it wrote (counted by the kernel for
// the packing thread) against the compressed entry plus the new directory.
//
//   RecordBench [--segment-size N] [--segments N] [--speedup K] [--folder DIR]
//   (defaults: 1048576 bytes, 105 segments, 8 times the real pace, a new temporary folder)

#include "BenchStreams.h"
#include "files/archive/ArchiveRepair.h"
#include "files/record/LogFile.h"
#include "files/record/SegmentPacker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kBytesPerSecond = 1382400.0 / 10; // 8N1: ten bits a byte
constexpr int kTickMs = 150;
constexpr int kBlock = 10000;

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

// Bytes this thread has handed to write() so far.
long long ThreadWrittenBytes() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return -1;
}

double Percentile(std::vector<double> V, double P) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    return V[std::min(V.size() - 1, static_cast<size_t>(P * static_cast<double>(V.size())))];
}

void PacedRecording(const fs::path& Folder, const std::vector<uint8_t>& Stream, int SegmentSize, double Speedup) {
    TLogFile log((Folder / "paced").string(), 131072, SegmentSize, 20);
    const double bytesPerTick = kBytesPerSecond * kTickMs / 1000.0;
    const auto tickPeriod = std::chrono::microseconds(static_cast<long>(kTickMs * 1000 / Speedup));
    std::vector<double> ticks;
    size_t at = 0;
    double due = 0;
    auto next = Clock::now();
    const auto start = next;
    while (at < Stream.size()) {
        next += tickPeriod;
        std::this_thread::sleep_until(next);
        due += bytesPerTick;
        const auto t0 = Clock::now();
        while (due >= 1 && at < Stream.size()) { // what the ring holds, in blocks as the tick reads them
            const size_t n = std::min<size_t>({kBlock, static_cast<size_t>(due), Stream.size() - at});
            log.Write(Stream.data() + at, static_cast<uint32_t>(n));
            at += n;
            due -= static_cast<double>(n);
        }
        log.FlushIfDue();
        TLogFile::TNews news;
        log.TakeNews(news);
        ticks.push_back(Ms(Clock::now() - t0));
    }
    const auto t0 = Clock::now();
    log.Close();
    const double closeMs = Ms(Clock::now() - t0);
    const TPackerStatus status = log.PackStatus();
    std::printf("paced recording: %zu bytes in %.1f s, %zu ticks, %d-byte segments\n", Stream.size(),
                Ms(Clock::now() - start) / 1000, ticks.size(), SegmentSize);
    std::printf("  tick in the recorder: longest %.2f ms, 99th percentile %.3f ms, median %.3f ms\n",
                *std::max_element(ticks.begin(), ticks.end()), Percentile(ticks, 0.99), Percentile(ticks, 0.5));
    std::printf("  close (last pack): %.1f ms; packed %lld bytes, unpacked %lld, lost %lld\n", closeMs,
                static_cast<long long>(status.PackedBytes), static_cast<long long>(status.UnpackedBytes),
                static_cast<long long>(log.LostBytes()));
}

void PackOneByOne(const fs::path& Folder, const std::vector<uint8_t>& Stream, int SegmentSize, int Segments) {
    const fs::path archive = Folder / "each.Zip";
    std::vector<uint8_t> chunk;
    std::vector<double> times;
    double worstRatio = 0;
    long long totalWritten = 0, totalNeeded = 0;
    for (int s = 0; s < Segments; ++s) {
        char name[32];
        std::snprintf(name, sizeof name, "each.%03d", s % 100);
        const fs::path segment = Folder / name;
        {
            std::ofstream out(segment, std::ios::binary);
            out.write(reinterpret_cast<const char*>(Stream.data()) + static_cast<size_t>(s) * SegmentSize,
                      SegmentSize);
        }
        TPackJob job;
        job.SegmentPath = segment.string();
        job.EntryName = name + std::string(s >= 100 ? "x" : "");
        job.ArchivePath = archive.string();
        job.Bytes = static_cast<uint64_t>(SegmentSize);
        const uint64_t before = fs::exists(archive) ? fs::file_size(archive) : 0;
        uint64_t oldDirectory = 0, oldDirectorySize = 0;
        if (before > 0) {
            const int fd = ::open(archive.c_str(), O_RDONLY);
            ReadCentralDirectoryPlace(fd, oldDirectory, oldDirectorySize);
            ::close(fd);
        }
        const long long w0 = ThreadWrittenBytes();
        const auto t0 = Clock::now();
        std::string error;
        if (!AppendSegment(job, chunk, error)) {
            std::fprintf(stderr, "RecordBench: %s\n", error.c_str());
            std::exit(1);
        }
        times.push_back(Ms(Clock::now() - t0));
        const long long written = ThreadWrittenBytes() - w0;
        fs::remove(segment);
        // What an append cannot avoid writing: the new entry (header, name, data) and the whole new
        // directory with its end record.
        const uint64_t after = fs::file_size(archive);
        const long long needed = static_cast<long long>(after - oldDirectory);
        worstRatio = std::max(worstRatio, static_cast<double>(written) / static_cast<double>(needed));
        totalWritten += written;
        totalNeeded += needed;
        if (s == 1 || s == 99 || s == Segments - 1)
            std::printf("  pack of segment %d: %.2f ms, wrote %lld bytes for an entry + directory of %lld bytes "
                        "(archive %.1f MiB)\n",
                        s, times.back(), written, needed, static_cast<double>(after) / (1 << 20));
    }
    std::printf("packing one by one into one archive: %d segments\n", Segments);
    std::printf("  pack time of segment 99 / segment 1: %.2f (median of 1..10: %.2f ms, of 90..99: %.2f ms)\n",
                times[99] / times[1], Percentile({times.begin() + 1, times.begin() + 11}, 0.5),
                Percentile({times.begin() + 90, times.begin() + 100}, 0.5));
    std::printf("  bytes written / (entry + directory): worst %.4f, all packs %.4f\n", worstRatio,
                static_cast<double>(totalWritten) / static_cast<double>(totalNeeded));
}

} // namespace

int main(int argc, char** argv) {
    int segmentSize = 1 << 20, segments = 105;
    double speedup = 8;
    std::string folderArg;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--segment-size") segmentSize = std::atoi(argv[i + 1]);
        else if (key == "--segments") segments = std::atoi(argv[i + 1]);
        else if (key == "--speedup") speedup = std::atof(argv[i + 1]);
        else if (key == "--folder") folderArg = argv[i + 1];
    }
    if (segments < 100 || segmentSize < 1000 || speedup <= 0) {
        std::fprintf(stderr, "RecordBench: at least 100 segments of at least 1000 bytes, a positive speedup\n");
        return 2;
    }
    std::string pattern = (folderArg.empty() ? fs::temp_directory_path() : fs::path(folderArg)) / "qmxrec-XXXXXX";
    const fs::path folder = ::mkdtemp(pattern.data());
    const std::vector<uint8_t> stream = MakeSensorStream(static_cast<size_t>(segmentSize) * segments + 5000);
    PacedRecording(folder, stream, segmentSize, speedup);
    PackOneByOne(folder, stream, segmentSize, segments);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
