// qmxtool render: the graph of a recording in any of its modes, written to a picture. The input
// streams through: the time views keep the records their columns show (or fold any span, a day
// included, into the picture's columns), the rotation views the last complete rotation.

#include "CommandLine.h"
#include "Commands.h"
#include "InputFile.h"
#include "RenderInput.h"
#include "RenderRecords.h"
#include "TimeRangeOption.h"

#include "decode/LaserNode.h"
#include "decode/ScannerFrames.h"
#include "files/time/TimeIndex.h"
#include "graph/DistanceFit.h"
#include "graph/LaserGraph.h"
#include "graph/SpanColumns.h"
#include "graph/TimeAxis.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

const char* const kUsage =
    "usage: qmxtool render --mode M [--strips N] [--size WxH] [--first I] [--count N]\n"
    "                      [--time-shift S] [--distance MIN:MAX] [--scanner] [-q] FILE... -o OUT\n"
    "       qmxtool render --mode M (--all | --from TIME [--to TIME | --for DURATION])\n"
    "                      [--strips N] [--size WxH] [--distance MIN:MAX] [-q] FILE... -o OUT\n"
    "\n"
    "Draws the records of the FILEs with the graph in view mode M and writes the picture to OUT,\n"
    "in the format its extension names: .png, .jpg (or .jpeg) or .bmp. The FILEs are files of a\n"
    "recording, decoded as one stream as 'qmxtool decode' does (an archive stands for its\n"
    "entries; pieces in the order of their times; a frame cut at a segment boundary is drawn\n"
    "whole; a piece found twice is read once; no frame joins bytes across a break), or one FILE\n"
    "'-' for standard input, or one listing as 'qmxtool decode --records' writes it (a file whose\n"
    "first line is a record or the header line), which can also hold scanner records with angle\n"
    "kinds. A listing line that is no record, or a field beyond its range, is an error that names\n"
    "the line. The FILEs are only read, never changed; what is found damaged goes to standard\n"
    "error.\n"
    "\n"
    "  --mode M        160 time view; 128, 129, 130, 131, 132 time view with vehicle marks;\n"
    "                  162 time view with scan marks; 161 polar view and 164 installation view\n"
    "                  of the last complete rotation (records between two of kind 5768)\n"
    "  --strips N      1 to 3 strips; with several, the time views show one laser in each\n"
    "                  (default: a strip per laser drawn in the time views, else 1)\n"
    "  --size WxH      picture size (1100x600)\n"
    "  --first I       first record drawn (default 0)   --count N    records drawn (default all)\n"
    "  --time-shift S  2^S records per column, or 2^-S columns per record when negative (0)\n"
    "  --distance MIN:MAX  distances shown, in cm: MIN at the bottom of a strip, MAX at its top;\n"
    "                  with vehicle marks (128-132) bars are heights below the sensor's baseline\n"
    "                  and MAX-MIN is the tallest; in the polar view MAX is the outer edge.\n"
    "                  By default the range is fitted to the readings drawn, as the window's fit\n"
    "                  does (the installation view is scaled by its mounting height instead)\n"
    "  --scanner       FILE holds the 4-byte frames of a rotating scanner (angle and distance);\n"
    "                  every turn of the angle starts a rotation for the views 161 and 164.\n"
    "                  A listing of 'qmxtool decode --scanner --records' is read as any listing\n"
    "  --all           the time views: every record of the FILEs across the picture's width, a\n"
    "                  minute or a day alike. Each column shows the envelope of its records (the\n"
    "                  nearest reading in black, the rest up to the farthest in grey) and a tick\n"
    "                  above the strip for its vehicle records; the axis gives clock times where\n"
    "                  the recording has times (each side of a break labelled on its own), else\n"
    "                  record numbers. Not with --first, --count or --time-shift\n"
    "  --from TIME     as --all, the records from TIME on (local clock time 14:00, 14:00:05.250,\n"
    "                  2026-12-15 14:00, or ISO 8601 with a zone, 2026-12-15T06:00:00Z); a time\n"
    "                  of day is the first such moment of the recording\n"
    "  --to TIME       as --all, the records before TIME\n"
    "  --for DURATION  as --all, the records before --from (or the start) plus DURATION: 15m,\n"
    "                  6h, 1d. Pieces wholly outside the range are not read\n"
    "  -q              no progress line on a terminal\n"
    "\n"
    "The summary line tells which records the picture holds: in the time views as many as fit\n"
    "its columns from the first one on; with --all or a range, every one (in the range). The\n"
    "FILEs stream through: memory does not grow with their size (a listing is read whole).\n"
    "\n"
    "Exits with 1 when a FILE cannot be read or the picture cannot be written, and also after\n"
    "writing it when a damaged archive lost bytes that no loose file holds; with 2 on bad usage.\n";

// The modes --mode accepts. Values below gvTime are the views with vehicle marks, which
// SetTimeViewRange tells apart by that comparison.
constexpr int kModes[] = {gvMarks128, gvMarks129, gvMarks130, gvMarks131, gvMarks132,
                          gvTime,     gvPolar,    gvTimeScan, gvInstall};

// Prints the message and then the whole usage text, for mistakes on the command line; Fail is for
// errors met while working.
int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool render: %s\n\n%s", Message.c_str(), kUsage);
    return kExitUsage;
}

int Fail(const std::string& Message) {
    std::fprintf(stderr, "qmxtool render: %s\n", Message.c_str());
    return kExitFailure;
}

// The Qt image format named by the extension of Path, empty when Qt cannot write it.
QByteArray PictureFormat(const std::string& Path) {
    // The suffix is what follows the last dot, in lower case, so "out.PNG" gives "png". It is
    // checked before any input is read, so a name that cannot be written fails at once.
    const QByteArray suffix = QFileInfo(QString::fromStdString(Path)).suffix().toLower().toLatin1();
    if (suffix.isEmpty()) return {};
    return QImageWriter::supportedImageFormats().contains(suffix) ? suffix : QByteArray();
}

// Compares the files themselves, not the spelling of their paths, so a link to the input is
// recognised. When the comparison fails, as when neither file exists, the answer is false.
bool SameFile(const std::string& A, const std::string& B) {
    std::error_code error;
    return std::filesystem::equivalent(A, B, error);
}

// Qt's warnings (a missing XDG_RUNTIME_DIR, font look-ups) mean nothing to the user of a
// command that only draws into an image.
void QuietQtMessages(QtMsgType Type, const QMessageLogContext&, const QString& Message) {
    // Debug, info and warning messages are dropped; critical and fatal ones are still shown.
    if (Type == QtCriticalMsg || Type == QtFatalMsg)
        std::fprintf(stderr, "qmxtool render: %s\n", Message.toLocal8Bit().constData());
}

struct TRenderOptions {
    // Strips 0 and Count -1 stand for options not given: a strip per laser where the mode allows
    // it, and all records.
    int Mode = gvTime, Strips = 0, Width = 1100, Height = 600, Shift = 0;
    long long First = 0, Count = -1;
    bool Scanner = false;
    bool Span = false;  // --all or a range: every record in the picture's width
    bool Quiet = false;
    TTimeRangeTexts Range;
    bool Fit = true; // no --distance: fit the range to the readings drawn
    int DistanceMin = 0, DistanceMax = 0;
    std::vector<std::string> In;
    std::string Out;
    QByteArray Format;
};

// Negative, so that it cannot be mistaken for an exit status. ReadRenderInput reports success with
// the same value, its own kRead, and the two must stay equal.
constexpr int kGoOn = -1;

// kGoOn, or the exit status after the help or a usage error.
int ParseOptions(int Argc, char** Argv, TRenderOptions& Options) {
    // The first list holds the options that take a value, the second the plain switches.
    TCommandLine args(
        {"--mode", "--strips", "--size", "--first", "--count", "--time-shift", "--distance", "--from", "--to",
         "--for", "-o"},
        {"--scanner", "--all", "-q", "--help", "-h"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    long long mode = 0, strips = 0, shift = 0;
    if (!args.Value("--mode")) return UsageError("--mode is needed");
    // The numbers after each name are its default and the lowest and highest value taken. For
    // --strips the default 0 lies outside 1 to kMaxLasers, so 0 later means that the option was
    // absent.
    if (!args.IntValue("--mode", gvTime, 0, 1000, mode) || !args.IntValue("--strips", 0, 1, kMaxLasers, strips) ||
        !args.IntValue("--first", 0, 0, INT32_MAX, Options.First) ||
        !args.IntValue("--count", -1, -1, INT32_MAX, Options.Count) ||
        !args.IntValue("--time-shift", 0, -6, 10, shift))
        return UsageError(args.ErrorText());
    // The range 0 to 1000 above only bounds the number; the modes have gaps, such as 163, so the
    // value is looked up in the list.
    if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes))
        return UsageError("--mode takes 128, 129, 130, 131, 132, 160, 161, 162 or 164, not " +
                          *args.Value("--mode"));
    Options.Mode = static_cast<int>(mode);
    Options.Scanner = args.Has("--scanner");
    Options.Quiet = args.Has("-q");
    std::string error;
    if (!ReadTimeRangeOptions(args, Options.Range, error)) return UsageError(error);
    // A time range implies the span view even without --all, and the checks below then apply to it
    // as well.
    Options.Span = args.Has("--all") || Options.Range.Given();
    if (Options.Span) {
        const char* span = args.Has("--all") ? "--all" : "a time range";
        if (args.Has("--all") && Options.Range.Given())
            return UsageError("--all and --from, --to or --for do not go together: give one of them");
        if (Options.Mode == gvPolar || Options.Mode == gvInstall)
            return UsageError(std::string(span) + " goes with the time views, not with the rotation of mode " +
                              std::to_string(Options.Mode));
        // In a span view the number of records and the width of the picture decide how many
        // records share a column, so options that choose either by hand are refused.
        for (const char* recordOption : {"--first", "--count", "--time-shift"})
            if (args.Has(recordOption))
                return UsageError(std::string(recordOption) + " and " + span +
                                  " do not go together: the span fills the picture's width");
    }
    if (const auto range = args.Value("--distance")) {
        char colon = 0, rest = 0;
        // The last %c catches anything after the second number: "50:300" converts three items and
        // passes, "50:300x" converts four and "50" only one, and both are refused. MAX must exceed
        // MIN, which is at least 0, so MAX is positive and can be divided by in DrawRotationView.
        if (std::sscanf(range->c_str(), "%d%c%d%c", &Options.DistanceMin, &colon, &Options.DistanceMax,
                        &rest) != 3 ||
            colon != ':' || Options.DistanceMin < 0 || Options.DistanceMax <= Options.DistanceMin ||
            Options.DistanceMax > 1000000)
            return UsageError("--distance takes MIN:MAX in cm, 0 <= MIN < MAX <= 1000000, not \"" + *range +
                              "\"");
        Options.Fit = false;
    }
    Options.Strips = static_cast<int>(strips);
    Options.Shift = static_cast<int>(shift);
    if (const auto size = args.Value("--size")) {
        char x = 0, rest = 0;
        // The same trick as for --distance: exactly three conversions, so "800x600" passes and
        // "800x600px" does not. Without the option the defaults in TRenderOptions stay.
        if (std::sscanf(size->c_str(), "%d%c%d%c", &Options.Width, &x, &Options.Height, &rest) != 3 ||
            x != 'x' || Options.Width < 100 || Options.Height < 100 || Options.Width > 10000 ||
            Options.Height > 10000)
            return UsageError("--size takes WIDTHxHEIGHT between 100 and 10000, not \"" + *size + "\"");
    }
    const auto out = args.Value("-o");
    if (!out) return UsageError("-o OUT is needed");
    Options.Out = *out;
    Options.Format = PictureFormat(Options.Out);
    if (Options.Format.isEmpty())
        return UsageError(Options.Out + ": the picture format comes from the extension: .png, .jpg or .bmp");
    Options.In = args.Positional();
    if (Options.In.empty()) return UsageError("give a FILE");
    for (const std::string& file : Options.In) {
        // Writing the picture would replace the recording it was drawn from, so every input is
        // compared with the output first.
        if (SameFile(file, Options.Out))
            return UsageError(Options.Out + " is the input FILE: give another name for the picture");
        if (IsStandardInput(file) && Options.In.size() > 1)
            return UsageError("standard input ('-') is read on its own: give it as the only FILE");
    }
    return kGoOn;
}

// Pixels from the centre of the polar view to its edge, less a small margin.
int PolarRadius(const TLaserGraph& Graph) {
    // Half of the smaller side less 10 pixels: a plot 1000 wide with strips 500 high gives
    // min(500, 250) - 10 = 240. The lower bound of 10 keeps the scale above zero in a very small
    // layout.
    return std::max(std::min(Graph.PlotWidth >> 1, Graph.StripHeight >> 1) - 10, 10);
}

// The polar view's scale, so that the farthest readings of the rotation drawn (leaving out the
// farthest hundredth as outliers) reach the edge of the picture.
float FitPolarScale(const TLaserGraph& Graph, const TLaserNode* Records, int Count) {
    std::vector<int> distances;
    // Readings of 0 and records with a kind from kFullTurn up have no say in the scale. If nothing
    // is left, the scale is 1, which avoids a division by zero.
    for (int i = 0; i < Count; ++i)
        if (Records[i].Kind < kFullTurn && Records[i].Distance > 0)
            distances.push_back(Records[i].Distance);
    if (distances.empty()) return 1.0f;
    // Index of the farthest reading that counts when sorted. With 250 readings it is 250 - 1 - 2 =
    // 247, so the two farthest are left out; below 100 readings none is.
    const size_t far = distances.size() - 1 - distances.size() / 100;
    // Only the value at this one position is needed, so the readings are ordered just far enough
    // to put it there. The vector is a copy, so the records keep their order.
    std::nth_element(distances.begin(), distances.begin() + static_cast<long>(far), distances.end());
    return PolarRadius(Graph) / static_cast<float>(distances[far]);
}

// The readings of strip Strip: with several strips each strip shows its own laser.
std::vector<TLaserNode> StripReadings(const TLaserGraph& Graph, int Strip, const TLaserNode* Records,
                                      int Count) {
    // A strip that shows every laser takes all records; otherwise only those whose ReadingLaser is
    // the strip's own are copied.
    const int laser = Graph.LaserOfStrip(Strip);
    std::vector<TLaserNode> readings;
    for (int i = 0; i < Count; ++i)
        if (laser == kEveryLaser || ReadingLaser(Records[i]) == laser) readings.push_back(Records[i]);
    return readings;
}

// Without --strips the time views draw a strip for each laser among the records drawn.
void ShowStripPerLaser(const TRenderOptions& Options, TLaserGraph& Graph, const TLaserNode* Records, int Count) {
    // The views with vehicle marks are left out and keep the strips of the layout. Callers run
    // this before SetTimeViewRange, which goes through the strips and asks which laser each one
    // shows.
    if (Options.Strips == 0 && (Options.Mode == gvTime || Options.Mode == gvTimeScan))
        Graph.ShowLasers(StripLasersOf(LasersOf(Records, Count)));
}

// Sets each strip's distance range, given or fitted to the readings drawn; the summary's words.
std::string SetTimeViewRange(const TRenderOptions& Options, TLaserGraph& Graph, const TLaserNode* Records,
                             int Count) {
    std::string said;
    for (int strip = 0; strip < Graph.StripCount; ++strip) {
        // Starts as the given range; when fitting, FitDistanceRange replaces it for each strip on
        // its own, so strips can end up with different scales.
        TDistanceRange range{Options.DistanceMin, Options.DistanceMax};
        if (Options.Fit) {
            const auto readings = StripReadings(Graph, strip, Records, Count);
            // A strip for which no range can be fitted keeps the one it has and is not mentioned
            // in the summary.
            if (!FitDistanceRange(readings.data(), static_cast<int>(readings.size()), range)) continue;
        }
        if (Graph.ViewMode < gvTime) {
            // Bars are heights below the baseline: the range's span is the tallest one shown.
            const int tallest =
                Options.Fit ? Graph.StripBaseline[strip] - range.Lower : range.Upper - range.Lower;
            if (tallest > 0) Graph.SetDistanceRange(strip, 0, tallest);
        } else {
            Graph.SetDistanceRange(strip, range.Lower, range.Upper);
        }
        // The first strip opens the phrase and later ones join it, as in ", distance 50..300 cm
        // and 40..280 cm (fitted)".
        said += (said.empty() ? ", distance " : " and ") + std::to_string(range.Lower) + ".." +
                std::to_string(range.Upper) + " cm";
    }
    return said.empty() ? said : said + (Options.Fit ? " (fitted)" : "");
}


// A single input is called by its name, several by their number, to keep messages short.
std::string InputsName(const TRenderOptions& Options) {
    return Options.In.size() == 1 ? InputName(Options.In.front())
                                  : "the " + std::to_string(Options.In.size()) + " files";
}

std::string NoneToDraw(const TRenderOptions& Options, int64_t Total) {
    return InputsName(Options) + " holds " + std::to_string(Total) + " records: none to draw from record " +
           std::to_string(Options.First) + " on";
}

// Called through TRecordClock, which passes its data as an untyped pointer: Times must be the
// vector of int64_t given with the function, and Index must lie within it.
int64_t TimeOfRecord(const void* Times, int Index) {
    return (*static_cast<const std::vector<int64_t>*>(Times))[static_cast<size_t>(Index)];
}

// The counterpart of TimeOfRecord for the span view, where the axis asks by column and gets the
// time of the column's first record. Columns must point to a vector of TColumn.
int64_t TimeOfColumn(const void* Columns, int Index) {
    return (*static_cast<const std::vector<TSpanColumns::TColumn>*>(Columns))[static_cast<size_t>(Index)].FirstMs;
}

// The time views from --first on: as many records as the columns hold, 2^--time-shift a column.
bool DrawRecordView(const TRenderOptions& Options, const TRecordWindow& Window, TLaserGraph& Graph,
                    std::string& Summary) {
    // Total counts the records that came through the window, while Records holds just those kept
    // to draw. The start is limited to the total, as --first may lie beyond the end.
    const int64_t total = Window.Total(), from = std::min<int64_t>(Options.First, total);
    const std::vector<TLaserNode>& records = Window.Records();
    const int count = static_cast<int>(records.size());
    if (count <= 0) {
        Summary = NoneToDraw(Options, total);
        return false;
    }
    const int shift = Options.Shift;
    // Rounds up when several records share a column: with shift 2, 100 records take (99 >> 2) + 1
    // = 25 columns and 101 take 26. With shift -2 each record takes 4 columns, so 100 take 400,
    // limited to the plot's width.
    const int columns = shift >= 0 ? ((count - 1) >> shift) + 1 : std::min(count << -shift, Graph.PlotWidth);
    Summary = "records " + std::to_string(from) + ".." + std::to_string(from + count - 1) + " (" +
              std::to_string(count) + " of " + std::to_string(total) + ") in " + std::to_string(columns) + " of " +
              std::to_string(Graph.PlotWidth) + " columns";
    // The strips come first, then their ranges, then the plot, as each step uses what the one
    // before has set.
    ShowStripPerLaser(Options, Graph, records.data(), count);
    Summary += SetTimeViewRange(Options, Graph, records.data(), count);
    // The records passed to Plot start at index 0, but the first of them is number from in the
    // recording, and the labels should say so.
    Graph.NumberBase = from;
    // The clock keeps a pointer to the window's times, so Window must still exist when the graph
    // is plotted.
    if (Window.Timed()) Graph.Clock = {TimeOfRecord, &Window.Times()};
    Graph.Plot(records.data(), 0, count);
    return true;
}

// The polar and installation views: the last complete rotation among the records from --first.
bool DrawRotationView(const TRenderOptions& Options, const TRotationKeeper& Keeper, TLaserGraph& Graph,
                      std::string& Summary) {
    const int64_t total = Keeper.Total(), from = std::min<int64_t>(Options.First, total);
    // The part of the input asked for, not what the keeper holds: of 1000 records, --first 200
    // with --count 900 leaves 800. It serves the messages and the test for nothing to draw.
    const int64_t count = Options.Count < 0 ? total - from : std::min<int64_t>(Options.Count, total - from);
    if (count <= 0) {
        Summary = NoneToDraw(Options, total);
        return false;
    }
    const std::vector<TLaserNode>& records = Keeper.Records();
    int last = -1, end = 0;
    // start and end are positions within the kept records, with end just past the rotation; an
    // empty stretch means that none was complete.
    const int start = FindLastRotation(records.data(), static_cast<int>(records.size()), last, end);
    if (end <= start) {
        Summary = "no complete rotation among records " + std::to_string(from) + ".." +
                  std::to_string(from + count - 1) + " of " + InputsName(Options) +
                  " (a rotation lies between two records of kind 5768)";
        return false;
    }
    // The keeper may have let go of earlier records, so positions are shifted to numbers in the
    // recording: with a first number of 4000, start 10 is reported as record 4010.
    const int64_t first = Keeper.FirstNumber();
    Summary = "rotation " + std::to_string(last) + ": records " + std::to_string(first + start) + ".." +
              std::to_string(first + end - 1) + " (" + std::to_string(end - start) + " of " + std::to_string(total) +
              ")";
    // The scale is in pixels per unit of distance: a radius of 240 and a farthest distance of 480
    // give 0.5. The other rotation view does not take its scale from here.
    if (Options.Mode == gvPolar)
        Graph.DistanceScale[0] = Options.Fit ? FitPolarScale(Graph, records.data() + start, end - start)
                                             : PolarRadius(Graph) / static_cast<float>(Options.DistanceMax);
    Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    return true;
}

// --all or a range: every record, folded into the picture's columns, each drawn as its envelope.
bool DrawSpanView(const TRenderOptions& Options, TSpanColumns& Span, const TTimeRange& Range, int64_t LastMs,
                  TLaserGraph& Graph, std::string& Summary) {
    const int64_t total = Span.Records();
    // With a time range the recording itself may well hold records, so the message names the range
    // that turned out empty.
    if (total == 0) {
        Summary = InputsName(Options) + " holds no records" + (Range.Whole() ? "" : " from " + Range.Text());
        return false;
    }
    const bool timed = Span.Timed();
    std::vector<TSpanColumns::TColumn> columns;
    int shift = 0;
    // Finish fills both columns and shift. Whether the records have times is decided once and used
    // for the folding, the summary and the axis, which have to agree.
    Span.Finish(timed, columns, shift);
    std::vector<TLaserNode> records;
    std::vector<int> columnOf;
    // The graph draws records, not columns, so the envelopes are turned back into records, and
    // columnOf tells the graph where to put them.
    TSpanColumns::DrawnRecords(columns, records, columnOf);
    const std::string used =
        std::to_string(columns.size()) + " of " + std::to_string(Graph.PlotWidth) + " columns";
    // The columns know the time of their first record only, so the end of the span comes from
    // LastMs, gathered while reading.
    Summary = timed ? std::to_string(total) + " records from " + FormatLocalTime(columns.front().FirstMs) + " to " +
                          FormatLocalTime(LastMs) + " in " + used
                    : "records 0.." + std::to_string(total - 1) + " (" + std::to_string(total) + " of " +
                          std::to_string(total) + ") in " + used;
    ShowStripPerLaser(Options, Graph, records.data(), static_cast<int>(records.size()));
    Summary += SetTimeViewRange(Options, Graph, records.data(), static_cast<int>(records.size()));
    Graph.Envelope = true;
    Graph.TimeShift = shift; // the strip's caption: about 2^shift records a column
    // The graph is given a pointer to the data of a local vector. It is taken back right after
    // Plot, since the vector is gone once this function returns.
    Graph.RecordColumns = columnOf.data();
    Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    Graph.RecordColumns = nullptr;
    // The columns are labelled by the time of their first records, or by record numbers (each
    // column then holds 2^shift records).
    TTimeAxis axis;
    // With times, the axis has one entry per column, at shift 0, and asks TimeOfColumn for each.
    // Without times it is given the record count and the shift: 10000 records at shift 4 fill
    // (9999 >> 4) + 1 = 625 columns. The count is held to INT_MAX because the axis takes an int.
    if (timed)
        axis.Place(Graph.PlotWidth, 0, static_cast<int>(columns.size()), 0, 0, TRecordClock{TimeOfColumn, &columns});
    else
        axis.Place(Graph.PlotWidth, 0, static_cast<int>(std::min<int64_t>(total, INT_MAX)), shift, 0, {});
    Graph.DrawTimeAxis(axis);
    return true;
}

// The last known time among Count times.
void KeepLastTime(const int64_t* Times, int Count, int64_t& LastMs) {
    // Blocks come in order, so the last block with a known time wins. A block without times, or
    // with unknown ones only, leaves LastMs as it was.
    if (!Times) return;
    // Searches from the end and stops at the first known time: 1000, 2000, kNoTime gives 2000.
    for (int i = Count - 1; i >= 0; --i)
        if (Times[i] != kNoTime) {
            LastMs = Times[i];
            return;
        }
}

} // namespace

// Options are checked first, then the graph is laid out, then the input streams into the collector
// of the chosen view, and only then is anything drawn. This order matters because the collectors
// for the time views are sized by the graph's layout. A negative status lets the command go on;
// any other is its exit status.
int RunRenderCommand(int Argc, char** Argv) {
    TRenderOptions options;
    if (const int status = ParseOptions(Argc, Argv, options); status != kGoOn) return status;

    // Installed before the application object, whose construction can already bring up such
    // warnings.
    qInstallMessageHandler(QuietQtMessages);
    // Lets the command run without a display. Qt reads the variable when the application is
    // created, so it has to be set before; a platform chosen by the user is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt keeps referring to argc and argv for the whole life of the application, so they are
    // locals of this function that are declared before it.
    int argc = 1;
    char name[] = "qmxtool";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv); // fonts for the labels
    // The graph draws into this image through a pointer, so the image is declared first and
    // outlives it.
    QImage picture(options.Width, options.Height, QImage::Format_RGB32);
    picture.fill(ToRgb(clBtnFace));
    TLaserGraph graph(&picture, kMaxLasers, options.Mode);
    // Strips 0 is laid out as one strip; ShowStripPerLaser can change that once the lasers among
    // the records are known.
    graph.Layout(options.Mode, std::max(options.Strips, 1), options.Width, options.Height);
    // Has to precede GetVisibleNodes below, which tells how many records fit the columns.
    graph.SetTimeShift(options.Shift);
    graph.DistanceTicks = true; // the distance scale, as the window shows it

    const TRenderInput input{options.In, options.Scanner, options.Range, options.Quiet};
    TRenderRead read;
    std::string summary;
    bool drawn = false;
    if (options.Mode == gvPolar || options.Mode == gvInstall) {
        // The keeper gets no times, as the rotation views have no time axis.
        TRotationKeeper keeper(options.First, options.Count);
        const int status = ReadRenderInput(
            input, [&](const TLaserNode* Records, int Count, const int64_t*) { keeper.Add(Records, Count); }, read);
        if (status != kGoOn) return status;
        drawn = DrawRotationView(options, keeper, graph, summary);
    } else if (options.Span) {
        TSpanColumns span(graph.PlotWidth, options.Mode);
        // Stays kNoTime when no block brings a time, as with a listing.
        int64_t lastMs = kNoTime;
        const int status = ReadRenderInput(
            input,
            [&](const TLaserNode* Records, int Count, const int64_t* Times) {
                span.Add(Records, Count, Times);
                KeepLastTime(Times, Count, lastMs);
            },
            read);
        if (status != kGoOn) return status;
        drawn = DrawSpanView(options, span, read.Range, lastMs, graph, summary);
    } else {
        // The window keeps no more records than are asked for and fit the plot, which bounds its
        // memory however long the input is.
        const int64_t wanted = options.Count < 0 ? INT64_MAX : options.Count;
        TRecordWindow window(options.First, std::min<int64_t>(wanted, graph.GetVisibleNodes()));
        const int status = ReadRenderInput(
            input, [&](const TLaserNode* Records, int Count, const int64_t* Times) { window.Add(Records, Count, Times); },
            read);
        if (status != kGoOn) return status;
        drawn = DrawRecordView(options, window, graph, summary);
    }
    // Leaves before the writer is created, so a failed drawing does not touch an existing picture.
    if (!drawn) return Fail(summary);
    QImageWriter writer(QString::fromStdString(options.Out), options.Format);
    if (!writer.write(picture))
        return Fail(options.Out + ": cannot be written: " + writer.errorString().toStdString());
    std::printf("%s, mode %d, written to %s\n", summary.c_str(), options.Mode, options.Out.c_str());
    // The picture and its summary are already out at this point: damage changes the exit status
    // but does not take away what could be drawn.
    if (read.Unreadable > 0)
        return Fail(std::to_string(read.Unreadable) +
                    " bytes of damaged archives could not be read and no loose file holds them");
    if (read.Damaged) return kExitFailure; // each damaged entry was named
    return kExitOk;
}
