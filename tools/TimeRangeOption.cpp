/*
 * Handles the time range options in two stages. ReadTimeRangeOptions checks the texts from the
 * command line alone, and ResolveTimeRange later turns them into a range using the recording's own
 * start and end. What passes between them is the texts, not parsed times.
 */
#include "TimeRangeOption.h"

#include "Commands.h"

#include <cstdio>

bool ReadTimeRangeOptions(const TCommandLine& Args, TTimeRangeTexts& Texts, std::string& Error) {
    Texts.From = Args.Value("--from").value_or("");
    Texts.To = Args.Value("--to").value_or("");
    Texts.For = Args.Value("--for").value_or("");
    for (const auto& [name, text] : {std::pair{"--from", &Texts.From}, std::pair{"--to", &Texts.To}})
        if (Args.Has(name)) {
            // The parsed value is discarded: the current time serves only as a reference for
            // checking the form.
            int64_t ms = 0;
            if (!ParseClockTime(*text, WallClockMs(), ms, Error)) {
                Error = std::string(name) + ": " + Error;
                return false;
            }
        }
    if (Args.Has("--for")) {
        int64_t ms = 0;
        if (!ParseDuration(Texts.For, ms, Error)) {
            Error = "--for: " + Error;
            return false;
        }
    }
    if (Args.Has("--to") && Args.Has("--for")) {
        Error = "--to and --for do not go together: give one of them";
        return false;
    }
    return true;
}

int ResolveTimeRange(const char* Command, const TRecording& Recording, const TTimeRangeTexts& Texts,
                     TTimeRange& Range) {
    // Reset first, so a caller's old range cannot survive an early return.
    Range = TTimeRange();
    if (!Texts.Given()) return kExitOk;
    int64_t start = kNoTime, end = kNoTime;
    RecordingSpan(Recording, start, end);
    if (start == kNoTime) {
        std::fprintf(stderr, "qmxtool %s: the recording has no times (no time index): --from, --to and --for need them\n",
                     Command);
        return kExitFailure;
    }
    std::string error;
    if (!ParseTimeRange(Texts.From, Texts.To, Texts.For, start, end, Range, error)) {
        std::fprintf(stderr, "qmxtool %s: %s\n", Command, error.c_str());
        return kExitUsage;
    }
    // An end equal to the recording's start counts as outside, but a beginning equal to its end
    // does not: for 1000 to 5000, ToMs 1000 is outside and FromMs 5000 inside. This only warns;
    // the result is still success.
    const bool outside = (Range.ToMs != kNoTime && Range.ToMs <= start) || (Range.FromMs != kNoTime && Range.FromMs > end);
    if (outside)
        std::fprintf(stderr, "qmxtool %s: %s holds no part of the recording (%s to %s)\n", Command, Range.Text().c_str(),
                     FormatLocalTime(start).c_str(), FormatLocalTime(end).c_str());
    return kExitOk;
}
