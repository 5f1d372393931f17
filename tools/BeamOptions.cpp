/*
 * Checks the beam pair's options in turn and stops at the first problem, leaving its text in
 * Error; on false the settings may already be partly filled.
 */
#include "BeamOptions.h"

#include "CommandLine.h"

#include <cstdio>

bool ReadBeamOptions(TCommandLine& Args, TBeamSettings& b, std::string& Error) {
    const auto pair = Args.Value("--pair");
    // Without a pair the other beam options would have no effect, so they are refused instead of
    // being silently ignored.
    if (!pair) {
        for (const char* name : {"--spacing", "--footprint", "--classes"})
            if (Args.Has(name)) {
                Error = std::string(name) + " needs --pair";
                return false;
            }
        return true;
    }
    // %n is not counted as a conversion, so 2 is a full match. "0,1" leaves used at 3, its whole
    // length; "0,1x" also leaves 3 but is 4 long, so it is refused.
    int first = -1, second = -1, used = 0;
    if (std::sscanf(pair->c_str(), "%d,%d%n", &first, &second, &used) != 2 || used != static_cast<int>(pair->size()) ||
        first < 0 || first > 7 || second < 0 || second > 7 || first == second) {
        Error = "--pair " + *pair + " is not two different lasers 0 to 7, such as 0,1";
        return false;
    }
    if (!Args.Has("--spacing")) {
        Error = "--pair needs --spacing, the distance between the beams along the lane";
        return false;
    }
    b.FirstLaser = first;
    b.SecondLaser = second;
    long long spacing = 0, footprint = 0;
    if (!Args.IntValue("--spacing", 100, 10, 2000, spacing) || !Args.IntValue("--footprint", 10, 0, 200, footprint)) {
        Error = Args.ErrorText();
        return false;
    }
    b.SpacingCm = static_cast<int>(spacing);
    b.FootprintCm = static_cast<int>(footprint);
    if (const auto classes = Args.Value("--classes"); classes && !b.Classes.Parse(*classes, Error)) return false;
    const char* problem = nullptr;
    if (!CheckBeamSettings(b, problem)) {
        Error = problem;
        return false;
    }
    return true;
}
