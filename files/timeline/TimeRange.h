#pragma once
// A stretch of clock time asked for on a command line ("--from 14:00 --for 15m"): the records
// whose time is From or later and before To. Times are local clock times as the time axes show
// them ("14:00", "14:00:05.250", "2026-12-15 14:00") or ISO 8601 with a zone
// ("2026-12-15T06:00:00Z", "2026-12-15T14:00+08:00"); a time of day without a date is the first
// such moment of the recording (for one that crosses midnight, possibly on its next day).
// Durations are a sequence of whole numbers with units: "15m", "1h30m", "90s", "250ms", "2d".

#include "decode/LaserNode.h"
#include "files/time/TimeIndex.h"
#include "files/timeline/Recording.h"

#include <cstdint>
#include <string>
#include <vector>

struct TTimeRange {
    int64_t FromMs = kNoTime; // kNoTime: from the recording's start
    int64_t ToMs = kNoTime;   // kNoTime: to its end

    bool Whole() const { return FromMs == kNoTime && ToMs == kNoTime; }
    // A record without a time is in no range but the whole recording.
    bool Holds(int64_t Ms) const {
        if (Whole()) return true;
        return Ms != kNoTime && (FromMs == kNoTime || Ms >= FromMs) && (ToMs == kNoTime || Ms < ToMs);
    }
    // "2026-12-15 14:00:00.000 to 2026-12-15 14:15:00.000" (local), for messages.
    std::string Text() const;
};

// The texts of --from, --to and --for (each empty when not given), against a recording that runs
// from StartMs to EndMs. False with Error set when a text is malformed, --to and --for are both
// given, the range ends before it begins, or the recording has no times.
bool ParseTimeRange(const std::string& From, const std::string& To, const std::string& For, int64_t StartMs,
                    int64_t EndMs, TTimeRange& Range, std::string& Error);
// One clock time: a time of day is the first such moment at or after NotBeforeMs, less the
// precision it was typed with (so "14:00" holds a recording that starts at 14:00:00.250).
bool ParseClockTime(const std::string& Text, int64_t NotBeforeMs, int64_t& Ms, std::string& Error);
// "15m" -> 900000; false with Error set when the text is no positive duration.
bool ParseDuration(const std::string& Text, int64_t& Ms, std::string& Error);

// The first and last times of the recording's pieces; kNoTime when none has times.
void RecordingSpan(const TRecording& Recording, int64_t& StartMs, int64_t& EndMs);
// The pieces of Recording that may hold records of Range, as a recording of their own, so what
// lies outside is never read: a piece is left out only when its times show it holds none.
TRecording PiecesInRange(const TRecording& Recording, const TTimeRange& Range);

// Keeps the records of a block that lie in the range, with their times. The buffers are kept
// from block to block, so nothing is allocated per record once they have grown.
class TRangeFilter {
public:
    explicit TRangeFilter(const TTimeRange& Range) : Range(Range) {}
    // Narrows Nodes, Count and Times to the records in the range (unchanged for the whole
    // recording, or when the block lies in it whole).
    void Apply(const TLaserNode*& Nodes, int& Count, const int64_t*& Times);

private:
    TTimeRange Range;
    std::vector<TLaserNode> KeptNodes;
    std::vector<int64_t> KeptTimes;
};
