// qmxtool decode: decodes recorded streams as the program loads them and writes the distances in
// the export format, every record as a tab-separated line, or every record as CSV with its time. The recordings are read and decoded
// in blocks, so memory does not grow with their size.

#include "CommandLine.h"
#include "InputFile.h"
#include "Commands.h"
#include "ProgressLine.h"
#include "ScannerRecording.h"
#include "TimeRangeOption.h"

#include "files/export/FileWriter.h"
#include "files/timeline/PieceReader.h"
#include "files/export/RecordFormat.h"
#include "files/timeline/Recording.h"
#include "files/timeline/RecordingStream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Printed to standard output for --help and to standard error after a usage error, so it must read
// well in both places.
const char* const kUsage =
    "usage: qmxtool decode [--max-distance N] [--records [--header] [--time]] [--encoding gbk|utf8]\n"
    "                      [--format text|csv [--vehicles]] [--scanner] [-q] [-o OUT]\n"
    "                      [--from TIME] [--to TIME | --for DURATION] FILE...\n"
    "\n"
    "Decodes the FILEs as one recorded stream and writes their records in order. A zip archive\n"
    "(.zip in any letter case) stands for its entries. When every piece (file or entry) has a\n"
    "time index they are put in the order of their first byte's time. Bytes flow from one piece\n"
    "into the next, so a frame cut at a segment boundary is decoded whole; where the stream\n"
    "breaks (more than a second without data, a missing segment, files not of one recording,\n"
    "standard input) a new stream begins and no frame joins bytes of both sides. A segment found\n"
    "twice (an entry and its loose file after a crash) is read once. '-' reads standard input.\n"
    "\n"
    "Inputs are only read, never changed. A damaged archive (its directory missing or cut by an\n"
    "interrupted append) is read from its local headers: every complete entry; what is damaged,\n"
    "and where the rest of its data is, goes to standard error ('qmxtool repair' mends it).\n"
    "\n"
    "  --max-distance N  drop samples farther than N cm (0 or more, default 30000)\n"
    "  --records         one line per record: Kind, LaserNo, Distance, Param2, Param3, Param4,\n"
    "                    separated by tabs (fields a record does not carry are 0)\n"
    "                    instead of the distance export\n"
    "  --header          with --records: a first line naming the columns\n"
    "  --time            with --records: the record's time as a first column, as in the CSV\n"
    "  --encoding E      the export's text: gbk (code page 936, CR LF: the export file format)\n"
    "                    or utf8 (UTF-8, LF); default utf8 on a terminal, gbk otherwise\n"
    "  --format F        text: the distance export (the default); csv: one line per record in\n"
    "                    UTF-8 with LF line ends under the header\n"
    "                    time,kind,laser,distance,param2,param3,param4\n"
    "  --vehicles        with --format csv: only the vehicle records (codes 224..255)\n"
    "  --scanner         the FILEs hold the 4-byte frames of a rotating scanner: one record a\n"
    "                    frame, Kind its angle in sixteenths of a degree (0..5759) and Distance\n"
    "                    in cm, and a record of Kind 5768 where a new rotation begins; the\n"
    "                    distance export lists the distance of every frame\n"
    "  --from TIME       only the records from TIME on (local clock time 14:00, 14:00:05.250,\n"
    "                    2026-12-15 14:00, or ISO 8601 with a zone, 2026-12-15T06:00:00Z); a\n"
    "                    time of day is the first such moment of the recording\n"
    "  --to TIME         only the records before TIME\n"
    "  --for DURATION    only the records before --from (or the start) plus DURATION: 15m,\n"
    "                    1h30m, 90s, 250ms, 1d. Pieces wholly outside the range are not read;\n"
    "                    a record is in the range by its time, and one without a time is not\n"
    "  -q                no progress line on a terminal\n"
    "  -o OUT            write to OUT instead of standard output (never one of the FILEs)\n"
    "\n"
    "A record's time is that of the byte where its frame starts, from the recording's time index,\n"
    "in UTC: 2026-12-15T08:30:01.250Z. It is empty where unknown: a recording made without an\n"
    "index, a raw file without its .time side file, standard input.\n"
    "\n"
    "Where the output goes: standard output (a terminal gets UTF-8 text, a file or pipe the\n"
    "export's code page 936 unless --encoding says otherwise), or OUT. A line of progress is\n"
    "shown on standard error when it is a terminal. A stream that is mostly scanner frames\n"
    "decoded without --scanner gives a warning on standard error.\n"
    "\n"
    "A damaged entry (its check sum wrong, its data not inflating, its header bad) is named on\n"
    "standard error with the bytes of it that could not be read; the stream breaks there and\n"
    "every other entry is still decoded.\n"
    "\n"
    "Exits with 1, and writes no OUT, when a FILE cannot be read at all; with 1 after writing\n"
    "OUT with every readable record when a piece is damaged or a damaged archive lost bytes\n"
    "that no loose file holds; with 2 on bad usage; 0 when everything was read.\n";

// The checked result of ParseOptions. The combinations it refuses, such as Csv with Records or
// Header without Records, never reach the code that decodes, which therefore does not test for
// them again.
struct TDecodeOptions {
    int MaxDistance = 30000;
    bool Records = false;
    bool Header = false;
    bool Time = false;
    bool Csv = false;
    bool VehiclesOnly = false;
    bool Scanner = false;
    bool Quiet = false;
    TTextEncoding Encoding = TTextEncoding::Cp936Crlf;
    TTimeRangeTexts Range;
    std::string Out;
    std::vector<std::string> Files;
};

// Prints the message followed by the whole usage text, and returns the value of kExitUsage so that
// callers can return the call directly.
int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool decode: %s\n\n%s", Message.c_str(), kUsage);
    return 2;
}

// For errors that are not the fault of the command line: the message stands alone, without the
// usage text, and the result equals kExitFailure.
int Fail(const std::string& Message) {
    std::fprintf(stderr, "qmxtool decode: %s\n", Message.c_str());
    return 1;
}

// Checks the options one after another and stops at the first that is wrong, leaving its message
// in Error. Options may be partly filled when it returns false, and is not filled at all when Help
// is set.
bool ParseOptions(int Argc, char** Argv, TDecodeOptions& Options, std::string& Error, bool& Help) {
    TCommandLine args({"--max-distance", "-o", "--encoding", "--format", "--from", "--to", "--for"},
                      {"--records", "--header", "--time", "--vehicles", "--scanner", "-q", "--help", "-h"});
    if (!args.Parse(Argc, Argv)) {
        Error = args.ErrorText();
        return false;
    }
    Help = args.Has("--help") || args.Has("-h");
    // Help returns before the other checks, so "decode --help" works without a FILE. An unknown
    // option beside it is still an error, because Parse has already run.
    if (Help) return true;
    long long maxDistance = 0;
    // The upper limit is the largest 32-bit value, so the cast to int below loses nothing; a
    // negative distance is refused.
    if (!args.IntValue("--max-distance", 30000, 0, INT32_MAX, maxDistance)) {
        Error = args.ErrorText();
        return false;
    }
    Options.MaxDistance = static_cast<int>(maxDistance);
    Options.Records = args.Has("--records");
    Options.Header = args.Has("--header");
    if (Options.Header && !Options.Records) {
        Error = "--header goes with --records";
        return false;
    }
    Options.Time = args.Has("--time");
    if (Options.Time && !Options.Records) {
        Error = "--time goes with --records (the CSV always has its time column)";
        return false;
    }
    // A missing --format and "--format text" are the same from here on, so an explicit "text" may
    // be combined with --records.
    const std::string format = args.Value("--format").value_or("text");
    if (format != "text" && format != "csv") {
        Error = "--format takes text or csv, not '" + format + "'";
        return false;
    }
    Options.Csv = format == "csv";
    if (Options.Csv && Options.Records) {
        Error = "--records and --format csv are two different outputs: give one of them";
        return false;
    }
    if (Options.Csv && args.Has("--encoding")) {
        Error = "--encoding goes with the distance export: the CSV is always UTF-8";
        return false;
    }
    Options.Scanner = args.Has("--scanner");
    Options.Quiet = args.Has("-q");
    Options.VehiclesOnly = args.Has("--vehicles");
    if (Options.VehiclesOnly && !Options.Csv) {
        Error = "--vehicles goes with --format csv";
        return false;
    }
    if (Options.VehiclesOnly && Options.Scanner) {
        Error = "--vehicles and --scanner do not go together: a scanner stream has no vehicle records";
        return false;
    }
    if (!ReadTimeRangeOptions(args, Options.Range, Error)) return false;
    Options.Out = args.Value("-o").value_or("");
    const std::string encoding =
        args.Value("--encoding").value_or(Options.Out.empty() && ::isatty(STDOUT_FILENO) ? "utf8" : "gbk");
    if (encoding != "gbk" && encoding != "utf8") {
        Error = "--encoding takes gbk or utf8, not '" + encoding + "'";
        return false;
    }
    Options.Encoding = encoding == "utf8" ? TTextEncoding::Utf8Lf : TTextEncoding::Cp936Crlf;
    Options.Files = args.Positional();
    if (Options.Files.empty()) {
        Error = "no FILE given";
        return false;
    }
    // Has to be settled before any output is opened: the inputs are still read after OUT has been
    // created, so writing over one of them would destroy the data being decoded.
    if (!Options.Out.empty() && OutputIsAnInput(Options.Out, Options.Files)) {
        Error = "the output " + Options.Out + " is one of the inputs";
        return false;
    }
    return true;
}

// Csv and Records cannot both be set here, so the order of the tests does not matter; with
// neither, the distance export is left. The rest of the command works through the TRecordFormat
// interface and asks it whether times or a total are needed.
std::unique_ptr<TRecordFormat> MakeFormat(const TDecodeOptions& Options) {
    if (Options.Csv) return std::make_unique<TCsvFormat>(Options.VehiclesOnly);
    if (Options.Records) return std::make_unique<TRecordLinesFormat>(Options.Header, Options.Time);
    return std::make_unique<TExportFormat>(Options.Encoding);
}

// Standard output, or the file Out; false when the file cannot be created.
bool OpenOutput(TFileWriter& Writer, const std::string& Out) {
    if (!Out.empty()) return Writer.Create(Out);
    Writer.Attach(STDOUT_FILENO, "standard output");
    return true;
}

// "decoding 20 pieces as one stream, 1234567 records"
void ShowProgress(TProgressLine& Progress, size_t Pieces, int64_t Records) {
    const auto now = TProgressLine::TClock::now();
    // Called for each block that has records, so the text is built only when a new line is due.
    // The same clock reading goes to Due and Status.
    if (!Progress.Due(now)) return;
    Progress.Status("decoding " + std::to_string(Pieces) + (Pieces == 1 ? " piece" : " pieces") + " as one stream, " +
                        std::to_string(Records) + " records",
                    now);
}

// A stream of scanner frames decoded as distance frames gives plausible-looking nonsense, so a
// first piece that is mostly scanner frames is pointed out.
void WarnOfScannerFrames(const std::vector<TPiece>& Pieces) {
    for (const TPiece& piece : Pieces) {
        if (piece.Path == "-") continue; // standard input cannot be looked at twice here
        TPieceReader reader;
        std::vector<uint8_t> sample(64 * 1024);
        // A piece that cannot be opened is passed over in silence: this is only a hint, and the
        // decoding reports its own errors.
        if (!reader.Open(piece)) return;
        const int n = reader.Read(sample.data(), static_cast<int>(sample.size()));
        // Below 400 bytes, that is 100 frames of 4 bytes, the share would say too little. With
        // 1000 frames' worth of data, more than 900 must look like scanner frames before the
        // warning appears.
        if (n >= 400 && ScannerFrameShare(sample.data(), static_cast<size_t>(n)) > 0.9)
            std::fprintf(stderr,
                         "qmxtool decode: warning: %s looks like a stream of scanner frames: decode it with "
                         "--scanner\n",
                         piece.Name().c_str());
        // Ends the loop after the first piece that is not standard input, so one sample at most is
        // read however many pieces there are.
        return;
    }
}

// Without a rotation record: the distance export lists the frames' distances.
class TFrameFilter {
public:
    // Copies the nodes to keep into Kept and lowers Count to their number: five nodes with one
    // rotation record among them come back as four. The returned pointer belongs to this object
    // and holds only until the next call, which reuses the buffer, so a block must be written
    // before the next is filtered.
    const TLaserNode* Readings(const TLaserNode* Nodes, int& Count) {
        Kept.clear();
        for (int i = 0; i < Count; ++i)
            if (Nodes[i].Kind != kRotationKind) Kept.push_back(Nodes[i]);
        Count = static_cast<int>(Kept.size());
        return Kept.data();
    }

private:
    std::vector<TLaserNode> Kept;
};

// Decodes the pieces twice. The first pass proves that they can be read and counts the records,
// the second writes them. OUT is opened between the two, so an input that fails in the first pass
// leaves no output behind. Returns an exit status, with the message already printed.
int DecodeScanner(const TDecodeOptions& Options, TRecordFormat& Format, const std::vector<TPiece>& Pieces) {
    // Only the distance export drops the rotation records; the CSV and the record lines keep them,
    // as they show the Kind.
    const bool exportFormat = !Options.Csv && !Options.Records;
    TFrameFilter filter;
    if (Options.Range.Given())
        return UsageError("--from, --to and --for go with distance recordings, not with --scanner");
    int64_t total = 0;
    {
        // Every piece must be readable before anything is written, and the count line needs the total.
        TScannerRecording check;
        if (!check.Decode(Pieces, [&](const TLaserNode* Nodes, int Count, const int64_t*) {
                // Called only for its effect on Count. The total must be counted through the same
                // filter as the second pass, or the count given to Begin would differ from the
                // records written.
                if (exportFormat) filter.Readings(Nodes, Count);
                total += Count;
                return true;
            }))
            return Fail(check.ErrorText());
    }
    TFileWriter out(1 << 20);
    if (!OpenOutput(out, Options.Out)) return Fail(out.ErrorText());
    TProgressLine progress = TProgressLine::ForTerminal(Options.Quiet);
    TScannerRecording recording;
    // Has to be asked for before Decode starts. The checking pass above goes without times because
    // it only counts.
    if (Format.NeedsTimes()) recording.WithTimes();
    int64_t written = 0;
    // When Begin fails, Decode is not run at all and the recording has no error text, so the
    // failure is reported below as one of the output.
    bool ok = Format.Begin(out, total) &&
              recording.Decode(Pieces, [&](const TLaserNode* Nodes, int Count, const int64_t* Times) {
                  if (exportFormat) Nodes = filter.Readings(Nodes, Count);
                  written += Count;
                  const auto now = TProgressLine::TClock::now();
                  if (progress.Due(now)) progress.Status("decoding, " + std::to_string(written) + " records", now);
                  // The result of Write goes back to Decode, so a failed write, such as on a full
                  // disk, ends the pass early.
                  return Format.Write(out, Nodes, Count, Times);
              });
    progress.Finish();
    // Tells a failed read from a failed write: ok is false in both cases, but only a failed read
    // leaves a text in the recording. The output is closed before its partial file is removed.
    if (!ok && !recording.ErrorText().empty()) {
        out.Close();
        RemovePartialOutput(Options.Out);
        return Fail(recording.ErrorText());
    }
    // Close comes first in the test so that it runs even when ok is already false. Its own result
    // counts too, because an error may show only when the last data is written out.
    if (!out.Close() || !ok) {
        RemovePartialOutput(Options.Out);
        return Fail(out.ErrorText());
    }
    // Bytes outside valid frames are only mentioned: the output is kept and the exit status stays
    // 0.
    if (recording.DroppedBytes() > 0)
        std::fprintf(stderr, "qmxtool decode: %llu bytes belong to no valid scanner frame\n",
                     static_cast<unsigned long long>(recording.DroppedBytes()));
    return 0;
}

} // namespace

// Parses the options, opens the inputs as one recording, narrows it to the time range and decodes
// it through the chosen format. Streams with --scanner branch off early to DecodeScanner.
// Everything that can fail on the input side comes before the output is opened where possible, and
// the status tells whether all data was read.
int RunDecodeCommand(int Argc, char** Argv) {
    TDecodeOptions options;
    std::string error;
    bool help = false;
    if (!ParseOptions(Argc, Argv, options, error, help)) return UsageError(error);
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const std::unique_ptr<TRecordFormat> format = MakeFormat(options);

    if (options.Scanner) {
        std::vector<TPiece> pieces;
        if (!ExpandPieces(options.Files, pieces, error)) return Fail(error);
        return DecodeScanner(options, *format, pieces);
    }
    // Each input is opened once: what can be read only once is copied first.
    TSpooledInputs spooled;
    std::vector<std::string> files = options.Files;
    if (!spooled.Spool(files, error)) return Fail(error);
    TRecording recording;
    if (!recording.OpenFiles(files)) return Fail(recording.ErrorText());
    // The copies are given the names of the inputs they were made from before notes and pieces are
    // taken, so that messages name what the user typed and not a temporary path.
    for (const TSpooledInputs::TCopy& copy : spooled.Copies())
        recording.ShowAs(copy.Path, InputName(copy.Input));
    for (const std::string& note : recording.Notes())
        std::fprintf(stderr, "qmxtool decode: %s\n", note.c_str());
    // This list serves only the scanner warning; the decoding below works from the recording
    // itself.
    std::vector<TPiece> pieces;
    for (const TRecordingPiece& piece : recording.Pieces())
        pieces.push_back(piece.AsPiece());
    WarnOfScannerFrames(pieces);
    // The texts can be resolved only now, with the recording open, because a time of day such as
    // 14:00 means its first occurrence in that recording.
    TTimeRange range;
    if (const int status = ResolveTimeRange("decode", recording, options.Range, range); status != kExitOk)
        return status;
    // The range is applied in two steps: whole pieces are left out here, and inRange drops single
    // records from the pieces that remain. With --from 14:05 and pieces of 13:00-14:00 and
    // 14:00-15:00, the first is not read, and the second is read but loses its records before
    // 14:05.
    const TRecording toRead = PiecesInRange(recording, range);
    TRangeFilter inRange(range);
    // A damaged piece is named and counted, the stream breaks there, and every other piece is
    // still read: damage on one entry never hides the rest.
    TRecordingStream stream;
    stream.GoOnPastDamage();
    // A time range needs the times even when the format prints none, since records are chosen by
    // them.
    if (format->NeedsTimes() || !range.Whole()) stream.WithTimes();
    int64_t total = 0;
    // A format that needs no total skips this pass, so its input is decoded once and total stays
    // 0.
    if (format->NeedsTotal()) {
        // First pass: the count line needs the total.
        if (!stream.Decode(toRead, options.MaxDistance, [&](const TLaserNode* Nodes, int Count, const int64_t* Times) {
                // Narrows the block to the records in range before it is counted. The second pass
                // filters in the same way, which keeps the announced count equal to the records
                // written.
                inRange.Apply(Nodes, Count, Times);
                total += Count;
                return true;
            }))
            return Fail(stream.ErrorText());
    }

    TFileWriter out(1 << 20);
    if (!OpenOutput(out, options.Out)) return Fail(out.ErrorText());

    TProgressLine progress = TProgressLine::ForTerminal(options.Quiet);
    int64_t written = 0;
    // As with scanner streams, a failed Begin skips the decoding and leaves the stream without an
    // error text, so the blame falls on the output.
    bool ok = format->Begin(out, total) &&
              stream.Decode(toRead, options.MaxDistance, [&](const TLaserNode* Nodes, int Count, const int64_t* Times) {
                  inRange.Apply(Nodes, Count, Times);
                  // A block with nothing left in range is skipped, but true must be returned:
                  // false would end the decoding before later blocks that may hold wanted records.
                  if (Count == 0) return true;
                  written += Count;
                  ShowProgress(progress, toRead.Pieces().size(), written);
                  return format->Write(out, Nodes, Count, Times);
              });
    // An error text in the stream means that reading failed, not writing. Damage to single pieces
    // does not come this way, because the stream was told to go on past it.
    if (!ok && !stream.ErrorText().empty()) {
        progress.Finish();
        out.Close();
        RemovePartialOutput(options.Out);
        return Fail(stream.ErrorText());
    }
    progress.Finish();
    // Reached after a clean pass or a failed write; Close runs in both cases, and a failure to
    // close also discards the output.
    if (!out.Close() || !ok) {
        RemovePartialOutput(options.Out);
        return Fail(out.ErrorText());
    }
    // From here on the output is complete and is kept. What remains only names the damage and sets
    // the exit status.
    for (const std::string& line : stream.DamageLines())
        std::fprintf(stderr, "qmxtool decode: %s\n", line.c_str());
    if (recording.UnreadableBytes() > 0)
        return Fail(std::to_string(recording.UnreadableBytes()) +
                    " bytes of damaged archives could not be read and no loose file holds them");
    // A damaged piece gives status 1 although every readable record was written, so a script can
    // tell a partial result from a full one.
    return stream.Damage().empty() ? 0 : 1;
}
