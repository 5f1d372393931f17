#include "app/RateMeter.h"

void TRateMeter::Add(uint32_t Ms, int64_t Total) {
    if (Count > 0 && (Total < At(0).Total || static_cast<int32_t>(Ms - At(0).Ms) < 0))
        Count = 0; // a total that went back (a new port) or a clock that did: start again
    Newest = (Newest + 1) % kSamples;
    Samples[Newest] = {Ms, Total};
    if (Count < kSamples) ++Count;
}

bool TRateMeter::Rate(double& PerSecond) const {
    if (Count < 2) return false;
    const TSample& last = At(0);
    // The oldest sample still inside the window, or the first one before it when none is: the
    // span is then a little over the window rather than short of it.
    int oldest = 1;
    while (oldest + 1 < Count && last.Ms - At(oldest).Ms < kWindowMs)
        ++oldest;
    const uint32_t span = last.Ms - At(oldest).Ms;
    if (span < kMinSpanMs) return false;
    PerSecond = static_cast<double>(last.Total - At(oldest).Total) * 1000.0 / span;
    return true;
}
