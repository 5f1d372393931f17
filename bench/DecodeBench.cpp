// DecodeBuffer over 32 MiB of a sensor stream, against the memory-bound floor of filling as many
// node records as the decode produces.

#include "BenchStreams.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr size_t kStreamBytes = 32u << 20;

const std::vector<uint8_t>& Stream() {
    static const std::vector<uint8_t> stream = MakeSensorStream(kStreamBytes);
    return stream;
}

std::vector<TLaserNode>& Nodes() {
    static std::vector<TLaserNode> nodes(kStreamBytes / 3 + 1, TLaserNode{}); // touched once, up front
    return nodes;
}

int DecodedCount() {
    static const int count = [] {
        TLaserDecode decoder(3);
        return decoder.DecodeBuffer(Nodes().data(), static_cast<int>(Nodes().size()), Stream().data(),
                                    static_cast<int>(Stream().size()), 30000);
    }();
    return count;
}

void BM_DecodeBuffer(benchmark::State& state) {
    const auto& stream = Stream();
    auto& nodes = Nodes();
    TLaserDecode decoder(3);
    int count = 0;
    for (auto _ : state) {
        count = decoder.DecodeBuffer(nodes.data(), static_cast<int>(nodes.size()), stream.data(),
                                     static_cast<int>(stream.size()), 30000);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["records"] = count;
}

// The same decode keeping each record's frame start, as a recording with a time index is loaded.
void BM_DecodeBufferWithFrameStarts(benchmark::State& state) {
    const auto& stream = Stream();
    auto& nodes = Nodes();
    static std::vector<uint32_t> starts(nodes.size(), 0);
    TLaserDecode decoder(3);
    int count = 0;
    for (auto _ : state) {
        count = decoder.DecodeBuffer(nodes.data(), static_cast<int>(nodes.size()), stream.data(),
                                     static_cast<int>(stream.size()), 30000, starts.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["records"] = count;
}

// The floor: writing the same fields of the same number of records, and nothing else.
void BM_FillNodesFloor(benchmark::State& state) {
    auto& nodes = Nodes();
    const int count = DecodedCount();
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            nodes[i].Distance = i & 0x7FFF;
            nodes[i].Kind = 7;
            nodes[i].LaserNo = 0;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Stream().size()));
    state.counters["records"] = count;
}

BENCHMARK(BM_DecodeBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBufferWithFrameStarts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillNodesFloor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
