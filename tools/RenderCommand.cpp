// qmxtool render: the graph of a recording in any of its modes, written to a PNG.

#include "CommandLine.h"
#include "Commands.h"
#include "RecordingPieces.h"

#include "decode/LaserNode.h"
#include "files/ArchiveReader.h"
#include "files/NodeBuffer.h"
#include "graph/LaserGraph.h"

#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

const char* const kUsage =
    "usage: qmxtool render --mode M [--strips N] [--size WxH] [--first I] [--count N]\n"
    "                      [--time-shift S] FILE -o OUT.png\n"
    "\n"
    "Draws the records of FILE with the graph in view mode M and writes the picture to OUT.png.\n"
    "FILE is a recording (decoded as 'qmxtool decode' does; an archive's entries one after the\n"
    "other) or a listing as 'qmxtool decode --records' writes it, which can also hold scanner\n"
    "records with angle kinds.\n"
    "\n"
    "  --mode M        160 time view; 128-132 with vehicle marks; 162 with scan marks;\n"
    "                  161 polar view and 164 installation view of the last full rotation\n"
    "  --strips N      1 or 2 strips (default 1)        --size WxH   picture size (1100x600)\n"
    "  --first I       first record drawn (default 0)   --count N    records drawn (default all)\n"
    "  --time-shift S  2^S records per column, or 2^-S columns per record when negative (0)\n";

int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool render: %s\n\n%s", Message.c_str(), kUsage);
    return 2;
}

int Fail(const std::string& Message) {
    std::fprintf(stderr, "qmxtool render: %s\n", Message.c_str());
    return 1;
}

// A listing: every line six whole numbers separated by tabs.
bool ReadListing(const std::string& Text, std::vector<TLaserNode>& Nodes) {
    std::istringstream lines(Text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        long long f[6];
        char rest = 0;
        if (std::sscanf(line.c_str(), "%lld\t%lld\t%lld\t%lld\t%lld\t%lld%c", &f[0], &f[1], &f[2], &f[3],
                        &f[4], &f[5], &rest) != 6)
            return false;
        TLaserNode n{};
        n.Kind = static_cast<int16_t>(f[0]);
        n.LaserNo = static_cast<uint8_t>(f[1]);
        n.Distance = static_cast<int32_t>(f[2]);
        n.Param2 = static_cast<int32_t>(f[3]);
        n.Param3 = static_cast<int32_t>(f[4]);
        n.Param4 = static_cast<int32_t>(f[5]);
        Nodes.push_back(n);
    }
    return !Nodes.empty();
}

bool DecodeRecording(const std::string& Path, std::vector<TLaserNode>& Nodes, std::string& Error) {
    std::vector<TPiece> pieces;
    if (!ExpandPieces({Path}, pieces, Error)) return false;
    TPieceDecoder decoder;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!decoder.Decode(i, pieces[i], 30000)) {
            Error = decoder.ErrorText();
            return false;
        }
        Nodes.insert(Nodes.end(), decoder.Nodes(), decoder.Nodes() + decoder.RecordCount());
    }
    return true;
}

} // namespace

int RunRenderCommand(int Argc, char** Argv) {
    TCommandLine args({"--mode", "--strips", "--size", "--first", "--count", "--time-shift", "-o"},
                      {"--help", "-h"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    long long mode = 0, strips = 0, first = 0, count = 0, shift = 0;
    if (!args.Value("--mode")) return UsageError("--mode is needed");
    if (!args.IntValue("--mode", 160, 128, 164, mode) || !args.IntValue("--strips", 1, 1, 2, strips) ||
        !args.IntValue("--first", 0, 0, INT32_MAX, first) ||
        !args.IntValue("--count", -1, -1, INT32_MAX, count) ||
        !args.IntValue("--time-shift", 0, -6, 10, shift))
        return UsageError(args.ErrorText());
    int width = 1100, height = 600;
    if (const auto size = args.Value("--size")) {
        char x = 0, rest = 0;
        if (std::sscanf(size->c_str(), "%d%c%d%c", &width, &x, &height, &rest) != 3 || x != 'x' ||
            width < 100 || height < 100 || width > 10000 || height > 10000)
            return UsageError("--size takes WIDTHxHEIGHT between 100 and 10000, not \"" + *size + "\"");
    }
    const auto out = args.Value("-o");
    if (!out) return UsageError("-o OUT.png is needed");
    if (args.Positional().size() != 1) return UsageError("give one FILE");
    const std::string path = args.Positional()[0];

    std::vector<TLaserNode> nodes;
    std::string error;
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(path + ": cannot be read");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (!ReadListing(text, nodes)) {
        nodes.clear();
        if (!DecodeRecording(path, nodes, error)) return Fail(error);
    }
    const int total = static_cast<int>(nodes.size());
    const int from = std::min<int>(static_cast<int>(first), total);
    const int shown = count < 0 ? total - from : std::min<int>(static_cast<int>(count), total - from);

    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "qmxtool";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv); // fonts for the labels
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(ToRgb(clBtnFace));
    TLaserGraph graph(&picture, 2, static_cast<int>(mode));
    graph.Layout(static_cast<int>(mode), static_cast<int>(strips), width, height);
    graph.SetTimeShift(static_cast<int>(shift));
    graph.Plot(nodes.data() + from, from, shown);
    if (!picture.save(QString::fromStdString(*out), "PNG")) return Fail(*out + ": cannot be written");
    std::printf("%d records of %d drawn in mode %lld into %s\n", shown, total, mode, out->c_str());
    return 0;
}
