#pragma once
// What qmxtool render keeps of a stream of records for the views that draw records one by one, so
// memory is bounded by the picture, never by the input: the records from --first that the
// picture's columns hold (with their times), or the last complete rotation of a scanner.

#include "decode/LaserNode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The records First to First + Count - 1 of the stream, and how many records it holds in all.
class TRecordWindow {
public:
    TRecordWindow(int64_t First, int64_t Count) : FirstWanted(First), Limit(Count) {}
    void Add(const TLaserNode* Records, int Count, const int64_t* Times);
    int64_t Total() const { return Seen; }
    const std::vector<TLaserNode>& Records() const { return Kept; }
    // The UTC ms of each record kept; false when any of them has none.
    bool Timed() const { return TimesKnown; }
    const std::vector<int64_t>& Times() const { return KeptTimes; }

private:
    int64_t FirstWanted, Limit;
    int64_t Seen = 0;
    bool TimesKnown = true;
    std::vector<TLaserNode> Kept;
    std::vector<int64_t> KeptTimes;
};

// Of the records First to First + Count - 1 of the stream, those the last complete rotation needs
// (FindLastRotation): from the record before the last rotation record but one.
class TRotationKeeper {
public:
    // Count < 0: to the end.
    TRotationKeeper(int64_t First, int64_t Count) : FirstWanted(First), Limit(Count) {}
    void Add(const TLaserNode* Records, int Count);
    int64_t Total() const { return Seen; }
    // The records kept, and the number (from 0 in the stream) of the first of them.
    const std::vector<TLaserNode>& Records() const { return Kept; }
    int64_t FirstNumber() const { return FirstWanted + Dropped; }

private:
    void Keep(const TLaserNode& Record);

    int64_t FirstWanted, Limit;
    int64_t Seen = 0;
    int64_t Dropped = 0; // records in range left behind
    std::vector<TLaserNode> Kept;
    std::vector<size_t> Rotations; // indexes in Kept of the rotation records kept
};
