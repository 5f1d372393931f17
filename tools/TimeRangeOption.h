#pragma once
// The --from, --to and --for options of the commands that read recordings: their texts are
// checked with the other options (a malformed one is bad usage), and resolved against the
// recording once it is open (a time of day is on the recording's day).

#include "CommandLine.h"

#include "files/timeline/TimeRange.h"

#include <string>

struct TTimeRangeTexts {
    std::string From, To, For;
    bool Given() const { return !From.empty() || !To.empty() || !For.empty(); }
};

// False with Error set when a text given is no time or no duration, or --to and --for are both given.
bool ReadTimeRangeOptions(const TCommandLine& Args, TTimeRangeTexts& Texts, std::string& Error);

// The range of Texts in Recording; returns an exit status (0 when the range is set), having
// told what is wrong on standard error as "qmxtool COMMAND: ...".
int ResolveTimeRange(const char* Command, const TRecording& Recording, const TTimeRangeTexts& Texts,
                     TTimeRange& Range);
