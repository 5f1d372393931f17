// qmxtool render: the graph of a recording in any of its modes, written to a picture.

#include "CommandLine.h"
#include "Commands.h"
#include "InputFile.h"
#include "RecordListing.h"
#include "ScannerRecording.h"

#include "decode/LaserNode.h"
#include "decode/ScannerFrames.h"
#include "decode/StreamDecode.h"
#include "files/archive/ArchiveReader.h"
#include "files/timeline/Recording.h"
#include "files/timeline/RecordingStream.h"
#include "graph/DistanceFit.h"
#include "graph/LaserGraph.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

const char* const kUsage =
    "usage: qmxtool render --mode M [--strips N] [--size WxH] [--first I] [--count N]\n"
    "                      [--time-shift S] [--distance MIN:MAX] [--scanner] FILE... -o OUT\n"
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
    "\n"
    "The summary line tells which records the picture holds: in the time views as many as fit\n"
    "its columns from the first one on.\n"
    "\n"
    "Exits with 1 when a FILE cannot be read or the picture cannot be written, and also after\n"
    "writing it when a damaged archive lost bytes that no loose file holds; with 2 on bad usage.\n";

constexpr int kModes[] = {gvMarks128, gvMarks129, gvMarks130, gvMarks131, gvMarks132,
                          gvTime,     gvPolar,    gvTimeScan, gvInstall};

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
    const QByteArray suffix = QFileInfo(QString::fromStdString(Path)).suffix().toLower().toLatin1();
    if (suffix.isEmpty()) return {};
    return QImageWriter::supportedImageFormats().contains(suffix) ? suffix : QByteArray();
}

bool SameFile(const std::string& A, const std::string& B) {
    std::error_code error;
    return std::filesystem::equivalent(A, B, error);
}

// Fields a record does not carry read as 0, as in a listing.
TLaserNode CarriedFields(const TLaserNode& Node) {
    TLaserNode n{};
    n.Kind = Node.Kind;
    n.Distance = Node.Distance;
    if (n.Kind < 128) {
        n.LaserNo = Node.LaserNo;
    } else {
        n.Param2 = Node.Param2;
        n.Param3 = Node.Param3;
        n.Param4 = Node.Param4;
    }
    return n;
}

// The files of a recording decoded as one stream. Unreadable counts the bytes of damaged
// archives that no piece holds.
bool DecodeRecording(const std::vector<std::string>& Files, std::vector<TLaserNode>& Nodes, uint64_t& Unreadable,
                     bool& Damaged, std::string& Error) {
    TRecording recording;
    if (!recording.OpenFiles(Files)) {
        Error = recording.ErrorText();
        return false;
    }
    for (const std::string& note : recording.Notes())
        std::fprintf(stderr, "qmxtool render: %s\n", note.c_str());
    Unreadable = recording.UnreadableBytes();
    TRecordingStream stream;
    stream.GoOnPastDamage(); // a damaged entry breaks the stream; every other one is drawn
    if (stream.Decode(recording, 30000, [&](const TLaserNode* Records, int Count, const int64_t*) {
            for (int i = 0; i < Count; ++i)
                Nodes.push_back(CarriedFields(Records[i]));
            return true;
        })) {
        for (const std::string& line : stream.DamageLines())
            std::fprintf(stderr, "qmxtool render: %s\n", line.c_str());
        Damaged = !stream.Damage().empty();
        return true;
    }
    Error = stream.ErrorText();
    return false;
}

// Bytes already read (standard input can be read only once) decoded as a piece is loaded.
void DecodeBytes(const std::vector<uint8_t>& Bytes, std::vector<TLaserNode>& Nodes) {
    TStreamDecode stream(TPieceStream::kBlockSize);
    std::vector<TLaserNode> block;
    auto take = [&](int Count) { Nodes.insert(Nodes.end(), block.begin(), block.begin() + Count); };
    for (size_t at = 0; at <= Bytes.size(); at += TPieceStream::kBlockSize) {
        const int count = static_cast<int>(std::min<size_t>(Bytes.size() - at, TPieceStream::kBlockSize));
        // Fields a record does not carry read as 0.
        block.assign(static_cast<size_t>(stream.NodesNeeded(count)), TLaserNode{});
        if (count > 0)
            take(stream.Feed(Bytes.data() + at, count, block.data(), static_cast<int>(block.size()), 30000));
    }
    block.assign(static_cast<size_t>(stream.NodesNeeded(0)), TLaserNode{});
    take(stream.Finish(block.data(), static_cast<int>(block.size()), 30000));
}

bool DecodeScannerRecording(const std::vector<std::string>& Files, std::vector<TLaserNode>& Nodes,
                            std::string& Error) {
    std::vector<TPiece> pieces;
    if (!ExpandPieces(Files, pieces, Error)) return false;
    TScannerRecording recording;
    if (!recording.Decode(pieces, [&](const TLaserNode* Records, int Count, const int64_t*) {
            Nodes.insert(Nodes.end(), Records, Records + Count);
            return true;
        })) {
        Error = recording.ErrorText();
        return false;
    }
    if (recording.DroppedBytes() > 0)
        std::fprintf(stderr, "qmxtool render: %llu bytes belong to no valid scanner frame\n",
                     static_cast<unsigned long long>(recording.DroppedBytes()));
    return true;
}

// One listing, or else the decoded recording.
bool ReadRecords(const std::vector<std::string>& Files, bool Scanner, std::vector<TLaserNode>& Nodes,
                 uint64_t& Unreadable, bool& Damaged, std::string& Error) {
    const std::string& path = Files.front();
    if (Files.size() == 1 && (IsStandardInput(path) || !IsArchiveName(path))) {
        std::vector<uint8_t> bytes;
        if (!ReadInputFile(path, bytes, Error)) return false;
        switch (ReadRecordListing(bytes, InputName(path), Nodes, Error)) {
        case TListingOutcome::Read:
            return true;
        case TListingOutcome::Malformed:
            return false;
        case TListingOutcome::NotAListing:
            break;
        }
        Nodes.clear();
        if (IsStandardInput(path) && !Scanner) { // read once: decoded from what was read
            DecodeBytes(bytes, Nodes);
            return true;
        }
    }
    if (Scanner) return DecodeScannerRecording(Files, Nodes, Error);
    return DecodeRecording(Files, Nodes, Unreadable, Damaged, Error);
}

// Qt's warnings (a missing XDG_RUNTIME_DIR, font look-ups) mean nothing to the user of a
// command that only draws into an image.
void QuietQtMessages(QtMsgType Type, const QMessageLogContext&, const QString& Message) {
    if (Type == QtCriticalMsg || Type == QtFatalMsg)
        std::fprintf(stderr, "qmxtool render: %s\n", Message.toLocal8Bit().constData());
}

struct TRenderOptions {
    int Mode = gvTime, Strips = 0, Width = 1100, Height = 600, Shift = 0;
    long long First = 0, Count = -1;
    bool Scanner = false;
    bool Fit = true; // no --distance: fit the range to the readings drawn
    int DistanceMin = 0, DistanceMax = 0;
    std::vector<std::string> In;
    std::string Out;
    QByteArray Format;
};

constexpr int kGoOn = -1;

// kGoOn, or the exit status after the help or a usage error.
int ParseOptions(int Argc, char** Argv, TRenderOptions& Options) {
    TCommandLine args(
        {"--mode", "--strips", "--size", "--first", "--count", "--time-shift", "--distance", "-o"},
        {"--scanner", "--help", "-h"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    long long mode = 0, strips = 0, shift = 0;
    if (!args.Value("--mode")) return UsageError("--mode is needed");
    if (!args.IntValue("--mode", gvTime, 0, 1000, mode) || !args.IntValue("--strips", 0, 1, kMaxLasers, strips) ||
        !args.IntValue("--first", 0, 0, INT32_MAX, Options.First) ||
        !args.IntValue("--count", -1, -1, INT32_MAX, Options.Count) ||
        !args.IntValue("--time-shift", 0, -6, 10, shift))
        return UsageError(args.ErrorText());
    if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes))
        return UsageError("--mode takes 128, 129, 130, 131, 132, 160, 161, 162 or 164, not " +
                          *args.Value("--mode"));
    Options.Mode = static_cast<int>(mode);
    Options.Scanner = args.Has("--scanner");
    if (const auto range = args.Value("--distance")) {
        char colon = 0, rest = 0;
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
        if (SameFile(file, Options.Out))
            return UsageError(Options.Out + " is the input FILE: give another name for the picture");
        if (IsStandardInput(file) && Options.In.size() > 1)
            return UsageError("standard input ('-') is read on its own: give it as the only FILE");
    }
    return kGoOn;
}

// The records the picture will hold, and the summary that says so; false when there are none.
bool ChooseRecords(const TRenderOptions& Options, const TLaserGraph& Graph,
                   const std::vector<TLaserNode>& Nodes, int& From, int& Count, std::string& Summary) {
    const int total = static_cast<int>(Nodes.size());
    From = static_cast<int>(std::min<long long>(Options.First, total));
    Count =
        Options.Count < 0 ? total - From : static_cast<int>(std::min<long long>(Options.Count, total - From));
    const std::string name =
        Options.In.size() == 1 ? InputName(Options.In.front()) : "the " + std::to_string(Options.In.size()) + " files";
    if (Count <= 0) {
        Summary = name + " holds " + std::to_string(total) + " records: none to draw from record " +
                  std::to_string(Options.First) + " on";
        return false;
    }
    if (Options.Mode == gvPolar || Options.Mode == gvInstall) {
        int last = -1, end = 0;
        const int start = FindLastRotation(Nodes.data() + From, Count, last, end);
        if (end <= start) {
            Summary = "no complete rotation among records " + std::to_string(From) + ".." +
                      std::to_string(From + Count - 1) + " of " + name +
                      " (a rotation lies between two records of kind 5768)";
            return false;
        }
        Summary = "rotation " + std::to_string(last) + ": records " + std::to_string(From + start) + ".." +
                  std::to_string(From + end - 1) + " (" + std::to_string(end - start) + " of " +
                  std::to_string(total) + ")";
        return true;
    }
    Count = std::min(Count, Graph.GetVisibleNodes());
    const int shift = Options.Shift;
    const int columns = shift >= 0 ? ((Count - 1) >> shift) + 1 : std::min(Count << -shift, Graph.PlotWidth);
    Summary = "records " + std::to_string(From) + ".." + std::to_string(From + Count - 1) + " (" +
              std::to_string(Count) + " of " + std::to_string(total) + ") in " + std::to_string(columns) +
              " of " + std::to_string(Graph.PlotWidth) + " columns";
    return true;
}

// Pixels from the centre of the polar view to its edge, less a small margin.
int PolarRadius(const TLaserGraph& Graph) {
    return std::max(std::min(Graph.PlotWidth >> 1, Graph.StripHeight >> 1) - 10, 10);
}

// The polar view's scale, so that the farthest readings of the rotation drawn (leaving out the
// farthest hundredth as outliers) reach the edge of the picture.
float FitPolarScale(const TLaserGraph& Graph, const TLaserNode* Records, int Count) {
    std::vector<int> distances;
    for (int i = 0; i < Count; ++i)
        if (Records[i].Kind < kFullTurn && Records[i].Distance > 0)
            distances.push_back(Records[i].Distance);
    if (distances.empty()) return 1.0f;
    const size_t far = distances.size() - 1 - distances.size() / 100;
    std::nth_element(distances.begin(), distances.begin() + static_cast<long>(far), distances.end());
    return PolarRadius(Graph) / static_cast<float>(distances[far]);
}

// The readings of strip Strip: with several strips each strip shows its own laser.
std::vector<TLaserNode> StripReadings(const TLaserGraph& Graph, int Strip, const TLaserNode* Records,
                                      int Count) {
    const int laser = Graph.LaserOfStrip(Strip);
    std::vector<TLaserNode> readings;
    for (int i = 0; i < Count; ++i)
        if (laser == kEveryLaser || ReadingLaser(Records[i]) == laser) readings.push_back(Records[i]);
    return readings;
}

// Sets each strip's distance range, given or fitted to the readings drawn; the summary's words.
std::string SetTimeViewRange(const TRenderOptions& Options, TLaserGraph& Graph, const TLaserNode* Records,
                             int Count) {
    std::string said;
    for (int strip = 0; strip < Graph.StripCount; ++strip) {
        TDistanceRange range{Options.DistanceMin, Options.DistanceMax};
        if (Options.Fit) {
            const auto readings = StripReadings(Graph, strip, Records, Count);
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
        said += (said.empty() ? ", distance " : " and ") + std::to_string(range.Lower) + ".." +
                std::to_string(range.Upper) + " cm";
    }
    return said.empty() ? said : said + (Options.Fit ? " (fitted)" : "");
}

} // namespace

int RunRenderCommand(int Argc, char** Argv) {
    TRenderOptions options;
    if (const int status = ParseOptions(Argc, Argv, options); status != kGoOn) return status;

    std::vector<TLaserNode> nodes;
    std::string error;
    uint64_t unreadable = 0;
    bool damaged = false;
    TSpooledInputs spooled; // each input opened once: what can be read only once is copied first
    std::vector<std::string> inputs = options.In;
    if (!spooled.Spool(inputs, error)) return Fail(error);
    if (!ReadRecords(inputs, options.Scanner, nodes, unreadable, damaged, error)) return Fail(error);

    qInstallMessageHandler(QuietQtMessages);
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "qmxtool";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv); // fonts for the labels
    QImage picture(options.Width, options.Height, QImage::Format_RGB32);
    picture.fill(ToRgb(clBtnFace));
    TLaserGraph graph(&picture, kMaxLasers, options.Mode);
    graph.Layout(options.Mode, std::max(options.Strips, 1), options.Width, options.Height);
    graph.SetTimeShift(options.Shift);
    graph.DistanceTicks = true; // the distance scale, as the window shows it

    int from = 0, count = 0;
    std::string summary;
    if (!ChooseRecords(options, graph, nodes, from, count, summary)) return Fail(summary);
    if (options.Strips == 0 && (options.Mode == gvTime || options.Mode == gvTimeScan)) // a strip per laser drawn
        graph.ShowLasers(StripLasersOf(LasersOf(nodes.data() + from, count)));
    if (options.Mode == gvPolar) {
        int last = -1, end = 0;
        const int start = FindLastRotation(nodes.data() + from, count, last, end);
        graph.DistanceScale[0] = options.Fit ? FitPolarScale(graph, nodes.data() + from + start, end - start)
                                             : PolarRadius(graph) / static_cast<float>(options.DistanceMax);
    } else if (options.Mode != gvInstall) {
        summary += SetTimeViewRange(options, graph, nodes.data() + from, count);
    }
    graph.Plot(nodes.data() + from, from, count);
    QImageWriter writer(QString::fromStdString(options.Out), options.Format);
    if (!writer.write(picture))
        return Fail(options.Out + ": cannot be written: " + writer.errorString().toStdString());
    std::printf("%s, mode %d, written to %s\n", summary.c_str(), options.Mode, options.Out.c_str());
    if (unreadable > 0)
        return Fail(std::to_string(unreadable) + " bytes of damaged archives could not be read and no loose file holds them");
    if (damaged) return 1; // each damaged entry was named
    return kExitOk;
}
