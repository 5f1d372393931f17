// DecodeBuffer over 32 MiB of a sensor stream, against the memory-bound floor of filling as many
// node records as the decode produces.

#include "decode/LaserNode.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr size_t kStreamBytes = 32u << 20;

// Road surface at 600 cm with vehicles passing, a few zero readings and damaged frames.
std::vector<uint8_t> MakeStream() {
    std::vector<uint8_t> stream;
    stream.reserve(kStreamBytes);
    std::mt19937 random(7);
    int sample = 0;
    while (stream.size() + 3 <= kStreamBytes) {
        const int phase = sample % 4000;
        int distance = phase < 1500 ? 600 - static_cast<int>(250 * std::sin(phase * 3.14159 / 1500)) : 600;
        distance += static_cast<int>(random() % 5) - 2;
        if (random() % 500 == 0) distance = 0;
        uint8_t frame[3];
        EncodeFrame3(frame, distance, 0);
        if (random() % 1000 == 0) frame[1] ^= 1;
        stream.insert(stream.end(), frame, frame + 3);
        ++sample;
    }
    stream.resize(kStreamBytes, 0x10);
    return stream;
}

const std::vector<uint8_t>& Stream() {
    static const std::vector<uint8_t> stream = MakeStream();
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
BENCHMARK(BM_FillNodesFloor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
