#include "graph/DistanceFit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

int NiceDistanceStep(double Span, int Parts) {
    const double raw = Span / std::max(Parts, 1);
    if (!(raw > 1)) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power >= raw) return static_cast<int>(std::min(factor * power, 1e9));
    return static_cast<int>(std::min(10 * power, 1e9));
}

bool FitDistanceRange(const TLaserNode* Records, int Count, TDistanceRange& Range, int Laser) {
    if (!Records || Count <= 0) return false;
    auto counts = [Laser](const TLaserNode& Record) {
        return IsEchoReading(Record) && (Laser < 0 || ReadingLaser(Record) == Laser);
    };
    int readings = 0;
    for (int i = 0; i < Count; ++i)
        readings += counts(Records[i]);
    // Ranks are asked for in rising order: one walk through the records serves them all.
    int at = 0, seen = 0;
    return FitSampledReadings(readings, Range, [&](int Rank) {
        for (; at < Count; ++at) {
            if (!counts(Records[at])) continue;
            if (seen++ == Rank) return Records[at++].Distance;
        }
        return 0;
    });
}

int FitSampleRank(int Readings, int Sample) {
    // One reading out of every stride, at a place within the stride that varies, so that a
    // pattern repeating with the stride cannot fill the sample.
    const int stride = (Readings + kFitSamples - 1) / kFitSamples;
    return Sample * stride + static_cast<int>((static_cast<uint32_t>(Sample) * 2654435761u >> 7) % stride);
}

bool FitRangeOfSample(int* Sample, int Kept, TDistanceRange& Range) {
    if (Kept <= 0) return false;
    const int lowRank = Kept / 100, highRank = Kept - 1 - Kept / 100;
    std::nth_element(Sample, Sample + lowRank, Sample + Kept);
    const int low = Sample[lowRank];
    std::nth_element(Sample, Sample + highRank, Sample + Kept);
    const int high = Sample[highRank];

    const double margin = std::max((static_cast<double>(high) - low) / 10.0, 10.0);
    double lower = low - margin, upper = high + margin;
    // A flat run (a bare road) keeps a span of a tenth of its distance, centred on it, so that
    // the sensor's noise of a few centimetres stays a ripple instead of filling the strip.
    const double shortest = kFitMinimumSpanShare * high;
    if (upper - lower < shortest) {
        const double middle = (static_cast<double>(low) + high) / 2;
        lower = middle - shortest / 2;
        upper = middle + shortest / 2;
    }
    lower = std::max(lower, 0.0);
    const int step = NiceDistanceStep(upper - lower, 5);
    Range.Lower = static_cast<int>(std::floor(lower / step)) * step;
    Range.Upper = static_cast<int>(std::min(std::ceil(upper / step) * step, 2.0e9));
    if (Range.Upper <= Range.Lower) Range.Upper = Range.Lower + step;
    return true;
}

bool RangeFromZero(const TLaserNode* Records, int Count, TDistanceRange& Range, int Laser) {
    // The far end as the fit finds it: a stray echo from far away does not squash the road.
    TDistanceRange fitted;
    if (!FitDistanceRange(Records, Count, fitted, Laser)) return false;
    const int step = NiceDistanceStep(fitted.Upper, 5);
    Range.Lower = 0;
    Range.Upper = static_cast<int>(std::min(std::ceil(static_cast<double>(fitted.Upper) / step) * step, 2.0e9));
    return true;
}

bool TLiveFit::Update(const TDistanceRange& Wanted, int64_t Number, int64_t Hold) {
    if (!Has) {
        Range = Wanted;
        Has = true;
        NarrowSince = -1;
        return true;
    }
    if (Wanted.Lower < Range.Lower || Wanted.Upper > Range.Upper) {
        // Grow over both: what was in range stays where it was as far as the new span allows.
        Range = {std::min(Range.Lower, Wanted.Lower), std::max(Range.Upper, Wanted.Upper)};
        NarrowSince = -1;
        return true;
    }
    const double wanted = static_cast<double>(Wanted.Upper) - Wanted.Lower;
    const double shown = static_cast<double>(Range.Upper) - Range.Lower;
    if (wanted >= kNarrowShare * shown) {
        NarrowSince = -1;
        return false;
    }
    if (NarrowSince < 0 || Number < NarrowSince) NarrowSince = Number;
    if (Number - NarrowSince < Hold) return false;
    Range = Wanted;
    NarrowSince = -1;
    return true;
}
