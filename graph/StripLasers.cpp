/*
 * Turns counts of readings by laser number into a mask of lasers, and that mask into the strips to
 * show.
 */
#include "graph/StripLasers.h"

#include <bit>
#include <cstddef>

uint32_t TLaserCensus::Lasers() const {
    if (Readings == 0) return 0;
    // Of 800 readings, 100 must be Numbered to get past this; a laser then needs 50 of its own.
    if (Numbered * 8 < Readings) return 1;
    uint32_t lasers = 0;
    for (int laser = 0; laser < 8; ++laser)
        if (PerLaser[static_cast<size_t>(laser)] * 16 >= Readings) lasers |= 1u << laser;
    return lasers;
}

uint32_t LasersOf(const TLaserNode* Records, int Count) {
    TLaserCensus census;
    for (int i = 0; i < Count; ++i)
        census.Add(Records[i]);
    return census.Lasers();
}

TStripLasers StripLasersOf(uint32_t LasersSeen) {
    TStripLasers strips;
    const uint32_t known = (1u << kMaxLasers) - 1;
    if (std::popcount(LasersSeen) < 2 || (LasersSeen & ~known) != 0) return strips;
    // The default single strip is given up only here: mask 0b101 yields Count 2 with lasers 0 and
    // 2.
    strips.Count = 0;
    for (int laser = 0; laser < kMaxLasers; ++laser)
        if (LasersSeen & (1u << laser)) strips.Laser[static_cast<size_t>(strips.Count++)] = laser;
    return strips;
}
