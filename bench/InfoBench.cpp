// What qmxtool info does for a recording (find its pieces, read the archives' directories, the
// time indexes and summaries, total them), on recordings of 30 MB and 300 MB made by the
// recorder in 32 MiB segments. The summaries let the time stay nearly flat with the size.

#include "BenchStreams.h"

#include "files/record/LogFile.h"
#include "files/timeline/Recording.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Records MiB of sensor stream at 1,382,400 baud (about 138 kB/s) into a fresh folder; returns
// the archive's path. Kept for the whole run, removed at exit.
std::string MakeRecordingOf(int MiB) {
    static std::vector<std::string> folders;
    char pattern[] = "/tmp/qmx-infobench-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    folders.push_back(folder);
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit([] {
            for (const std::string& f : folders)
                std::filesystem::remove_all(f);
        });
    }
    RecordAtLinePace(folder + "/day.Zip", MakeSensorStream(static_cast<size_t>(MiB) << 20), 32 << 20);
    return folder + "/day.Zip";
}

void Info(benchmark::State& State) {
    const std::string archive = MakeRecordingOf(static_cast<int>(State.range(0)));
    uint64_t records = 0;
    for (auto _ : State) {
        TRecording recording;
        if (!recording.OpenRecording(archive)) State.SkipWithError(recording.ErrorText().c_str());
        records = 0;
        for (const TRecordingPiece& piece : recording.Pieces())
            records += piece.Summary.Readings() + piece.Summary.Vehicles();
        benchmark::DoNotOptimize(records);
    }
    State.counters["records"] = static_cast<double>(records);
}
BENCHMARK(Info)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
