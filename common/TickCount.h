#pragma once
// Milliseconds of the steady clock as a 32-bit count that wraps, like a system tick counter.

#include <chrono>
#include <cstdint>

inline uint32_t TickCount32() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
