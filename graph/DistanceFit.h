#pragma once
// The distance range that shows a run of records well: from the readings' low end to their high
// end, ignoring a few outliers, with a small margin, on round numbers. Shared by the window's fit
// and by qmxtool render.

#include "decode/LaserNode.h"
#include "graph/StripLasers.h"

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int kFitSamples = 4096;
// The shortest span a fit shows, as a share of the distance: a road at 600 cm is shown over at
// least 60 cm (80 cm once rounded), where a sensor's noise of +-2 cm is a few percent of the strip.
inline constexpr double kFitMinimumSpanShare = 0.1;

struct TDistanceRange {
    int Lower = 0; // centimetres at the bottom of the strip
    int Upper = 0; // centimetres at the top
};

// A record that is a distance reading with an echo (no vehicle text record, no scan record).
inline bool IsEchoReading(const TLaserNode& Record) {
    return Record.Kind < 128 && Record.Distance > 0;
}

// The range of the readings among Count records: the 1st to the 99th percentile of their
// distances, widened by a margin of a tenth of that span (at least 10 cm), widened about its middle
// to at least kFitMinimumSpanShare of the farther end, and rounded outwards to a step of 1, 2 or 5
// times a power of ten. False when there is no reading with an echo. With a laser, of its
// readings only.
// Allocates nothing: at most kFitSamples readings, evenly spread, are looked at.
bool FitDistanceRange(const TLaserNode* Records, int Count, TDistanceRange& Range, int Laser = kEveryLaser);

// The rank (among the readings with an echo, from 0) of sample Sample of a fit over Readings.
int FitSampleRank(int Readings, int Sample);
// The fitted range of Kept sampled distances (reordered).
bool FitRangeOfSample(int* Sample, int Kept, TDistanceRange& Range);
// The fit over Readings readings with an echo, DistanceOfRank giving the distance of a reading by
// its rank; ranks are asked for in rising order. Allocates nothing.
template <class TDistanceOfRank>
bool FitSampledReadings(int Readings, TDistanceRange& Range, TDistanceOfRank&& DistanceOfRank) {
    if (Readings <= 0) return false;
    std::array<int, kFitSamples> sample;
    int kept = 0;
    for (; kept < kFitSamples; ++kept) {
        const int rank = FitSampleRank(Readings, kept);
        if (rank >= Readings) break;
        sample[static_cast<size_t>(kept)] = DistanceOfRank(rank);
    }
    return FitRangeOfSample(sample.data(), kept, Range);
}

// The 1-2-5 step nearest above Span / Parts (at least 1).
int NiceDistanceStep(double Span, int Parts);

// The range from 0 that shows the farthest reading among Count records (a few outliers ignored, as
// the fit does) with the fit's margin, on a round number; false when there is no reading with an
// echo. With a laser, of its readings only.
bool RangeFromZero(const TLaserNode* Records, int Count, TDistanceRange& Range, int Laser = kEveryLaser);

// A vehicle text record (no reading, whatever its Distance field holds).
inline bool IsVehicleRecord(const TLaserNode& Record) {
    return Record.Kind >= 128 && Record.Kind <= 255;
}

// The range a live fit shows: it grows at once when the wanted range reaches beyond it, so no
// reading is cut off, and narrows to the wanted range only when that has needed less than half of
// it for Hold records on end, so a vehicle passing now and then does not rescale the road.
class TLiveFit {
public:
    static constexpr double kNarrowShare = 0.5;

    // Wanted: the fit of the newest readings, up to the record numbered Number. True when the
    // range shown changed.
    bool Update(const TDistanceRange& Wanted, int64_t Number, int64_t Hold);
    bool Active() const { return Has; }
    const TDistanceRange& Shown() const { return Range; }
    void Reset() {
        Has = false;
        NarrowSince = -1;
    }

private:
    TDistanceRange Range;
    bool Has = false;
    int64_t NarrowSince = -1; // number of the first record of the current narrow run, -1 for none
};

