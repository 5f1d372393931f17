#pragma once
// The distance the window's big label shows: the readings averaged in groups, and for a unit of
// several lasers each laser's readings apart, so that the label shows every beam's distance
// instead of a mean of beams that measure different things.

#include "graph/StripLasers.h"

#include <QString>
#include <array>
#include <cstdint>

class TShownDistances {
public:
    static constexpr int kLasers = 8; // every laser number a frame can carry

    // One reading of laser Laser: readings are averaged in groups of SumCount + 1 (those without
    // an echo left out; a group of none shows 0), every reading's group and its laser's, or shown
    // as they come when SumCount is 1 or less. Returns the distance now shown of every reading.
    int Feed(int Distance, int Intensity, int Laser, int SumCount);
    // The distance shown of every reading (kEveryLaser) or of one laser's.
    uint32_t Distance(int Laser) const { return Group(Laser).Distance; }
    uint32_t Intensity(int Laser) const { return Group(Laser).Intensity; }
    // A unit of several lasers (as TLaserCensus tells them), each shown on its own.
    bool SeveralLasers() const { return StripLasersOf(Census.Lasers()).PerLaser(); }
    void Reset();
    // Each laser's distance in the order of their numbers, "0:650cm 1:500cm", with WithIntensity
    // followed by their intensities, " 能量 7/9".
    QString DistancesText(bool WithIntensity) const;

private:
    struct TGroup {
        uint16_t Seen = 0, Valid = 0;
        uint32_t DistanceSum = 0, IntensitySum = 0;
        uint32_t Distance = 0, Intensity = 0;
        void Feed(int Distance, int Intensity, int SumCount);
    };
    const TGroup& Group(int Laser) const {
        return Laser < 0 ? Every : ByLaser[static_cast<size_t>(Laser) & (kLasers - 1)];
    }

    TGroup Every;
    std::array<TGroup, kLasers> ByLaser{};
    TLaserCensus Census;
};
