#pragma once
// A realistic sensor stream for the benchmarks: road surface at 600 cm with vehicles passing,
// a few zero readings and damaged frames.

#include "decode/LaserNode.h"

#include <cmath>
#include <random>
#include <vector>

inline std::vector<uint8_t> MakeSensorStream(size_t Bytes) {
    std::vector<uint8_t> stream;
    stream.reserve(Bytes);
    std::mt19937 random(7);
    int sample = 0;
    while (stream.size() + 3 <= Bytes) {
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
    stream.resize(Bytes, 0x10);
    return stream;
}

#include "files/record/LogFile.h"

#include <algorithm>
#include <string>

// Records Stream with the recorder into Archive in segments of SegmentBytes, as the line brings
// it at 1,382,400 baud: 20,736 bytes (150 ms) a read, timed from 2026-06-15 08:30 UTC.
inline void RecordAtLinePace(const std::string& Archive, const std::vector<uint8_t>& Stream, int SegmentBytes) {
    TLogFile log(Archive, 128 * 1024, SegmentBytes, 20, {});
    int64_t now = 1781512200000;
    log.SetWallClock([&] { return now; });
    constexpr size_t kRead = 20736;
    for (size_t at = 0; at < Stream.size(); at += kRead, now += 150)
        log.Write(Stream.data() + at, static_cast<uint32_t>(std::min(kRead, Stream.size() - at)));
    log.Close();
}
