// DecodeBuffer over 32 MiB of a sensor stream, against the memory-bound floor of filling as many
// node records as the decode produces.

#include "BenchStreams.h"

#include <benchmark/benchmark.h>

#include <string>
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

// 256 KiB of vehicle text lines without commas (each line used to be searched to the end of the
// run) against 256 KiB of frames: text must decode in linear time, within a few times the frames.
std::vector<uint8_t> CommaLessText(size_t Bytes) {
    std::vector<uint8_t> text;
    const std::string line = "#CARTF0 12 34 56 78\r\n";
    while (text.size() + line.size() <= Bytes)
        text.insert(text.end(), line.begin(), line.end());
    text.resize(Bytes, ' ');
    return text;
}

void Decode256KiB(benchmark::State& state, const std::vector<uint8_t>& input) {
    std::vector<TLaserNode> nodes(input.size() / 2 + 1, TLaserNode{});
    TLaserDecode decoder(3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.DecodeBuffer(nodes.data(), static_cast<int>(nodes.size()), input.data(),
                                                      static_cast<int>(input.size()), 30000));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

void BM_Text256KiB(benchmark::State& state) {
    static const std::vector<uint8_t> text = CommaLessText(256 << 10);
    Decode256KiB(state, text);
}

void BM_Frames256KiB(benchmark::State& state) {
    static const std::vector<uint8_t> frames = MakeSensorStream(256 << 10);
    Decode256KiB(state, frames);
}

BENCHMARK(BM_Text256KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frames256KiB)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_DecodeBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBufferWithFrameStarts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillNodesFloor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
