// qmxtool decode: decodes recorded streams as the program loads them and writes the distances in
// the export format, or every record as a tab-separated line.

#include "CommandLine.h"
#include "Commands.h"
#include "RecordingPieces.h"

#include "decode/LaserNode.h"
#include "files/ArchiveReader.h"
#include "files/FileWriter.h"
#include "files/NodeBuffer.h"
#include "files/TextExport.h"

#include <charconv>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kUsage =
    "usage: qmxtool decode [--max-distance N] [--records] [-o OUT] FILE...\n"
    "\n"
    "Decodes each FILE from its first byte, as the program loads a recording, and writes the\n"
    "records of all files in order. A zip archive (.zip in any letter case) is decoded entry by\n"
    "entry, in archive order, each entry on its own.\n"
    "\n"
    "  --max-distance N  drop samples farther than N cm (default 30000)\n"
    "  --records         one line per record: Kind, LaserNo, Distance, Param2, Param3, Param4,\n"
    "                    separated by tabs (fields a record does not carry are 0)\n"
    "                    instead of the distance export (CR LF, code page 936)\n"
    "  -o OUT            write to OUT instead of standard output\n";

struct TDecodeOptions {
    int MaxDistance = 30000;
    bool Records = false;
    std::string Out;
    std::vector<std::string> Files;
};

bool WriteRecordLines(TFileWriter& Out, const TLaserNode* Nodes, int Count) {
    for (int i = 0; i < Count; ++i) {
        const TLaserNode& n = Nodes[i];
        const long long fields[] = {n.Kind, n.LaserNo, n.Distance, n.Param2, n.Param3, n.Param4};
        char line[96];
        char* p = line;
        for (long long v : fields) {
            p = std::to_chars(p, line + sizeof line, v).ptr;
            *p++ = '\t';
        }
        p[-1] = '\n';
        if (!Out.Write(line, static_cast<size_t>(p - line))) return false;
    }
    return true;
}

// A partial output file is removed; a device or pipe named as OUT is left alone.
void RemovePartialOutput(const std::string& Path) {
    struct stat st {};
    if (!Path.empty() && ::lstat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(Path.c_str());
}

int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool decode: %s\n\n%s", Message.c_str(), kUsage);
    return 2;
}

int Fail(const std::string& Message) {
    std::fprintf(stderr, "qmxtool decode: %s\n", Message.c_str());
    return 1;
}

} // namespace

int RunDecodeCommand(int Argc, char** Argv) {
    TCommandLine args({"--max-distance", "-o"}, {"--records", "--help", "-h"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    TDecodeOptions options;
    long long maxDistance = 0;
    if (!args.IntValue("--max-distance", 30000, INT32_MIN, INT32_MAX, maxDistance))
        return UsageError(args.ErrorText());
    options.MaxDistance = static_cast<int>(maxDistance);
    options.Records = args.Has("--records");
    options.Out = args.Value("-o").value_or("");
    options.Files = args.Positional();
    if (options.Files.empty()) return UsageError("no FILE given");

    std::vector<TPiece> pieces;
    std::string error;
    if (!ExpandPieces(options.Files, pieces, error)) return Fail(error);

    // First pass: every piece must be readable before anything is written, and the export's
    // count line needs the total.
    TPieceDecoder decoder;
    int64_t total = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!decoder.Decode(i, pieces[i], options.MaxDistance)) return Fail(decoder.ErrorText());
        total += decoder.RecordCount();
    }

    TFileWriter out;
    if (options.Out.empty())
        out.Attach(STDOUT_FILENO, "standard output");
    else if (!out.Create(options.Out))
        return Fail(out.ErrorText());

    TTextExport exporter(out);
    bool ok = options.Records || exporter.Begin(total);
    for (size_t i = 0; ok && i < pieces.size(); ++i) {
        if (!decoder.Decode(i, pieces[i], options.MaxDistance)) {
            out.Close();
            RemovePartialOutput(options.Out);
            return Fail(decoder.ErrorText());
        }
        ok = options.Records ? WriteRecordLines(out, decoder.Nodes(), decoder.RecordCount())
                             : exporter.Append(decoder.Nodes(), decoder.RecordCount());
    }
    if (!out.Close() || !ok) {
        RemovePartialOutput(options.Out);
        return Fail(out.ErrorText());
    }
    return 0;
}
