// Packing a 32 MiB segment against "zip -6" of the same file, and loading a 32 MiB archive entry
// into the node buffer against "unzip -p" of that entry, each pair in the same run.

#include "BenchStreams.h"
#include "files/archive/ArchiveReader.h"
#include "files/timeline/HistoryLoader.h"
#include "files/record/LogFile.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
// All four benchmarks report this uncompressed size as the bytes processed per iteration, so
// packing and loading rates can be compared directly.
constexpr size_t kSegment = 32u << 20;

const fs::path& Folder() {
    static const fs::path folder = [] {
        // mkdtemp overwrites the trailing X's in place, so the pattern has to be a writable
        // string. The folder is made once, on the first call, and main removes it.
        std::string pattern = (fs::temp_directory_path() / "qmxbench-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    return folder;
}

const std::vector<uint8_t>& Segment() {
    static const std::vector<uint8_t> bytes = MakeSensorStream(kSegment);
    return bytes;
}

const fs::path& SegmentFile() {
    static const fs::path path = [] {
        const fs::path p = Folder() / "seg.000";
        // The unnamed stream is closed at the end of this statement, so the file is flushed before
        // its path reaches a shell command.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(Segment().data()), kSegment);
        return p;
    }();
    return path;
}

// One recording of exactly one segment, packed when the log closes.
const fs::path& RecordedArchive() {
    static const fs::path path = [] {
        const fs::path base = Folder() / "rec";
        TLogFile log(base.string(), 131072, static_cast<int>(kSegment), 20);
        // Blocks of 10,000 bytes do not divide the segment evenly: after 3,355 full writes the
        // last one, at 33,550,000, carries the remaining 4,432 bytes.
        for (size_t at = 0; at < kSegment; at += 10000)
            log.Write(Segment().data() + at, static_cast<uint32_t>(std::min<size_t>(10000, kSegment - at)));
        log.Close();
        return fs::path(base.string() + ".Zip");
    }();
    return path;
}

// The command runs in a child process, so each iteration also pays for starting a shell. A nonzero
// exit status marks the benchmark as failed.
void RunShell(benchmark::State& State, const std::string& Command) {
    for (auto _ : State)
        if (std::system(Command.c_str()) != 0) State.SkipWithError(("failed: " + Command).c_str());
}

void BM_PackSegmentByLog(benchmark::State& State) {
    const fs::path base = Folder() / "pack";
    for (auto _ : State) {
        fs::remove(base.string() + ".Zip");
        TLogFile log(base.string(), 131072, static_cast<int>(kSegment), 20);
        for (size_t at = 0; at < kSegment; at += 10000)
            log.Write(Segment().data() + at, static_cast<uint32_t>(std::min<size_t>(10000, kSegment - at)));
        log.Close();
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * kSegment));
}

void BM_PackSegmentByZip6(benchmark::State& State) {
    const fs::path out = Folder() / "zip6.zip";
    // zip updates an archive that already exists, so the old one is removed first to make every
    // iteration pack from nothing. Building the command before the loop keeps writing the segment
    // file out of the timing.
    RunShell(State,
             "rm -f " + out.string() + " && zip -q -6 -j " + out.string() + " " + SegmentFile().string());
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * kSegment));
}

void BM_LoadEntryIntoNodes(benchmark::State& State) {
    TLaserDecode decoder(3);
    TNodeBuffer nodes;
    std::vector<uint8_t> contents;
    int count = 0;
    // One load extracts entry 0 to a temporary file, decodes that file into nodes and deletes it,
    // so the disk round trip is part of the measured cost. The decoder and both buffers are reused
    // between loads.
    auto load = [&] {
        TArchiveReader archive;
        std::string temporary;
        if (!archive.Open(RecordedArchive().string()) || !archive.ExtractToTemporaryFile(0, temporary))
            State.SkipWithError("cannot read the archive");
        archive.Close();
        count = LoadRecordingFile(temporary, nodes, decoder, 30000, contents, [] {}).Count;
        ::unlink(temporary.c_str());
    };
    load(); // the program enlarges its node buffer once, at the first large file
    for (auto _ : State)
        load();
    State.counters["records"] = count;
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * kSegment));
}

void BM_LoadEntryByUnzip(benchmark::State& State) {
    RunShell(State, "unzip -p " + RecordedArchive().string() + " rec.000 > /dev/null");
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * kSegment));
}

BENCHMARK(BM_PackSegmentByLog)->Unit(benchmark::kMillisecond)->Iterations(3);
// Wall time is needed here because the work happens in a child process, whose CPU time is not
// counted for this one.
BENCHMARK(BM_PackSegmentByZip6)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadEntryIntoNodes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadEntryByUnzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, so cleanup cannot end the
    // program abnormally.
    fs::remove_all(Folder(), ignored);
}
