#pragma once
// A rate measured over the last seconds of a growing total (bytes received, records decoded):
// fed one sample a tick, it answers only once it has seen enough time to say something true,
// and forgets what lies further back than its window. Fixed storage: nothing is allocated.

#include <cstdint>

class TRateMeter {
public:
    static constexpr uint32_t kWindowMs = 3000; // the rate covers at most this much time
    static constexpr uint32_t kMinSpanMs = 1000; // and is unknown until it covers this much
    static constexpr int kSamples = 64;           // enough for the window at ticks down to 50 ms

    // Forgets every sample: the next rate starts from the next one.
    void Reset() { Count = 0; }
    // The total at a moment of a steady millisecond clock (wrapping at 32 bits).
    void Add(uint32_t Ms, int64_t Total);
    // Units per second over the samples within the window; false when unknown.
    bool Rate(double& PerSecond) const;

private:
    struct TSample {
        uint32_t Ms;
        int64_t Total;
    };
    const TSample& At(int Age) const { return Samples[(Newest - Age + kSamples) % kSamples]; }

    TSample Samples[kSamples]{};
    int Newest = -1;
    int Count = 0;
};
