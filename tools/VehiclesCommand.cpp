// qmxtool vehicles: the vehicles in recordings, found in one laser's readings and paired with the
// sensor's own vehicle records, as CSV lines or counts per interval.

#include "CommandLine.h"
#include "Commands.h"
#include "ProgressLine.h"
#include "ScannerRecording.h"
#include "TimeRangeOption.h"

#include "files/export/FileWriter.h"
#include "files/timeline/Recording.h"
#include "files/timeline/RecordingStream.h"
#include "vehicles/VehicleCsv.h"
#include "vehicles/VehicleRun.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kUsage =
    "usage: qmxtool vehicles [--counts MINUTES] [--threshold CM] [--road CM] [--laser N]\n"
    "                        [--hysteresis CM] [--min-time MS] [--min-gap MS] [--drift CM/S]\n"
    "                        [--window MS] [--rate N] [--from TIME] [--to TIME | --for DURATION]\n"
    "                        [-q] [-o OUT] FILE...\n"
    "\n"
    "Finds the vehicles in recordings: stretches where one laser's readings come closer than the\n"
    "road by more than the threshold, the road level being learnt from the readings. The FILEs\n"
    "(archives, segments, kept pieces) are read as one recording: their pieces in time order,\n"
    "each once, decoded as one stream, so a frame cut by a segment boundary is read whole and a\n"
    "vehicle may run on from one piece into the next; the stream breaks where the recording was\n"
    "interrupted. '-' reads standard input. The sensor's own vehicle records (\"#CART\" lines)\n"
    "are paired with the vehicles found when one lies within the window around a vehicle.\n"
    "\n"
    "Writes one CSV line per vehicle, in time order, under the header\n"
    "  start,end,duration_ms,source,code,number,lowest_cm,height_cm,road_cm\n"
    "start and end are the times of its first and last reading (of the record, for one the\n"
    "sensor alone reported) in UTC, 2026-12-15T08:30:01.250Z; source is both, detected or device;\n"
    "code and number are the sensor record's code (F0) and its first number; lowest_cm is the\n"
    "closest reading, height_cm the road level minus it, road_cm the road level used. A field\n"
    "is empty where it is unknown: times of a recording without a time index, the measures of a\n"
    "vehicle only the sensor reported, the code of one only the readings show.\n"
    "\n"
    "  --counts MINUTES  counts per interval of clock time instead, under the header\n"
    "                    interval_start,detected,device,both (each vehicle counted once, by\n"
    "                    its source; vehicles without a time are counted last, interval empty)\n"
    "  --threshold CM    how much closer than the road a vehicle is (default 30)\n"
    "  --road CM         the road level, instead of learning it from the readings\n"
    "  --laser N         the laser whose readings are used, 0 to 7 (default 0)\n"
    "  --hysteresis CM   a vehicle ends only when readings are back within threshold minus\n"
    "                    this of the road (default 10)\n"
    "  --min-time MS     readings beyond the threshold for this long begin a vehicle (default 30)\n"
    "  --min-gap MS      readings back at the road for this long end it (default 100)\n"
    "  --drift CM/S      how fast the learnt road level may follow a drifting road (default 10)\n"
    "  --window MS       how far from a vehicle a sensor record still pairs with it (default 1000)\n"
    "  --rate N          records a second taken for recordings without times (default 3840)\n"
    "  --from TIME       only the readings and records from TIME on (local clock time 14:00,\n"
    "                    14:00:05.250, 2026-12-15 14:00, or ISO 8601 with a zone); a vehicle\n"
    "                    under the sensor at the range's edge is cut there\n"
    "  --to TIME         only those before TIME\n"
    "  --for DURATION    only those before --from (or the start) plus DURATION: 15m, 1h30m, 90s\n"
    "  -q                no progress line on a terminal\n"
    "  -o OUT            write to OUT instead of standard output (never one of the FILEs)\n"
    "\n"
    "Exits with 1, and writes nothing, when a FILE cannot be read or holds a piece that cannot be\n"
    "loaded; with 1 after writing when bytes of a damaged archive could not be read and no loose\n"
    "file holds them; with 2 on bad usage.\n";

int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool vehicles: %s\n\n%s", Message.c_str(), kUsage);
    return kExitUsage;
}

// A partial output file is removed; a device or pipe named as OUT is left alone.
void RemovePartialOutput(const std::string& Path) {
    struct stat st {};
    if (!Path.empty() && ::lstat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(Path.c_str());
}

// True when Out already exists as the same file as one of the inputs.
bool OutputIsAnInput(const std::string& Out, const std::vector<std::string>& Files) {
    struct stat out {};
    if (::stat(Out.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return false;
    for (const std::string& file : Files) {
        struct stat in {};
        if (file != "-" && ::stat(file.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return true;
    }
    return false;
}

int Fail(const std::string& Message) {
    std::fprintf(stderr, "qmxtool vehicles: %s\n", Message.c_str());
    return kExitFailure;
}

bool ReadSettings(TCommandLine& Args, TVehicleSettings& s, long long& CountMinutes, std::string& Error) {
    struct TOption {
        const char* Name;
        int& Value;
        long long Min, Max;
    } options[] = {
        {"--threshold", s.ThresholdCm, 1, 10000}, {"--road", s.RoadCm, 1, 32767},
        {"--laser", s.Laser, 0, 7},               {"--hysteresis", s.HysteresisCm, 0, 9999},
        {"--min-time", s.MinBeginMs, 0, 60000},   {"--min-gap", s.MinGapMs, 0, 60000},
        {"--drift", s.DriftCmPerS, 0, 10000},     {"--window", s.MatchWindowMs, 0, 60000},
        {"--rate", s.RecordsPerSecond, 1, 1000000},
    };
    for (TOption& o : options) {
        long long value = 0;
        if (!Args.IntValue(o.Name, o.Value, o.Min, o.Max, value)) {
            Error = Args.ErrorText();
            return false;
        }
        o.Value = static_cast<int>(value);
    }
    if (!Args.IntValue("--counts", 0, 1, 7 * 24 * 60, CountMinutes)) {
        Error = Args.ErrorText();
        return false;
    }
    const char* problem = nullptr;
    if (!CheckVehicleSettings(s, problem)) {
        Error = problem;
        return false;
    }
    return true;
}

} // namespace

int RunVehiclesCommand(int Argc, char** Argv) {
    TCommandLine args({"--counts", "--threshold", "--road", "--laser", "--hysteresis", "--min-time", "--min-gap",
                       "--drift", "--window", "--rate", "--from", "--to", "--for", "-o"},
                      {"--help", "-h", "-q"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    TVehicleSettings settings;
    long long countMinutes = 0;
    std::string error;
    if (!ReadSettings(args, settings, countMinutes, error)) return UsageError(error);
    TTimeRangeTexts rangeTexts;
    if (!ReadTimeRangeOptions(args, rangeTexts, error)) return UsageError(error);
    if (args.Positional().empty()) return UsageError("no FILE given");
    const std::string outPath = args.Value("-o").value_or("");
    if (!outPath.empty() && OutputIsAnInput(outPath, args.Positional()))
        return UsageError("the output " + outPath + " is one of the inputs");

    TRecording recording;
    if (!recording.OpenFiles(args.Positional())) return Fail(recording.ErrorText());
    for (const std::string& note : recording.Notes())
        std::fprintf(stderr, "qmxtool vehicles: %s\n", note.c_str());
    {
        std::vector<TPiece> pieces;
        for (const TRecordingPiece& piece : recording.Pieces())
            pieces.push_back(piece.AsPiece());
        std::string name;
        if (LooksLikeScannerFrames(pieces, name))
            std::fprintf(stderr,
                         "qmxtool vehicles: warning: %s looks like a stream of scanner frames: vehicles are found in "
                         "distance readings, and its frames read as such give none that are real\n",
                         name.c_str());
    }
    TTimeRange range;
    if (const int status = ResolveTimeRange("vehicles", recording, rangeTexts, range); status != kExitOk)
        return status;
    const TRecording toRead = PiecesInRange(recording, range);
    TRangeFilter inRange(range);
    TProgressLine progress = TProgressLine::ForTerminal(args.Has("-q"));
    int64_t seen = 0;
    TRecordingStream stream;
    stream.WithTimes();
    TVehicleRun run(settings);
    const bool decoded = stream.Decode(toRead, 30000, [&](const TLaserNode* Nodes, int Count, const int64_t* Times) {
        seen += Count;
        if (const auto now = TProgressLine::TClock::now(); progress.Due(now))
            progress.Status("finding vehicles, " + std::to_string(seen) + " records, " +
                                std::to_string(run.Entries().size()) + " vehicles",
                            now);
        inRange.Apply(Nodes, Count, Times);
        if (Count == 0) return true;
        run.Feed(Nodes, Count, Times,
                 stream.BlockHoldsVehicleRecords() ? TVehicleDetector::TBlockKinds::MayHoldVehicleRecords
                                                   : TVehicleDetector::TBlockKinds::NoVehicleRecords);
        return true;
    },
    [&](const TRecordingPiece&) { run.Finish(); }); // a vehicle under the sensor ends before a break
    progress.Finish();
    if (!decoded) return Fail(stream.ErrorText());
    run.Finish();

    TFileWriter out(1 << 20);
    if (outPath.empty())
        out.Attach(STDOUT_FILENO, "standard output");
    else if (!out.Create(outPath))
        return Fail(out.ErrorText());
    const bool ok = countMinutes > 0 ? WriteVehicleCounts(out, CountVehicles(run.Entries(), countMinutes * 60'000))
                                     : WriteVehicleCsv(out, run.Entries());
    if (!out.Close() || !ok) {
        RemovePartialOutput(outPath);
        return Fail(out.ErrorText());
    }
    if (recording.UnreadableBytes() > 0)
        return Fail(std::to_string(recording.UnreadableBytes()) +
                    " bytes of damaged archives could not be read and no loose file holds them");
    return kExitOk;
}
