#pragma once
// The inputs of qmxtool render read as one stream of records, block by block, whatever they are: a
// listing as 'qmxtool decode --records' writes it (a text to edit, read whole), a recording of
// scanner frames, or a recording decoded as one stream within a clock-time range. Only a listing
// is held in memory: a recording of any size streams through. Progress goes to a terminal.

#include "TimeRangeOption.h"

#include "decode/LaserNode.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TRenderInput {
    std::vector<std::string> Files; // each read once: what can be read only once is spooled before
    bool Scanner = false;
    TTimeRangeTexts Range;
    bool Quiet = false;
};

struct TRenderRead {
    uint64_t Unreadable = 0; // bytes of damaged archives that no loose file holds
    bool Damaged = false;    // a piece was damaged: named on standard error
    bool Listing = false;    // the input was a listing
    TTimeRange Range;        // the range read, resolved against the recording
};

// Records of one block and their UTC ms (null when no time is known, kNoTime where one is not).
using TRenderSink = std::function<void(const TLaserNode* Records, int Count, const int64_t* Times)>;

// Hands every record of In to Sink, in order. Returns -1 when the input was read (damage named on
// standard error and told in Read), or else the exit status after saying why on standard error.
int ReadRenderInput(const TRenderInput& In, const TRenderSink& Sink, TRenderRead& Read);
