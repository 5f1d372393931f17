// The vehicle detector's cost per record against the decoder's, over the same sensor stream
// (road, vehicles, no-echo readings): the detector runs live on every decoded record, so it must
// stay a small fraction of the decode (at most a fifth: compare BM_DecodeAndDetectBlocks with
// BM_DecodeBlocks). BM_Detect* run over records already decoded, out of the cache.

#include "BenchStreams.h"

#include "vehicles/VehicleDetector.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr size_t kStreamBytes = 8u << 20;

const std::vector<uint8_t>& Stream() {
    static const std::vector<uint8_t> stream = MakeSensorStream(kStreamBytes);
    return stream;
}

struct TDecoded {
    std::vector<TLaserNode> Nodes;
    std::vector<int64_t> Times;
};

const TDecoded& Decoded() {
    static const TDecoded decoded = [] {
        TDecoded d;
        d.Nodes.assign(kStreamBytes / 2 + 1, TLaserNode{});
        TLaserDecode decoder(3);
        const int n = decoder.DecodeBuffer(d.Nodes.data(), static_cast<int>(d.Nodes.size()), Stream().data(),
                                           static_cast<int>(Stream().size()), 30000);
        d.Nodes.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) // 3,840 records a second, as at 115,200 baud
            d.Times.push_back(1'765'800'000'000 + i * 1000 / 3840);
        return d;
    }();
    return decoded;
}

// Live, a tick decodes a block of up to 10,000 bytes and the detector reads its records while
// they are still in the cache: decode alone, and decode with detection, block by block.
void DecodeBlocks(benchmark::State& state, bool Detect) {
    constexpr int kBlock = 10000;
    std::vector<TLaserNode> nodes(kBlock / 2 + 1, TLaserNode{});
    std::vector<int64_t> times(nodes.size());
    TLaserDecode decoder(3);
    TVehicleSettings settings;
    settings.RecordsPerSecond = 3840; // the stream's vehicles are 0.4 s long at 115,200 baud
    int64_t records = 0, vehicles = 0;
    for (auto _ : state) {
        TVehicleDetector detector(settings);
        records = vehicles = 0;
        for (size_t at = 0; at + kBlock <= Stream().size(); at += kBlock) {
            const int n = decoder.DecodeBuffer(nodes.data(), static_cast<int>(nodes.size()), Stream().data() + at, kBlock,
                                               30000);
            if (Detect) {
                for (int i = 0; i < n; ++i)
                    times[i] = 1'765'800'000'000 + (records + i) * 1000 / 3840;
                for (int done = 0; done < n;) {
                    done += detector.Feed(nodes.data() + done, n - done, times.data() + done);
                    vehicles += detector.Event() == TVehicleDetector::TEvent::Vehicle;
                }
            }
            records += n;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
    state.counters["vehicles"] = static_cast<double>(vehicles);
}

void BM_DecodeBlocks(benchmark::State& state) {
    DecodeBlocks(state, false);
}
void BM_DecodeAndDetectBlocks(benchmark::State& state) {
    DecodeBlocks(state, true);
}

void Detect(benchmark::State& state, bool WithTimes) {
    const TDecoded& d = Decoded();
    const int count = static_cast<int>(d.Nodes.size());
    int vehicles = 0;
    for (auto _ : state) {
        TVehicleDetector detector;
        vehicles = 0;
        for (int done = 0; done < count;) {
            done += detector.Feed(d.Nodes.data() + done, count - done, WithTimes ? d.Times.data() + done : nullptr);
            vehicles += detector.Event() == TVehicleDetector::TEvent::Vehicle;
        }
        benchmark::DoNotOptimize(vehicles);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.counters["vehicles"] = vehicles;
}

void BM_DetectWithTimes(benchmark::State& state) {
    Detect(state, true);
}
void BM_DetectWithoutTimes(benchmark::State& state) {
    Detect(state, false);
}

BENCHMARK(BM_DecodeBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndDetectBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectWithTimes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectWithoutTimes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
