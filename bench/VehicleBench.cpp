// The vehicle detector's cost per record against the decoder's, over the same sensor stream
// (road, vehicles, no-echo readings, damaged frames): the detector runs live on every decoded
// record, so it must stay a small fraction of the decode, at most three tenths. At the end the program
// prints both costs per record and their ratio.
//
// Live, a tick decodes a block of up to 10,000 bytes and the detector reads its records while they
// are still in the cache, with the times the tick knows for them. BM_DecodeBlocks measures the
// decode of each block alone, BM_DecodeAndDetectBlocks the same decode followed by detection on
// the block's records, each timed on its own; BM_DecodeAndDetectHintedBlocks tells the detector,
// as a live caller does, whether the decoder made a vehicle record in the block, from its count of
// them. Only the decode and the detection are timed: each
// block's times are written before its clock starts. The detector lives across passes
// over the stream with its clock running on, as it does live for hours, so the figures are those of
// its steady state. BM_Detect* run over records decoded beforehand and out of the cache, as a
// recording is read.

#include "BenchStreams.h"

#include "tools/SensorSimulator.h"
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

// Two streams: the decoder benchmarks' own, vehicles bumper to bumper (one every second, a third
// of all readings under a vehicle), and the simulated sensor's traffic with its hard cases (one
// every few seconds, tailgating, no-echo windscreens, birds, a drifting road, "#CART" lines) at
// 115,200 baud.
enum class TStreamKind { Dense, Traffic };

std::vector<uint8_t> MakeTraffic(size_t Bytes) {
    TSensorSimulator sensor(11, 3, true);
    sensor.SetLineRate(115200);
    sensor.SetHardCases(true);
    std::vector<uint8_t> stream;
    while (stream.size() < Bytes)
        sensor.NextUnit(stream);
    return stream;
}

const std::vector<uint8_t>& Stream(TStreamKind Kind = TStreamKind::Dense) {
    static const std::vector<uint8_t> dense = MakeSensorStream(kStreamBytes);
    if (Kind == TStreamKind::Dense) return dense;
    static const std::vector<uint8_t> traffic = MakeTraffic(kStreamBytes);
    return traffic;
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

// Nanoseconds per record, for the summary: of the decode alone, and of the decode and of the
// detection in the run that does both.
struct TFigures {
    double DecodeAloneNs = 0, DecodeNs = 0, DetectNs = 0, HintedDecodeNs = 0, HintedDetectNs = 0;
};

enum class TRun { DecodeOnly, Detect, DetectHinted };
TFigures Figures[2];

void DecodeBlocks(benchmark::State& state, TStreamKind Kind, TRun Run) {
    const bool Detect = Run != TRun::DecodeOnly;
    const std::vector<uint8_t>& stream = Stream(Kind);
    TFigures& figures = Figures[static_cast<int>(Kind)];
    using TClock = std::chrono::steady_clock;
    std::vector<TLaserNode> nodes(kBlock / 2 + 1, TLaserNode{});
    std::vector<int64_t> times(nodes.size());
    TLaserDecode decoder(3);
    TVehicleSettings settings;
    settings.RecordsPerSecond = kRecordsPerSecond;
    TVehicleDetector detector(settings);
    int64_t record = 0, records = 0, vehicles = 0;
    // Each block at its fastest pass: a pass the scheduler interrupted (the machine is shared)
    // does not count.
    std::vector<TClock::duration> fastestDecode(stream.size() / kBlock, TClock::duration::max());
    std::vector<TClock::duration> fastestDetect(fastestDecode);
    for (auto _ : state) {
        TClock::duration pass{};
        records = vehicles = 0;
        for (size_t at = 0, block = 0; at + kBlock <= stream.size(); at += kBlock, ++block) {
            for (size_t i = 0; i < times.size(); ++i)
                times[i] = TimeOfRecord(record + static_cast<int64_t>(i));
            const TClock::time_point start = TClock::now();
            const int64_t vehicleRecords = decoder.VehicleRecordsMade();
            const int n = decoder.DecodeBuffer(nodes.data(), static_cast<int>(nodes.size()), stream.data() + at, kBlock,
                                               30000);
            const TClock::time_point decoded = TClock::now();
            if (Detect) {
                const auto kinds = Run == TRun::DetectHinted && decoder.VehicleRecordsMade() == vehicleRecords
                                       ? TVehicleDetector::TBlockKinds::NoVehicleRecords
                                       : TVehicleDetector::TBlockKinds::MayHoldVehicleRecords;
                for (int done = 0; done < n;) {
                    done += detector.Feed(nodes.data() + done, n - done, times.data() + done, kinds);
                    vehicles += detector.Event() == TVehicleDetector::TEvent::Vehicle;
                }
            }
            const TClock::time_point end = Detect ? TClock::now() : decoded;
            pass += end - start;
            fastestDecode[block] = std::min(fastestDecode[block], decoded - start);
            fastestDetect[block] = std::min(fastestDetect[block], end - decoded);
            benchmark::DoNotOptimize(nodes.data());
            record += n;
            records += n;
        }
        state.SetIterationTime(std::chrono::duration<double>(pass).count());
    }
    const auto nsPerRecord = [records](const std::vector<TClock::duration>& Fastest) {
        TClock::duration sum{};
        for (const TClock::duration& d : Fastest)
            sum += d;
        return std::chrono::duration<double, std::nano>(sum).count() / static_cast<double>(records);
    };
    if (Run == TRun::Detect) {
        figures.DecodeNs = nsPerRecord(fastestDecode);
        figures.DetectNs = nsPerRecord(fastestDetect);
        state.counters["detect_ns_per_record"] = figures.DetectNs;
    } else if (Run == TRun::DetectHinted) {
        figures.HintedDecodeNs = nsPerRecord(fastestDecode);
        figures.HintedDetectNs = nsPerRecord(fastestDetect);
        state.counters["detect_ns_per_record"] = figures.HintedDetectNs;
    } else {
        figures.DecodeAloneNs = nsPerRecord(fastestDecode);
    }
    state.counters["decode_ns_per_record"] = nsPerRecord(fastestDecode);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
    state.counters["vehicles"] = static_cast<double>(vehicles);
}

void BM_DecodeBlocks(benchmark::State& state, TStreamKind Kind) {
    DecodeBlocks(state, Kind, TRun::DecodeOnly);
}
void BM_DecodeAndDetectBlocks(benchmark::State& state, TStreamKind Kind) {
    DecodeBlocks(state, Kind, TRun::Detect);
}
void BM_DecodeAndDetectHintedBlocks(benchmark::State& state, TStreamKind Kind) {
    DecodeBlocks(state, Kind, TRun::DetectHinted);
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

BENCHMARK_CAPTURE(BM_DecodeBlocks, dense, TStreamKind::Dense)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeAndDetectBlocks, dense, TStreamKind::Dense)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeAndDetectHintedBlocks, dense, TStreamKind::Dense)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeBlocks, traffic, TStreamKind::Traffic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeAndDetectBlocks, traffic, TStreamKind::Traffic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeAndDetectHintedBlocks, traffic, TStreamKind::Traffic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectWithTimes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectWithoutTimes)->Unit(benchmark::kMillisecond);

void PrintRatios() {
    const char* names[] = {"vehicles bumper to bumper", "simulated traffic"};
    for (int kind = 0; kind < 2; ++kind) {
        const TFigures& f = Figures[kind];
        if (f.DecodeNs > 0)
            std::printf("%s, per record: decoder %.3f ns (alone %.3f ns), detector %.3f ns: the detector costs %.2fx "
                        "the decoder (at most 0.30x)\n",
                        names[kind], f.DecodeNs, f.DecodeAloneNs, f.DetectNs, f.DetectNs / f.DecodeNs);
        if (f.HintedDecodeNs > 0)
            std::printf("%s, told the blocks without vehicle records: decoder %.3f ns, detector %.3f ns: the detector "
                        "costs %.2fx the decoder (at most 0.30x)\n",
                        names[kind], f.HintedDecodeNs, f.HintedDetectNs, f.HintedDetectNs / f.HintedDecodeNs);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
