/*
 * Averages readings in groups for display. Each reading goes into the census, into the group of
 * every reading and into its laser's group. The text then asks the census which lasers to list and
 * takes the distance each one's group now shows.
 */
#include "graph/ShownDistances.h"

void TShownDistances::TGroup::Feed(int NewDistance, int NewIntensity, int SumCount) {
    if (SumCount <= 1) {
        Distance = static_cast<uint32_t>(NewDistance);
        Intensity = static_cast<uint32_t>(NewIntensity);
        return;
    }
    if (NewDistance > 0) {
        ++Valid;
        DistanceSum += static_cast<uint32_t>(NewDistance);
        IntensitySum += static_cast<uint32_t>(NewIntensity);
    }
    if (Seen < SumCount) {
        ++Seen;
        return;
    }
    // The group closes with this reading: SumCount + 1 readings in all.
    if (Valid != 0) {
        // Integer division drops the fraction: with SumCount 2, distances 500, 0 and 503 give
        // Valid 2 and 1003 / 2 = 501.
        Distance = DistanceSum / Valid;
        Intensity = IntensitySum / Valid;
    } else {
        Distance = Intensity = 0;
    }
    DistanceSum = IntensitySum = 0;
    Seen = Valid = 0;
}

int TShownDistances::Feed(int Distance, int Intensity, int Laser, int SumCount) {
    TLaserNode reading{};
    // The census skips kinds from 128 on, so this record needs a lower one to be counted.
    reading.Kind = 7;
    reading.LaserNo = static_cast<uint8_t>(Laser & (kLasers - 1));
    reading.Distance = Distance;
    Census.Add(reading);
    Every.Feed(Distance, Intensity, SumCount);
    // This group closes on its own laser's readings: two lasers taking turns with SumCount 2 need
    // six readings to close both.
    ByLaser[reading.LaserNo].Feed(Distance, Intensity, SumCount);
    return static_cast<int>(Every.Distance);
}

void TShownDistances::Reset() {
    Every = {};
    ByLaser = {};
    Census.Reset();
}

QString TShownDistances::DistancesText(bool WithIntensity) const {
    const TStripLasers lasers = StripLasersOf(Census.Lasers());
    QString distances, intensities;
    for (int i = 0; i < lasers.Count; ++i) {
        const int laser = lasers.Laser[static_cast<size_t>(i)];
        const TGroup& g = Group(laser < 0 ? 0 : laser);
        if (i > 0) {
            distances += ' ';
            intensities += '/';
        }
        distances += QString::asprintf("%d:%dcm", laser, static_cast<int>(g.Distance));
        intensities += QString::number(g.Intensity);
    }
    return WithIntensity ? distances + " 能量 " + intensities : distances;
}
