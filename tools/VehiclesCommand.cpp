// qmxtool vehicles: the vehicles in recordings, found in one laser's readings and paired with the
// sensor's own vehicle records, as CSV lines or counts per interval.

#include "CommandLine.h"
#include "InputFile.h"
#include "Commands.h"

#include "files/export/FileWriter.h"
#include "files/timeline/Recording.h"
#include "files/timeline/RecordingStream.h"
#include "vehicles/VehicleCsv.h"
#include "vehicles/VehicleRun.h"

#include <cstdio>
#include <unistd.h>

namespace {

const char* const kUsage =
    "usage: qmxtool vehicles [--counts MINUTES] [--threshold CM] [--road CM] [--laser N]\n"
    "                        [--hysteresis CM] [--min-time MS] [--min-gap MS] [--drift CM/S]\n"
    "                        [--window MS] [--rate N] FILE...\n"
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
    "\n"
    "Exits with 1, and writes nothing, when a FILE cannot be read or holds a piece that cannot be\n"
    "loaded; with 1 after writing when bytes of a damaged archive could not be read and no loose\n"
    "file holds them; with 2 on bad usage.\n";

int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool vehicles: %s\n\n%s", Message.c_str(), kUsage);
    return kExitUsage;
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
                       "--drift", "--window", "--rate"},
                      {"--help", "-h"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    TVehicleSettings settings;
    long long countMinutes = 0;
    std::string error;
    if (!ReadSettings(args, settings, countMinutes, error)) return UsageError(error);
    if (args.Positional().empty()) return UsageError("no FILE given");

    std::vector<std::string> files = args.Positional();
    TSpooledInputs spooled; // each input opened once: what can be read only once is copied first
    if (!spooled.Spool(files, error)) return Fail(error);
    TRecording recording;
    if (!recording.OpenFiles(files)) return Fail(recording.ErrorText());
    for (const TSpooledInputs::TCopy& copy : spooled.Copies())
        recording.ShowAs(copy.Path, InputName(copy.Input));
    for (const std::string& note : recording.Notes())
        std::fprintf(stderr, "qmxtool vehicles: %s\n", note.c_str());
    TRecordingStream stream;
    stream.WithTimes();
    stream.GoOnPastDamage(); // a damaged entry breaks the stream; every other one is read
    TVehicleRun run(settings);
    const bool decoded = stream.Decode(recording, 30000, [&](const TLaserNode* Nodes, int Count, const int64_t* Times) {
        run.Feed(Nodes, Count, Times,
                 stream.BlockHoldsVehicleRecords() ? TVehicleDetector::TBlockKinds::MayHoldVehicleRecords
                                                   : TVehicleDetector::TBlockKinds::NoVehicleRecords);
        return true;
    },
    [&](const TRecordingPiece&) { run.Finish(); }); // a vehicle under the sensor ends before a break
    if (!decoded) return Fail(stream.ErrorText());
    run.Finish();

    TFileWriter out(1 << 20);
    out.Attach(STDOUT_FILENO, "standard output");
    const bool ok = countMinutes > 0 ? WriteVehicleCounts(out, CountVehicles(run.Entries(), countMinutes * 60'000))
                                     : WriteVehicleCsv(out, run.Entries());
    if (!out.Close() || !ok) return Fail(out.ErrorText());
    for (const std::string& line : stream.DamageLines())
        std::fprintf(stderr, "qmxtool vehicles: %s\n", line.c_str());
    if (recording.UnreadableBytes() > 0)
        return Fail(std::to_string(recording.UnreadableBytes()) +
                    " bytes of damaged archives could not be read and no loose file holds them");
    return stream.Damage().empty() ? kExitOk : kExitFailure;
}
