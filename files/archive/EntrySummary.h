#pragma once
// The overview of a recorded segment: per stretch of time (a second, or more for a segment that
// spans hours), how many distance readings arrived, how many of them had no echo (distance 0),
// the lowest and highest reading, and how many vehicle records. The packer stores it with each
// entry beside the time index, so an overview of a whole recording reads directories only.

#include "decode/LaserNode.h"
#include "files/time/TimeIndex.h"

#include <cstdint>
#include <string>
#include <vector>

// The private header ID of the zip extra field that carries an entry's summary.
inline constexpr uint16_t kSummaryExtraId = 0x534D;
// Largest packed summary stored with an entry; a longer one is made of wider stretches.
inline constexpr size_t kSummaryMaxPacked = 24576;

struct TSummaryStretch {
    int64_t StartMs = 0;  // UTC ms of the stretch's first millisecond (a multiple of its width)
    uint32_t Readings = 0; // distance readings (records below 128)
    uint32_t NoEcho = 0;   // of which distance 0
    uint32_t Vehicles = 0; // vehicle records (224..255)
    int32_t Min = 0, Max = 0; // lowest and highest reading with an echo; both 0 without one
    bool operator==(const TSummaryStretch&) const = default;
};

class TEntrySummary {
public:
    int64_t WidthMs() const { return Width; }
    const std::vector<TSummaryStretch>& Stretches() const { return List; }
    bool Empty() const { return List.empty(); }
    // Readings and vehicle records of all stretches.
    uint64_t Readings() const;
    uint64_t Vehicles() const;

    // Starts over with stretches of WidthMs.
    void Clear(int64_t WidthMs = 1000);
    // Counts records whose times are given (kNoTime: a record that cannot be placed; left out).
    void Add(const TLaserNode* Nodes, int Count, const int64_t* Times);

    // The packed form (the extra field's data), at most MaxBytes: stretches are widened (1, 2,
    // 5, 10, 30, 60 s, ...) until it fits.
    std::vector<uint8_t> Pack(size_t MaxBytes = kSummaryMaxPacked) const;
    // False (and an empty summary) when Data is no packed summary.
    bool Unpack(const uint8_t* Data, size_t Size);

    // Summarises the segment file Path whose bytes are timed by Index; false (and an empty
    // summary) when it cannot be read or the index is empty.
    bool BuildForFile(const std::string& Path, const TTimeIndex& Index);

private:
    TSummaryStretch& StretchAt(int64_t UtcMs);
    TEntrySummary Widened(int64_t WidthMs) const;

    int64_t Width = 1000;
    std::vector<TSummaryStretch> List; // in time order
};

// The whole zip extra field (header ID, length, packed summary).
std::vector<uint8_t> SummaryExtraField(const TEntrySummary& Summary);
