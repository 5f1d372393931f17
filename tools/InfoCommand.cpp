// qmxtool info: what a recording holds, piece by piece in time order, with its gaps, damage and
// totals. Where an entry carries its summary nothing of its data is read; other pieces (loose
// segments, entries of older versions) are decoded to count their records.

#include "CommandLine.h"
#include "InputFile.h"
#include "Commands.h"

#include "files/timeline/PieceReader.h"
#include "files/timeline/Recording.h"
#include "files/timeline/RecordingStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <set>

namespace {

const char* const kUsage =
    "usage: qmxtool info [--format text|json] [--check] FILE...\n"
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
    "  --check     read the data of every piece, also of entries with a summary, and name each\n"
    "              damaged one (check sum wrong, data not inflating, header bad) with the bytes\n"
    "              of it that could not be read\n"
    "\n"
    "A piece found damaged while it is read is named, and the description goes on with the next.\n"
    "\n"
    "Exit status: 0 when everything was read; 1 when a FILE cannot be read, is no recording,\n"
    "or bytes of it could not be read (damaged pieces, damaged archives whose data no loose\n"
    "file holds; a lost directory whose entries were all read is no loss); 2 on bad usage.\n";

int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool info: %s\n\n%s", Message.c_str(), kUsage);
    return kExitUsage;
}

struct TPieceFacts {
    uint64_t Records = 0, Vehicles = 0;
    bool FromSummary = false;
};

// Reads every byte of the piece; false with Error naming it, and Unread its bytes not read,
// when it is damaged.
bool CheckPiece(TPieceReader& Reader, const TRecordingPiece& Piece, uint64_t& Unread, std::string& Error) {
    TPieceReader& reader = Reader;
    Unread = 0;
    if (!reader.Open(Piece.AsPiece())) {
        Error = reader.ErrorText();
        Unread = Piece.Bytes;
        return false;
    }
    std::vector<uint8_t> block(1 << 18);
    uint64_t read = 0;
    for (int n; (n = reader.Read(block.data(), static_cast<int>(block.size()))) != 0; read += static_cast<uint64_t>(n))
        if (n < 0) {
            Error = reader.ErrorText();
            Unread = Piece.Bytes > read ? Piece.Bytes - read : 0;
            reader.Close();
            return false;
        }
    reader.Close();
    return true;
}

// Counts from the summary (unless the data is to be checked), or by decoding the piece on its own.
// Stream is kept from piece to piece: an archive stays open for its next entry rather than
// its directory being read again for each one.
bool CountRecords(TPieceStream& Stream, const TRecordingPiece& Piece, bool Check, TPieceFacts& Facts,
                  std::string& Error) {
    Facts = TPieceFacts();
    if (!Piece.Summary.Empty() && !Check) {
        Facts.Records = Piece.Summary.Readings() + Piece.Summary.Vehicles();
        Facts.Vehicles = Piece.Summary.Vehicles();
        Facts.FromSummary = true;
        return true;
    }
    TPieceStream& stream = Stream;
    const bool ok = stream.Decode(Piece.AsPiece(), 30000, [&](const TLaserNode* Nodes, int Count, const int64_t*) {
        Facts.Records += static_cast<uint64_t>(Count);
        for (int i = 0; i < Count; ++i)
            if (Nodes[i].Kind >= 224) ++Facts.Vehicles;
        return true;
    });
    if (!ok) Error = stream.ErrorText();
    return ok;
}

// Bytes the recorder could not write where the piece's stream breaks at Offset.
uint64_t LostAt(const TRecordingPiece& Piece, uint64_t Offset) {
    for (const THole& hole : Piece.Holes)
        if (hole.Offset == Offset) return hole.Lost;
    return 0;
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
    TInfoReport(bool Json, bool Check) : Json(Json), Check(Check) {}
    // Pieces found damaged so far.
    int Damaged() const { return DamagedPieces; }

    bool Add(const std::string& Title, const TRecording& Recording, std::string& Error) {
        const int damagedBefore = DamagedPieces;
        QJsonArray pieces;
        uint64_t bytes = 0, records = 0, vehicles = 0;
        int gaps = 0, loose = 0;
        if (!Json) std::printf("%s\n", Title.c_str());
        if (!Json && !Recording.Pieces().empty())
            std::printf("  %s %12s %10s %8s  %-23s  %-23s\n", Column("piece", 34).c_str(), "bytes", "records",
                        "vehicles", "first", "last");
        for (const TRecordingPiece& piece : Recording.Pieces()) {
            TPieceFacts facts;
            std::string damage;
            uint64_t unread = 0;
            if (Check && !CheckPiece(Reader, piece, unread, damage)) {
                CountRecords(Stream, piece, false, facts, Error);
            } else if (!CountRecords(Stream, piece, Check, facts, damage)) {
                CheckPiece(Reader, piece, unread, damage);
            }
            if (!damage.empty()) ++DamagedPieces;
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
                    gap["lost_bytes"] = static_cast<qint64>(LostAt(piece, b.After.Offset));
                    inside.append(gap);
                }
                p["gaps_inside"] = inside;
                if (Check || !damage.empty()) p["damaged"] = damage.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(damage));
                if (!damage.empty()) p["unread_bytes"] = static_cast<qint64>(unread);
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
            if (!damage.empty())
                std::printf("  !! damaged: %s; %llu bytes of it could not be read\n", damage.c_str(),
                            static_cast<unsigned long long>(unread));
            for (const TTimeIndex::TBreak& b : breaks) {
                const uint64_t lost = LostAt(piece, b.After.Offset);
                std::printf("  -- gap inside at byte %llu, %s: %s%s\n", static_cast<unsigned long long>(b.After.Offset),
                            FormatLocalTime(b.After.UtcMs).c_str(),
                            lost > 0 ? (std::to_string(lost) + " bytes could not be recorded, ").c_str() : "",
                            TRecording::BreakReason(b.After.UtcMs - b.Before.UtcMs).c_str());
            }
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
            totals["damaged_pieces"] = DamagedPieces - damagedBefore;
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
        if (DamagedPieces > damagedBefore) std::printf(", %d damaged pieces", DamagedPieces - damagedBefore);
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
    bool Check;
    int DamagedPieces = 0;
    TPieceStream Stream; // kept: the archive stays open from entry to entry
    TPieceReader Reader;
    QJsonArray Recordings;
};

} // namespace

int RunInfoCommand(int Argc, char** Argv) {
    TCommandLine args({"--format"}, {"--help", "-h", "--check"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    const std::string format = args.Value("--format").value_or("text");
    if (format != "text" && format != "json") return UsageError("--format takes text or json, not '" + format + "'");
    if (args.Positional().empty()) return UsageError("no FILE given");

    TInfoReport report(format == "json", args.Has("--check"));
    bool unreadable = false;
    std::set<std::string> done; // two files of one recording describe it once
    std::vector<std::string> files = args.Positional();
    TSpooledInputs spooled; // each input opened once: what can be read only once is copied first
    std::string spoolError;
    if (!spooled.Spool(files, spoolError)) {
        std::fprintf(stderr, "qmxtool info: %s\n", spoolError.c_str());
        return kExitFailure;
    }
    for (const TSpooledInputs::TCopy& copy : spooled.Copies())
        std::fprintf(stderr, "qmxtool info: read %llu bytes from %s\n", static_cast<unsigned long long>(copy.Bytes),
                     InputName(copy.Input).c_str());
    for (const std::string& file : files) {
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
        unreadable = unreadable || recording.UnreadableBytes() > 0;
    }
    report.Finish();
    return unreadable || report.Damaged() > 0 ? kExitFailure : kExitOk;
}
