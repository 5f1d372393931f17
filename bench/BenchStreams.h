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
