// qmxtool vehicles: the vehicles in recordings, found in one laser's readings and paired with the
// sensor's own vehicle records, as CSV lines or counts per interval.

#include "BeamOptions.h"
#include "CommandLine.h"
#include "InputFile.h"
#include "Commands.h"
#include "ProgressLine.h"
#include "ScannerRecording.h"
#include "TimeRangeOption.h"

#include "files/export/FileWriter.h"
#include "files/timeline/Recording.h"
#include "files/time/TimeIndex.h"
#include "files/timeline/RecordingStream.h"
#include "vehicles/VehicleCsv.h"
#include "vehicles/VehicleRun.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads recordings as one stream of readings and reports the vehicles found in it, as one CSV line
// each or as counts per interval. The options are checked before an input is read, and the time
// range is resolved after the recording opens, because a time of day needs the recording's day.
// The decoded blocks are cut to that range and fed to one detection run, which collects vehicles,
// road changes and spans of data. The output is opened only when decoding has succeeded, so a
// failure before then leaves nothing written. Notes, warnings and progress go to standard error,
// which keeps the CSV on standard output clear of them.
const char* const kUsage =
    "usage: qmxtool vehicles [--counts MINUTES [--utc]] [--threshold CM] [--road CM] [--laser N]\n"
    "                        [--hysteresis CM] [--min-time MS] [--min-gap MS] [--drift CM/S]\n"
    "                        [--road-change S] [--window MS] [--rate N]\n"
    "                        [--pair FIRST,SECOND --spacing CM [--footprint CM] [--classes LIST]]\n"
    "                        [--from TIME] [--to TIME | --for DURATION] [-q] [-o OUT] FILE...\n"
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
    "  start,end,duration_ms,source,code,number,lowest_cm,height_cm,road_cm,\n"
    "  first_record,last_record,speed_kmh,length_m,class,direction\n"
    "start and end are the times of its first and last reading (of the record, for one the\n"
    "sensor alone reported) in UTC, 2026-12-15T08:30:01.250Z; duration_ms is from the times, or\n"
    "from the record pace (--rate) where they are unknown; source is both, detected or device;\n"
    "code and number are the sensor record's code (240) and its first number; lowest_cm is the\n"
    "lowest level several neighbouring readings hold, height_cm the road level minus it, road_cm\n"
    "the road level used; first_record and last_record number its first and last record from 0,\n"
    "the first record of the FILEs. A field is empty where it is unknown: times of a recording\n"
    "without a time index, the measures of a vehicle only the sensor reported, the code of one\n"
    "only the readings show. A vehicle already under the sensor when the data began, and a road\n"
    "that moved (closer or farther for good), are told on standard error.\n"
    "\n"
    "With --pair, a detector reads each of two lasers whose beams lie one after the other along\n"
    "the lane, and a vehicle both beams saw gets speed_kmh (the spacing over the time between its\n"
    "starts at the two beams, checked against the time between its ends), length_m (speed times\n"
    "its time under a beam, less the beam's footprint), class (motorcycle, car, van, truck_bus,\n"
    "long, by length) and direction (forward: FIRST before SECOND; wrong_way). A vehicle that\n"
    "stopped or changed speed between the beams, or that one beam missed, has no speed and the\n"
    "class unknown. Without --pair these four fields are empty.\n"
    "\n"
    "  --counts MINUTES  counts per interval of the local clock (TZ) instead, under the header\n"
    "                    interval_start,detected,device,both,data_s (each vehicle counted once,\n"
    "                    by its source; data_s the seconds of data the interval holds, and an\n"
    "                    interval without data has its counts empty; vehicles without a time are\n"
    "                    counted last, interval empty); with --pair followed by the counts by\n"
    "                    class: motorcycle,car,van,truck_bus,long,unknown\n"
    "  --utc             intervals of UTC instead of the local clock\n"
    "  --threshold CM    how much closer than the road a vehicle is (default 30)\n"
    "  --road CM         the road level, instead of learning it from the readings\n"
    "  --laser N         only the readings of laser N, 0 to 7, are used (default: every reading; a\n"
    "                    2-byte frame carries no laser number)\n"
    "  --hysteresis CM   a vehicle ends only when readings are back within threshold minus\n"
    "                    this of the road (default 10)\n"
    "  --min-time MS     readings beyond the threshold for this long begin a vehicle (default 30)\n"
    "  --min-gap MS      readings back at the road for this long end it (default 100)\n"
    "  --drift CM/S      how fast the learnt road level may follow a drifting road (default 10)\n"
    "  --road-change S   a level closer than the road held this long becomes the road\n"
    "                    (default 300; 0: never)\n"
    "  --window MS       how far from a vehicle a sensor record still pairs with it (default 1000)\n"
    "  --rate N          records a second taken for recordings without times (default 3840)\n"
    "  --pair FIRST,SECOND  the lasers of two beams along the lane, FIRST the one traffic in the\n"
    "                    lane's direction reaches first (0 to 7)\n"
    "  --spacing CM      the distance between the two beams along the lane, at the road\n"
    "  --footprint CM    a beam's spot on the road along the lane (default 10)\n"
    "  --classes LIST    the longest motorcycle, car, van and truck or bus in metres; longer is\n"
    "                    long (default 2.5,5.5,7.5,13)\n"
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

// Prints the message and then the whole usage text, and returns the status so a caller can write
// "return UsageError(...)". The message goes through %s because it can hold text the user typed,
// percent signs included.
int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool vehicles: %s\n\n%s", Message.c_str(), kUsage);
    return kExitUsage;
}

// For failures after the command line was found in order, hence without the usage text.
int Fail(const std::string& Message) {
    std::fprintf(stderr, "qmxtool vehicles: %s\n", Message.c_str());
    return kExitFailure;
}

// Fills s and CountMinutes from the options, stopping at the first bad one with Error set. Options
// read before the bad one are already stored by then, so s is not to be used after false.
bool ReadSettings(TCommandLine& Args, TVehicleSettings& s, long long& CountMinutes, std::string& Error) {
    struct TOption {
        const char* Name;
        // A reference to the field in s, so storing into the table's row sets the setting itself.
        // The table must not outlive s.
        int& Value;
        long long Min, Max;
    } options[] = {
        {"--threshold", s.ThresholdCm, 1, 10000}, {"--road", s.RoadCm, 1, 32767},
        {"--laser", s.Laser, 0, 7},               {"--hysteresis", s.HysteresisCm, 0, 9999},
        {"--min-time", s.MinBeginMs, 0, 60000},   {"--min-gap", s.MinGapMs, 0, 60000},
        {"--drift", s.DriftCmPerS, 0, 10000},     {"--window", s.MatchWindowMs, 0, 60000},
        {"--rate", s.RecordsPerSecond, 1, 1000000}, {"--road-change", s.RoadChangeS, 0, 86400},
    };
    // The value s holds on entry is handed over as the default, so the defaults live in
    // TVehicleSettings and an option not given leaves its field as it was.
    for (TOption& o : options) {
        long long value = 0;
        if (!Args.IntValue(o.Name, o.Value, o.Min, o.Max, value)) {
            Error = Args.ErrorText();
            return false;
        }
        // The narrowing loses nothing: the largest upper bound in the table is 1000000, which fits
        // an int.
        o.Value = static_cast<int>(value);
    }
    // The default 0 lies below the least value accepted, 1, so 0 afterwards means that --counts
    // was not given. The most is 7 * 24 * 60 = 10080 minutes, one week.
    if (!Args.IntValue("--counts", 0, 1, 7 * 24 * 60, CountMinutes)) {
        Error = Args.ErrorText();
        return false;
    }
    const char* problem = nullptr;
    // Each value is within its own bounds by now; this looks at the settings together. A false
    // return has to set problem, since a std::string cannot be assigned a null pointer.
    if (!CheckVehicleSettings(s, problem)) {
        Error = problem;
        return false;
    }
    return true;
}

// "2026-12-15T08:30:01.250Z (record 1234)", or the record alone without a time.
std::string WhenText(int64_t TimeMs, int64_t Record) {
    std::string text;
    if (TimeMs != kNoTime) {
        // UTC whatever --utc says, so that a time in a message can be looked up in the start
        // column of the CSV.
        AppendClockTime(TimeMs, TCountClock::Utc, text);
        text += " (record " + std::to_string(Record) + ")";
    } else {
        text = "record " + std::to_string(Record);
    }
    return text;
}

// Called once the run is finished, so the messages come in two groups, road changes first and then
// early vehicles, and not interleaved by time.
void TellRoadChangesAndEarlyVehicles(const TVehicleRun& Run) {
    for (const TRoadChange& c : Run.RoadChanges())
        std::fprintf(stderr, "qmxtool vehicles: warning: the road moved from %d cm to %d cm at %s; vehicles are measured "
                             "against the new level from there\n",
                     c.FromCm, c.ToCm, WhenText(c.TimeMs, c.Record).c_str());
    // An entry only the sensor reported has no found vehicle, so HasFound() is asked before Found
    // is read.
    for (const TVehicleEntry& e : Run.Entries())
        if (e.HasFound() && e.Found.BegunBefore)
            std::fprintf(stderr, "qmxtool vehicles: the vehicle at %s was already under the sensor when the data began\n",
                         WhenText(e.Found.StartMs, e.Found.StartRecord).c_str());
}

} // namespace

// Returns the exit status. The order matters: usage checks, inputs, range, decoding, output, and
// last the damage, which is told after the result is written because that result is kept.
int RunVehiclesCommand(int Argc, char** Argv) {
    // The first list holds the options that take a value, the second the plain flags. An option
    // read further down must be in one of them.
    TCommandLine args({"--counts", "--threshold", "--road", "--laser", "--hysteresis", "--min-time", "--min-gap",
                       "--drift", "--window", "--rate", "--road-change", "--pair", "--spacing", "--footprint",
                       "--classes", "--from", "--to", "--for", "-o"},
                      {"--help", "-h", "--utc", "-q"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    // Help comes before the other checks, so "vehicles --help" works without a FILE. It goes to
    // standard output with success, unlike the usage printed after an error.
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    TVehicleSettings settings;
    long long countMinutes = 0;
    std::string error;
    TBeamSettings beams;
    // The || stops at the first reader that fails, so error holds that reader's complaint.
    if (!ReadSettings(args, settings, countMinutes, error) || !ReadBeamOptions(args, beams, error)) return UsageError(error);
    // --pair names its two lasers itself, which leaves no meaning for a single one.
    if (beams.On() && args.Has("--laser")) return UsageError("--laser and --pair do not go together");
    TTimeRangeTexts rangeTexts;
    if (!ReadTimeRangeOptions(args, rangeTexts, error)) return UsageError(error);
    if (args.Positional().empty()) return UsageError("no FILE given");
    // CSV lines are in UTC anyway; the option only chooses the clock by which intervals are cut.
    if (args.Has("--utc") && countMinutes == 0) return UsageError("--utc goes with --counts");
    // An empty path stands for standard output from here on.
    const std::string outPath = args.Value("-o").value_or("");
    // Compared with the FILEs as the user gave them, before spooling can put a copy's path in
    // place of one.
    if (!outPath.empty() && OutputIsAnInput(outPath, args.Positional()))
        return UsageError("the output " + outPath + " is one of the inputs");

    std::vector<std::string> files = args.Positional();
    // Declared before the recording and so destroyed after it: the owner of the copies outlives
    // their reader.
    TSpooledInputs spooled; // each input opened once: what can be read only once is copied first
    if (!spooled.Spool(files, error)) return Fail(error);
    TRecording recording;
    if (!recording.OpenFiles(files)) return Fail(recording.ErrorText());
    // Messages then name the input the user gave and not the path of its copy.
    for (const TSpooledInputs::TCopy& copy : spooled.Copies())
        recording.ShowAs(copy.Path, InputName(copy.Input));
    for (const std::string& note : recording.Notes())
        std::fprintf(stderr, "qmxtool vehicles: %s\n", note.c_str());
    {
        std::vector<TPiece> pieces;
        for (const TRecordingPiece& piece : recording.Pieces())
            pieces.push_back(piece.AsPiece());
        std::string name;
        // Only a warning: the run goes on with the frames read as distances. The call fills name
        // with the input to blame.
        if (LooksLikeScannerFrames(pieces, name))
            std::fprintf(stderr,
                         "qmxtool vehicles: warning: %s looks like a stream of scanner frames: vehicles are found in "
                         "distance readings, and its frames read as such give none that are real\n",
                         name.c_str());
    }
    TTimeRange range;
    // The reason has already been told on standard error, so the status is passed on without Fail.
    if (const int status = ResolveTimeRange("vehicles", recording, rangeTexts, range); status != kExitOk)
        return status;
    // Two steps of narrowing: whole pieces are left out here, and inRange cuts the records of the
    // remaining ones at the exact edges.
    const TRecording toRead = PiecesInRange(recording, range);
    TRangeFilter inRange(range);
    TProgressLine progress = TProgressLine::ForTerminal(args.Has("-q"));
    int64_t seen = 0;
    TRecordingStream stream;
    stream.WithTimes();
    stream.GoOnPastDamage(); // a damaged entry breaks the stream; every other one is read
    TVehicleRun run(settings, beams);
    // The callback returns true on every path, so nothing here ends the decoding early. Times
    // belongs to the same records as Nodes, and both are cut together below.
    const bool decoded = stream.Decode(toRead, 30000, [&](const TLaserNode* Nodes, int Count, const int64_t* Times) {
        // Counted before the range cuts the block, so the progress line moves on even while
        // records outside the range are passed over.
        seen += Count;
        if (const auto now = TProgressLine::TClock::now(); progress.Due(now))
            progress.Status("finding vehicles, " + std::to_string(seen) + " records, " +
                                std::to_string(run.Entries().size()) + " vehicles",
                            now);
        // Adjusts the callback's own Nodes, Count and Times to the part within the range; a Count
        // of 0 means that the block lies wholly outside it.
        inRange.Apply(Nodes, Count, Times);
        if (Count == 0) return true;
        // The hint describes the block before it was cut. It stays true for the part fed, since a
        // part of a block without vehicle records has none either.
        run.Feed(Nodes, Count, Times,
                 stream.BlockHoldsVehicleRecords() ? TVehicleDetector::TBlockKinds::MayHoldVehicleRecords
                                                   : TVehicleDetector::TBlockKinds::NoVehicleRecords);
        return true;
    },
    [&](const TRecordingPiece&) { run.Finish(); }); // a vehicle under the sensor ends before a break
    // Ends the progress line before other messages are written to the same terminal.
    progress.Finish();
    if (!decoded) return Fail(stream.ErrorText());
    // The callback above ends vehicles at breaks; this ends the one still under the sensor when
    // the last record has been read.
    run.Finish();

    TFileWriter out(1 << 20);
    if (outPath.empty())
        out.Attach(STDOUT_FILENO, "standard output");
    else if (!out.Create(outPath))
        return Fail(out.ErrorText());
    // Told only once the output could be opened, so a failure to create it is not buried under
    // warnings.
    TellRoadChangesAndEarlyVehicles(run);
    const TCountClock clock = args.Has("--utc") ? TCountClock::Utc : TCountClock::Local;
    std::vector<TVehicleCount> counts;
    // Minutes become milliseconds: 15 gives 900,000, and the longest interval, 10080, gives
    // 604,800,000. The spans of data tell an interval without vehicles from one without data.
    if (countMinutes > 0) counts = CountVehicles(run.Entries(), countMinutes * 60'000, run.Spans(), clock);
    // With paired beams the counts by class follow the other columns.
    const bool ok = countMinutes > 0 ? WriteVehicleCounts(out, counts, clock, beams.On())
                                     : WriteVehicleCsv(out, run.Entries());
    // Close() stands first so that it runs even when writing failed; bytes still buffered may meet
    // their error only there. What was written to the output is then removed.
    if (!out.Close() || !ok) {
        RemovePartialOutput(outPath);
        return Fail(out.ErrorText());
    }
    for (const std::string& line : stream.DamageLines())
        std::fprintf(stderr, "qmxtool vehicles: %s\n", line.c_str());
    // Asked of the whole recording and not of toRead, so a time range does not narrow this count.
    // The output already written stays in place.
    if (recording.UnreadableBytes() > 0)
        return Fail(std::to_string(recording.UnreadableBytes()) +
                    " bytes of damaged archives could not be read and no loose file holds them");
    // Entries the stream had to pass over were listed above; the result stands, but the status
    // tells that it is incomplete.
    return stream.Damage().empty() ? kExitOk : kExitFailure;
}
