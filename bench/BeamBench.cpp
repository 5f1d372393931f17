// The cost of reading a second beam and pairing, per record, against the decoder's, over the
// simulated two-beam unit's hard traffic at 115,200 baud: live, every decoded block goes through
// the vehicle run, so what pairing adds (the second beam's detector and the pairing) must stay
// within a tenth of the decode. BM_Decode decodes blocks of 10,000 bytes; BM_RunOneBeam and
// BM_RunTwoBeams feed the same decoded blocks, with their times, to a run without and with a
// pair. At the end the program prints the costs per record and the share pairing adds.

#include "tools/SensorSimulator.h"
#include "vehicles/VehicleRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t kStreamBytes = 8u << 20;
constexpr int kBlock = 10000;

struct TStream {
    std::vector<uint8_t> Bytes;
    std::vector<TLaserNode> Nodes;
    std::vector<int64_t> Times;
};

const TStream& Stream() {
    static const TStream stream = [] {
        TStream s;
        TSensorSimulator sensor(3, 3, false);
        sensor.SetHardCases(true);
        sensor.SetBeams(2, 100);
        while (s.Bytes.size() < kStreamBytes)
            sensor.NextUnit(s.Bytes);
        s.Nodes.resize(s.Bytes.size() / 2 + 1);
        std::vector<uint32_t> starts(s.Nodes.size());
        TLaserDecode decoder(3);
        const int n = decoder.DecodeBuffer(s.Nodes.data(), static_cast<int>(s.Nodes.size()), s.Bytes.data(),
                                           static_cast<int>(s.Bytes.size()), 30000, starts.data());
        s.Nodes.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            s.Times.push_back(1'765'800'000'000 + static_cast<int64_t>(starts[static_cast<size_t>(i)]) * 10'000 / 115200);
        return s;
    }();
    return stream;
}

void Report(benchmark::State& State, int64_t Records) {
    State.SetItemsProcessed(Records);
    State.counters["ns_per_record"] =
        benchmark::Counter(static_cast<double>(Records), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Decode(benchmark::State& State) {
    const TStream& s = Stream();
    std::vector<TLaserNode> nodes(kBlock / 2 + 1);
    TLaserDecode decoder(3);
    int64_t records = 0;
    for (auto _ : State) {
        for (size_t at = 0; at + kBlock <= s.Bytes.size(); at += kBlock) {
            const int n = decoder.DecodeBuffer(nodes.data(), static_cast<int>(nodes.size()), s.Bytes.data() + at, kBlock, 30000);
            records += n;
            benchmark::DoNotOptimize(nodes.data());
        }
    }
    Report(State, records);
}

void RunBlocks(benchmark::State& State, const TBeamSettings& Beams) {
    const TStream& s = Stream();
    const int block = kBlock / 3; // the records of a block of 10,000 bytes
    int64_t records = 0;
    for (auto _ : State) {
        TVehicleRun run({}, Beams);
        const int count = static_cast<int>(s.Nodes.size());
        for (int at = 0; at < count; at += block) {
            const int n = std::min(block, count - at);
            run.Feed(s.Nodes.data() + at, n, s.Times.data() + at);
            records += n;
        }
        run.Finish();
        benchmark::DoNotOptimize(run.Entries().size());
    }
    Report(State, records);
}

void BM_RunOneBeam(benchmark::State& State) {
    RunBlocks(State, {});
}

void BM_RunTwoBeams(benchmark::State& State) {
    TBeamSettings beams;
    beams.FirstLaser = 0;
    beams.SecondLaser = 1;
    beams.SpacingCm = 100;
    RunBlocks(State, beams);
}

BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunOneBeam)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunTwoBeams)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's cost per record for the summary.
class TSummary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& r : Runs)
            if (r.counters.count("ns_per_record")) Costs[r.benchmark_name()] = r.counters.at("ns_per_record") * 1e9;
    }
    std::map<std::string, double> Costs;
};

} // namespace

int main(int Argc, char** Argv) {
    benchmark::Initialize(&Argc, Argv);
    TSummary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    const double decode = summary.Costs["BM_Decode"], one = summary.Costs["BM_RunOneBeam"],
                 two = summary.Costs["BM_RunTwoBeams"];
    if (decode > 0 && one > 0 && two > 0)
        std::printf("decode %.2f ns/record, one beam %.2f, two beams paired %.2f: pairing adds %.3f of the decode\n",
                    decode, one, two, (two - one) / decode);
    benchmark::Shutdown();
    return 0;
}
