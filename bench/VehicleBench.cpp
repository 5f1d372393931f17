// The vehicle detector's cost per record against the decoder's, over the same sensor stream
// (road, vehicles, no-echo readings, damaged frames): the detector runs live on every decoded
// record, so it must stay a small fraction of the decode, at most a fifth. At the end the program
// prints both costs per record and their ratio.
//
// Live, a tick decodes a block of up to 10,000 bytes and the detector reads its records while they
// are still in the cache, with the times the tick knows for them. BM_DecodeBlocks measures the
// decode of each block alone, BM_DecodeAndDetectBlocks the same decode followed by detection on
// the block's records; the detector's cost is the difference. Only the decode and the detection are
// timed: each block's times are written before its clock starts. The detector lives across passes
// over the stream with its clock running on, as it does live for hours, so the figures are those of
// its steady state. BM_Detect* run over records decoded beforehand and out of the cache, as a
// recording is read.

#include "BenchStreams.h"

#include "vehicles/VehicleDetector.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t kStreamBytes = 8u << 20;
constexpr int kBlock = 10000;
constexpr int kRecordsPerSecond = 3840; // 115,200 baud, 3-byte frames
constexpr int64_t kFirstMs = 1'765'800'000'000;

const std::vector<uint8_t>& Stream() {
    static const std::vector<uint8_t> stream = MakeSensorStream(kStreamBytes);
    return stream;
}

int64_t TimeOfRecord(int64_t Record) {
    return kFirstMs + Record * 1000 / kRecordsPerSecond;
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
        for (int i = 0; i < n; ++i)
            d.Times.push_back(TimeOfRecord(i));
        return d;
    }();
    return decoded;
}

// Nanoseconds per record of each block benchmark's last run, for the summary.
double DecodeNsPerRecord = 0, DecodeAndDetectNsPerRecord = 0;

void DecodeBlocks(benchmark::State& state, bool Detect) {
    using TClock = std::chrono::steady_clock;
    std::vector<TLaserNode> nodes(kBlock / 2 + 1, TLaserNode{});
    std::vector<int64_t> times(nodes.size());
    TLaserDecode decoder(3);
    TVehicleSettings settings;
    settings.RecordsPerSecond = kRecordsPerSecond;
    TVehicleDetector detector(settings);
    int64_t record = 0, records = 0, vehicles = 0;
    std::vector<TClock::duration> fastest(Stream().size() / kBlock, TClock::duration::max());
    for (auto _ : state) {
        TClock::duration pass{};
        records = vehicles = 0;
        for (size_t at = 0, block = 0; at + kBlock <= Stream().size(); at += kBlock, ++block) {
            for (size_t i = 0; i < times.size(); ++i)
                times[i] = TimeOfRecord(record + static_cast<int64_t>(i));
            const TClock::time_point start = TClock::now();
            const int n = decoder.DecodeBuffer(nodes.data(), static_cast<int>(nodes.size()), Stream().data() + at, kBlock,
                                               30000);
            if (Detect) {
                for (int done = 0; done < n;) {
                    done += detector.Feed(nodes.data() + done, n - done, times.data() + done);
                    vehicles += detector.Event() == TVehicleDetector::TEvent::Vehicle;
                }
            }
            const TClock::duration took = TClock::now() - start;
            pass += took;
            fastest[block] = std::min(fastest[block], took);
            benchmark::DoNotOptimize(nodes.data());
            record += n;
            records += n;
        }
        state.SetIterationTime(std::chrono::duration<double>(pass).count());
    }
    // The summary takes each block at its fastest pass: a pass the scheduler interrupted (the
    // machine is shared) does not count.
    TClock::duration best{};
    for (const TClock::duration& d : fastest)
        best += d;
    const double ns = std::chrono::duration<double, std::nano>(best).count() / static_cast<double>(records);
    (Detect ? DecodeAndDetectNsPerRecord : DecodeNsPerRecord) = ns;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
    state.counters["ns_per_record"] = ns;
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

BENCHMARK(BM_DecodeBlocks)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndDetectBlocks)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectWithTimes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectWithoutTimes)->Unit(benchmark::kMillisecond);

void PrintRatio() {
    if (DecodeNsPerRecord <= 0 || DecodeAndDetectNsPerRecord <= 0) return;
    const double detect = DecodeAndDetectNsPerRecord - DecodeNsPerRecord;
    std::printf("decoder %.3f ns/record, detector %.3f ns/record: %.2fx the decoder (at most 0.20x)\n",
                DecodeNsPerRecord, detect, detect / DecodeNsPerRecord);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatio();
    return 0;
}
