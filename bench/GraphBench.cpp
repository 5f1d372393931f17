// Plot of a full strip over a million records at time shift 0 and 10 (at 10 also with the min/max
// envelope), against the floor of one
// pass that reads Kind and Distance of the records a plot at time shift 10 visits. The records
// have clock times (3,840 a second), so the time labels are clock times, and a vehicle record
// every 4,000 records, marked above the strip. Then the window's refresh of a strip per laser
// read off the block summaries, and the cost of summarising per laser.

#include "graph/LaserGraph.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kRecords = 1000000;

const std::vector<TLaserNode>& Records() {
    static const std::vector<TLaserNode> records = [] {
        std::vector<TLaserNode> out(kRecords);
        for (int i = 0; i < kRecords; ++i) {
            out[i].Kind = 7;
            out[i].Distance = (i % 4000) < 1500 ? 350 : 600 + i % 5;
            if (i % 500 == 0) out[i].Distance = 0;
            if (i % 4000 == 1600) {
                out[i].Kind = 240;
                out[i].Distance = i / 4000;
            }
        }
        return out;
    }();
    return records;
}

const std::vector<int64_t>& Times() {
    static const std::vector<int64_t> times = [] {
        std::vector<int64_t> out(kRecords);
        for (int i = 0; i < kRecords; ++i)
            out[i] = 1797323401250 + static_cast<int64_t>(i) * 1000 / 3840;
        return out;
    }();
    return times;
}

void BM_Plot(benchmark::State& state) {
    QImage target(1100, 600, QImage::Format_RGB32);
    TLaserGraph graph(&target, 2, gvTime);
    graph.Layout(gvTime, 1, 1100, 600); // a strip of 1050 columns
    graph.SetTimeShift(static_cast<int>(state.range(0)));
    graph.Envelope = state.range(1) != 0; // nearest and farthest reading of every column
    graph.Clock = {[](const void*, int Index) { return Times()[static_cast<size_t>(Index)]; }, nullptr};
    const auto& records = Records();
    for (auto _ : state) {
        graph.Plot(records.data(), 0, kRecords);
        benchmark::ClobberMemory();
    }
}

void BM_PlotFloorTimeShift10(benchmark::State& state) {
    const auto& records = Records();
    const int visited = std::min(kRecords, (1050 + 1) << 10);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int r = 0; r < visited; ++r)
            sum += records[r].Kind + records[r].Distance;
        benchmark::DoNotOptimize(sum);
    }
}

// The same road from a unit of Lasers lasers in turn (laser l reading 50 cm nearer than laser
// l - 1), vehicle records left as they are.
std::vector<TLaserNode> BeamRecords(int Lasers) {
    std::vector<TLaserNode> out = Records();
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i].Kind < 128) {
            out[i].LaserNo = static_cast<uint8_t>(i % static_cast<size_t>(Lasers));
            if (out[i].Distance > 0) out[i].Distance -= 50 * out[i].LaserNo;
        }
    return out;
}

// The window's refresh: a strip per laser read off the block summaries, at time shift
// state.range(1) (6: 67,000 records in view; 10: all million), with the envelope. Its cost
// should not grow with the records in view, and a strip per laser should cost about what one
// strip of every reading does per strip.
void BM_PlotSummarisedStrips(benchmark::State& state) {
    const int lasers = static_cast<int>(state.range(0));
    const std::vector<TLaserNode> records = BeamRecords(lasers);
    TRecordSummaries summaries;
    summaries.Update(records.data(), kRecords, 0);
    QImage target(1100, 600, QImage::Format_RGB32);
    TLaserGraph graph(&target, kMaxLasers, gvTime);
    graph.Layout(gvTime, 1, 1100, 600);
    graph.ShowLasers(StripLasersOf(summaries.LasersSeen()));
    graph.SetTimeShift(static_cast<int>(state.range(1)));
    graph.Envelope = true;
    graph.Summaries = &summaries;
    graph.Clock = {[](const void*, int Index) { return Times()[static_cast<size_t>(Index)]; }, nullptr};
    const int count = std::min(kRecords, graph.GetVisibleNodes());
    for (auto _ : state) {
        graph.Plot(records.data() + kRecords - count, kRecords - count, count);
        benchmark::ClobberMemory();
    }
    state.counters["strips"] = graph.StripCount;
}

// Summarising a million records of Lasers lasers, as a live buffer is summarised as it fills:
// the per-record cost of the summaries per laser.
void BM_SummariesUpdate(benchmark::State& state) {
    const std::vector<TLaserNode> records = BeamRecords(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TRecordSummaries summaries;
        summaries.Update(records.data(), kRecords, 0);
        benchmark::DoNotOptimize(summaries.LasersSeen());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The live fit at full rate: the newest 15 s (690,000 records at 46,000 a second, a reading
// without an echo every 53 on average) read off the block summaries. Its cost is a walk over the
// blocks' reading masks and one bit search per sample.
void BM_LiveFit(benchmark::State& state) {
    constexpr int kFitRecords = 690000;
    std::vector<TLaserNode> records(Records().begin(), Records().begin() + kFitRecords);
    for (int i = 0; i < kFitRecords; ++i)
        if ((i * 2654435761u) % 53 == 0) records[static_cast<size_t>(i)].Distance = 0;
    TRecordSummaries summaries;
    summaries.Update(records.data(), kFitRecords, 0);
    for (auto _ : state) {
        TDistanceRange range;
        benchmark::DoNotOptimize(FitDistanceRange(summaries, 0, kFitRecords, range));
        benchmark::DoNotOptimize(range);
    }
}

BENCHMARK(BM_LiveFit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Plot)->Args({0, 0})->Args({10, 0})->Args({10, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlotSummarisedStrips)
    ->Args({1, 6})->Args({1, 10})->Args({2, 6})->Args({2, 10})->Args({3, 6})->Args({3, 10})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SummariesUpdate)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotFloorTimeShift10)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv); // fonts for the labels
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
