// qmxtool info: what a recording holds, piece by piece in time order, with its gaps, damage and
// totals. Where an entry carries its summary nothing of its data is read; other pieces (loose
// segments, entries of older versions) are decoded to count their records.

#include "CommandLine.h"
#include "Commands.h"

#include "files/timeline/Recording.h"
#include "files/timeline/RecordingStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <set>

namespace {

const char* const kUsage =
    "usage: qmxtool info [--format text|json] FILE...\n"
    "\n"
    "Describes the recording each FILE belongs to (any of its files: NAME.Zip, NAME.001.Zip,\n"
    "NAME.003, NAME.003.unpacked, a .time side file): its pieces in time order (archive, entry,\n"
    "bytes, records, vehicle records, first and last time), the gaps between and inside them, damaged\n"
    "archives and where the rest of their data is, pieces found twice, then totals. A FILE whose\n"
    "name is no recording's is described on its own. Files are only read.\n"
    "\n"
    "Entries written by this version carry a summary, so only the archives' directories are\n"
    "read; loose pieces and entries of older versions are decoded to count their records.\n"
    "Times are local clock times in text, UTC (ISO 8601) in JSON.\n"
    "\n"
    "  --format F  text (the default) or json\n"
    "\n"
    "Exits with 1 when a FILE cannot be read, 2 on bad usage.\n";

int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool info: %s\n\n%s", Message.c_str(), kUsage);
    return kExitUsage;
}

struct TPieceFacts {
    uint64_t Records = 0, Vehicles = 0;
    bool FromSummary = false;
};

// Counts from the summary, or by decoding the piece on its own.
bool CountRecords(const TRecordingPiece& Piece, TPieceFacts& Facts, std::string& Error) {
    Facts = TPieceFacts();
    if (!Piece.Summary.Empty()) {
        Facts.Records = Piece.Summary.Readings() + Piece.Summary.Vehicles();
        Facts.Vehicles = Piece.Summary.Vehicles();
        Facts.FromSummary = true;
        return true;
    }
    TPieceStream stream;
    const bool ok = stream.Decode(Piece.AsPiece(), 30000, [&](const TLaserNode* Nodes, int Count, const int64_t*) {
        Facts.Records += static_cast<uint64_t>(Count);
        for (int i = 0; i < Count; ++i)
            if (Nodes[i].Kind >= 224) ++Facts.Vehicles;
        return true;
    });
    if (!ok) Error = stream.ErrorText();
    return ok;
}

std::string UtcText(int64_t Ms) {
    char text[32] = {};
    return FormatUtcTime(Ms, text) ? std::string(text) : std::string();
}

QJsonValue TimeValue(int64_t Ms) {
    const std::string text = UtcText(Ms);
    return text.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(text));
}

std::string Column(std::string Text, size_t Width) {
    if (Text.size() < Width) Text.append(Width - Text.size(), ' ');
    return Text;
}

class TInfoReport {
public:
    explicit TInfoReport(bool Json) : Json(Json) {}

    bool Add(const std::string& Title, const TRecording& Recording, std::string& Error) {
        QJsonArray pieces;
        uint64_t bytes = 0, records = 0, vehicles = 0;
        int gaps = 0, loose = 0;
        if (!Json) std::printf("%s\n", Title.c_str());
        if (!Json && !Recording.Pieces().empty())
            std::printf("  %s %12s %10s %8s  %-23s  %-23s\n", Column("piece", 34).c_str(), "bytes", "records",
                        "vehicles", "first", "last");
        for (const TRecordingPiece& piece : Recording.Pieces()) {
            TPieceFacts facts;
            if (!CountRecords(piece, facts, Error)) return false;
            bytes += piece.Bytes;
            records += facts.Records;
            vehicles += facts.Vehicles;
            if (piece.GapBefore) ++gaps;
            const std::vector<TTimeIndex::TBreak> breaks = piece.Times.Breaks();
            gaps += static_cast<int>(breaks.size());
            if (piece.Entry < 0) ++loose;
            if (Json) {
                QJsonObject p;
                p["file"] = QString::fromStdString(piece.Path);
                p["entry"] = piece.Entry >= 0 ? QJsonValue(QString::fromStdString(piece.Name)) : QJsonValue();
                p["kind"] = piece.Entry >= 0 ? "entry" : piece.Unpacked ? "unpacked" : "loose";
                p["bytes"] = static_cast<qint64>(piece.Bytes);
                p["records"] = static_cast<qint64>(facts.Records);
                p["vehicles"] = static_cast<qint64>(facts.Vehicles);
                p["summary"] = facts.FromSummary;
                p["first"] = TimeValue(piece.FirstMs());
                p["last"] = TimeValue(piece.LastMs());
                p["gap_before"] = piece.GapBefore ? QJsonValue(QString::fromStdString(piece.GapReason)) : QJsonValue();
                QJsonArray inside;
                for (const TTimeIndex::TBreak& b : breaks) {
                    QJsonObject gap;
                    gap["offset"] = static_cast<qint64>(b.After.Offset);
                    gap["from"] = TimeValue(b.Before.UtcMs);
                    gap["to"] = TimeValue(b.After.UtcMs);
                    gap["reason"] = QString::fromStdString(TRecording::BreakReason(b.After.UtcMs - b.Before.UtcMs));
                    inside.append(gap);
                }
                p["gaps_inside"] = inside;
                pieces.append(p);
                continue;
            }
            if (piece.GapBefore) std::printf("  -- gap: %s\n", piece.GapReason.c_str());
            const std::string label = piece.Entry >= 0 ? piece.Name + " in " + piece.Path.substr(piece.Path.find_last_of('/') + 1)
                                      : piece.Unpacked ? piece.Name + " (unpacked)" : piece.Name + " (loose)";
            std::printf("  %s %12llu %10llu %8llu  %-23s  %-23s\n", Column(label, 34).c_str(),
                        static_cast<unsigned long long>(piece.Bytes), static_cast<unsigned long long>(facts.Records),
                        static_cast<unsigned long long>(facts.Vehicles), FormatLocalTime(piece.FirstMs()).c_str(),
                        FormatLocalTime(piece.LastMs()).c_str());
            for (const TTimeIndex::TBreak& b : breaks)
                std::printf("  -- gap inside at byte %llu, %s: %s\n", static_cast<unsigned long long>(b.After.Offset),
                            FormatLocalTime(b.After.UtcMs).c_str(),
                            TRecording::BreakReason(b.After.UtcMs - b.Before.UtcMs).c_str());
        }
        const auto& list = Recording.Pieces();
        const int64_t first = list.empty() ? kNoTime : list.front().FirstMs();
        const int64_t last = list.empty() ? kNoTime : list.back().LastMs();
        if (Json) {
            QJsonObject r;
            r["recording"] = QString::fromStdString(Title);
            r["pieces"] = pieces;
            QJsonArray notes;
            for (const std::string& note : Recording.Notes())
                notes.append(QString::fromStdString(note));
            r["notes"] = notes;
            QJsonObject totals;
            totals["pieces"] = static_cast<qint64>(list.size());
            totals["loose_pieces"] = loose;
            totals["bytes"] = static_cast<qint64>(bytes);
            totals["records"] = static_cast<qint64>(records);
            totals["vehicles"] = static_cast<qint64>(vehicles);
            totals["gaps"] = gaps;
            totals["unreadable_bytes"] = static_cast<qint64>(Recording.UnreadableBytes());
            totals["first"] = TimeValue(first);
            totals["last"] = TimeValue(last);
            r["totals"] = totals;
            Recordings.append(r);
            return true;
        }
        for (const std::string& note : Recording.Notes())
            std::printf("  note: %s\n", note.c_str());
        std::printf("  total: %zu pieces (%d loose), %llu bytes, %llu records, %llu vehicle records, %d gaps",
                    list.size(), loose, static_cast<unsigned long long>(bytes),
                    static_cast<unsigned long long>(records), static_cast<unsigned long long>(vehicles), gaps);
        if (first != kNoTime) std::printf(", %s to %s", FormatLocalTime(first).c_str(), FormatLocalTime(last).c_str());
        if (Recording.UnreadableBytes() > 0)
            std::printf(", %llu bytes unreadable", static_cast<unsigned long long>(Recording.UnreadableBytes()));
        std::printf("\n");
        return true;
    }

    void Finish() {
        if (!Json) return;
        QJsonObject top;
        top["recordings"] = Recordings;
        std::fputs(QJsonDocument(top).toJson(QJsonDocument::Indented).constData(), stdout);
    }

private:
    bool Json;
    QJsonArray Recordings;
};

} // namespace

int RunInfoCommand(int Argc, char** Argv) {
    TCommandLine args({"--format"}, {"--help", "-h"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    const std::string format = args.Value("--format").value_or("text");
    if (format != "text" && format != "json") return UsageError("--format takes text or json, not '" + format + "'");
    if (args.Positional().empty()) return UsageError("no FILE given");

    TInfoReport report(format == "json");
    std::set<std::string> done; // two files of one recording describe it once
    for (const std::string& file : args.Positional()) {
        const std::string base = TRecording::BaseOf(file);
        if (!base.empty() && !done.insert(base).second) continue;
        TRecording recording;
        const bool opened = base.empty() ? recording.OpenFiles({file}) : recording.OpenRecording(file);
        std::string error;
        if (!opened || !report.Add(base.empty() ? file : base, recording, error)) {
            std::fflush(stdout);
            std::fprintf(stderr, "qmxtool info: %s\n", (opened ? error : recording.ErrorText()).c_str());
            return kExitFailure;
        }
    }
    report.Finish();
    return kExitOk;
}
