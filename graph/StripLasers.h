#pragma once
// Which laser each strip of the time view shows. A multi-beam unit sends the readings of its
// lasers in turn (the laser number in each 3-byte frame): each laser gets a strip of its own, so
// that no strip mixes two beams into a comb. A single-beam unit keeps one strip with every reading.

#include "decode/LaserNode.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Lasers of the family's multi-beam units, numbered from 0.
inline constexpr int kMaxLasers = 3;
// A strip, a statistic or a fit of every reading, whatever its laser.
inline constexpr int kEveryLaser = -1;

// The laser a record is a reading of: distance readings (kinds below 128) carry their laser's
// number; vehicle, scan and scanner records belong to no laser (-1).
inline int ReadingLaser(const TLaserNode& Record) {
    return Record.Kind < 128 ? Record.LaserNo : -1;
}

// The readings counted by laser number, to tell a unit of several lasers from a unit of one. Not
// every LaserNo is a laser: a 2-byte frame carries none (its LaserNo holds bits 8..10 of its
// distance, which runs to 4095 cm), and a bit flipped in a 3-byte frame's first byte passes the
// frame's check with another number. Allocates nothing.
class TLaserCensus {
public:
    void Add(const TLaserNode& Record) {
        if (Record.Kind >= 128) return;
        ++Readings;
        ++PerLaser[Record.LaserNo & 7];
        Numbered += Record.Distance > 4095 || Record.LaserNo != ((Record.Distance >> 8) & 7);
    }
    void Reset() { *this = TLaserCensus(); }
    // The unit's lasers (bit n: laser n): each number with at least a sixteenth of the readings,
    // once at least an eighth of the readings carry a number no 2-byte frame gives; otherwise
    // laser 0 alone, one beam. 0 before any reading.
    uint32_t Lasers() const;

private:
    int64_t Readings = 0, Numbered = 0;
    std::array<int64_t, 8> PerLaser{};
};

// The unit's lasers (as TLaserCensus tells them) among Count records.
uint32_t LasersOf(const TLaserNode* Records, int Count);

struct TStripLasers {
    static constexpr int kStrips = 4;
    int Count = 1; // strips
    // The laser each strip shows; kEveryLaser: every reading.
    std::array<int, kStrips> Laser{kEveryLaser, kEveryLaser, kEveryLaser, kEveryLaser};
    bool PerLaser() const { return Laser[0] != kEveryLaser; }
    bool operator==(const TStripLasers&) const = default;
};

// The strips for the lasers seen: a strip per laser, in the order of their numbers, when two to
// kMaxLasers lasers numbered below kMaxLasers are seen. Otherwise (one laser, none, or numbers
// no unit of the family sends) one strip with every reading, so that nothing is hidden.
TStripLasers StripLasersOf(uint32_t LasersSeen);