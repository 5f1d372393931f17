// qmxtool info: what a recording holds, piece by piece in time order, with its gaps, damage and
// totals. Where an entry carries its summary nothing of its data is read; other pieces (loose
// segments, entries of older versions) are decoded to count their records.

#include "CommandLine.h"
#include "InputFile.h"
#include "Commands.h"
#include "InfoFollow.h"
#include "ScannerRecording.h"
#include "TimeRangeOption.h"

#include "files/timeline/PieceReader.h"
#include "files/record/RecordingLock.h"
#include "files/timeline/Recording.h"
#include "files/timeline/RecordingStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens the recording behind each FILE, measures its pieces one after another, and writes them as
// text lines at once or as one JSON document at the end. RunInfoCommand reads the options, hands
// --follow over to FollowRecording, and otherwise passes each recording to a single TInfoReport.
// Its Add resolves the time range, keeps the pieces that overlap it, and takes their figures from
// summaries or by decoding. Finish has to come after the last Add, because JSON is only collected
// until then. Damaged pieces and unreadable bytes do not stop the report but turn the exit status
// into failure.
const char* const kUsage =
    "usage: qmxtool info [--format text|json] [--check] [--from TIME] [--to TIME | --for DURATION]\n"
    "                    [--scanner] [-o OUT] FILE...\n"
    "       qmxtool info --follow FILE\n"
    "\n"
    "Describes the recording each FILE belongs to (any of its files: NAME.Zip, NAME.001.Zip,\n"
    "NAME.003, NAME.003.unpacked, a .time side file, its NAME.lock): its pieces in time\n"
    "order (archive, entry, bytes, records, vehicle records, first and last time), the gaps\n"
    "between and inside them, damaged archives and where the rest of their data is, pieces\n"
    "found twice, then totals. A FILE whose name is no recording's is described on its own.\n"
    "Files are only read.\n"
    "\n"
    "Entries written by this version carry a summary, so only the archives' directories are\n"
    "read; loose pieces and entries of older versions are decoded to count their records.\n"
    "Times are local clock times in text, UTC (ISO 8601) in JSON.\n"
    "\n"
    "It also tells whether a recorder is writing the recording now (its process id, since when)\n"
    "or left it without closing it (a stale lock: the recorder crashed or was killed; what it\n"
    "wrote is kept, the last segment as a loose file).\n"
    "\n"
    "  --format F      text (the default) or json\n"
    "  --from TIME     only the pieces and records from TIME on (local clock time 14:00,\n"
    "                  14:00:05.250, 2026-12-15 14:00, or ISO 8601 with a zone); a piece partly\n"
    "                  in the range is decoded to count the records in it\n"
    "  --to TIME       only those before TIME\n"
    "  --for DURATION  only those before --from (or the start) plus DURATION: 15m, 1h30m, 90s\n"
    "  --scanner       the recording holds the 4-byte frames of a rotating scanner: records are\n"
    "                  its frames (rotation marks left out), vehicle records none. Without it a\n"
    "                  recording that looks like one gets a warning on standard error\n"
    "  --follow        while a recorder writes the recording, a status line each second it grew\n"
    "                  (bytes, pieces, time of the last byte), as tail -f does; ends when the\n"
    "                  recorder ends: with 0 when it closed the recording, with 1 when it left a\n"
    "                  stale lock\n"
    "  --check         read the data of every piece, also of entries with a summary, and name\n"
    "                  each damaged one (check sum wrong, data not inflating, header bad) with\n"
    "                  the bytes of it that could not be read\n"
    "  -o OUT          write to OUT instead of standard output\n"
    "\n"
    "A piece found damaged while it is read is named, and the description goes on with the next.\n"
    "\n"
    "Exit status: 0 when everything was read; 1 when a FILE cannot be read, is no recording,\n"
    "or bytes of it could not be read (damaged pieces, damaged archives whose data no loose\n"
    "file holds; a lost directory whose entries were all read is no loss), or OUT cannot be\n"
    "written; 2 on bad usage.\n";

int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool info: %s\n\n%s", Message.c_str(), kUsage);
    return kExitUsage;
}

// Declared ahead because TInfoReport::Add calls it, while its definition follows the class.
void WarnOfScannerFrames(const TRecording& Recording);

// Records includes the vehicle records, so the two must not be added together. For scanner frames
// Vehicles stays 0, and FromSummary is true only when nothing was decoded.
struct TPieceFacts {
    uint64_t Records = 0, Vehicles = 0;
    bool FromSummary = false;
};

// Reads every byte of the piece; false with Error naming it, and Unread its bytes not read,
// when it is damaged.
bool CheckPiece(TPieceReader& Reader, const TRecordingPiece& Piece, uint64_t& Unread, std::string& Error) {
    TPieceReader& reader = Reader;
    Unread = 0;
    // A piece that cannot even be opened counts as unread in full.
    if (!reader.Open(Piece.AsPiece())) {
        Error = reader.ErrorText();
        Unread = Piece.Bytes;
        return false;
    }
    std::vector<uint8_t> block(1 << 18);
    uint64_t read = 0;
    // Read gives the number of bytes, 0 at the end and a negative number on failure. The count is
    // added after the body, which returns on failure, so a negative number never reaches the sum.
    for (int n; (n = reader.Read(block.data(), static_cast<int>(block.size()))) != 0; read += static_cast<uint64_t>(n))
        if (n < 0) {
            Error = reader.ErrorText();
            // The numbers are unsigned, so the comparison keeps the difference from wrapping: 1000
            // bytes with 400 read leave 600, and a piece that yielded more than its stated size
            // leaves 0.
            Unread = Piece.Bytes > read ? Piece.Bytes - read : 0;
            reader.Close();
            return false;
        }
    reader.Close();
    return true;
}

// Whether the piece's times lie wholly in the range.
bool WhollyIn(const TRecordingPiece& Piece, const TTimeRange& Range) {
    // A piece without times is wholly in only when no range was given; otherwise its summary
    // cannot be used and it has to be decoded.
    return Range.Whole() || (!Piece.Times.Empty() && Range.Holds(Piece.FirstMs()) && Range.Holds(Piece.LastMs()));
}

// A piece of scanner frames: its frames, without the rotation marks (no vehicle records).
bool CountScannerFrames(const TRecordingPiece& Piece, const TTimeRange& Range, TPieceFacts& Facts, std::string& Error) {
    TScannerRecording scanner;
    TRangeFilter inRange(Range);
    // Times are asked for only when there is a range for the filter to apply.
    if (!Range.Whole()) scanner.WithTimes();
    const bool ok = scanner.Decode({Piece.AsPiece()}, [&](const TLaserNode* Nodes, int Count, const int64_t* Times) {
        // The filter has to run before the loop, which counts whatever Nodes and Count then
        // describe.
        inRange.Apply(Nodes, Count, Times);
        // The comparison adds 1 for a frame and 0 for a rotation mark. As the sum grows during
        // decoding, frames met before a failure stay counted.
        for (int i = 0; i < Count; ++i)
            Facts.Records += Nodes[i].Kind != kRotationKind;
        return true;
    });
    if (!ok) Error = scanner.ErrorText();
    return ok;
}

// Counts from the summary (unless the data is to be checked, or only part of the piece is in
// Range), or by decoding the piece on its own (only its records in Range). Stream is kept from
// piece to piece: an archive stays open for its next entry rather than its directory being read
// again for each one.
bool CountRecords(TPieceStream& Stream, const TRecordingPiece& Piece, const TTimeRange& Range, bool Scanner, bool Check,
                  TPieceFacts& Facts, std::string& Error) {
    // Cleared first, so a caller never sees figures left over from another piece, even when
    // decoding fails at once.
    Facts = TPieceFacts();
    // Scanner pieces branch off before the summary is looked at, so they are decoded even when
    // they carry one.
    if (Scanner) return CountScannerFrames(Piece, Range, Facts, Error);
    // All three conditions are needed: a summary must exist, the data must not be under check, and
    // the whole piece must be in the range, since a summary cannot tell how many of its records
    // fall in a part of it.
    if (!Piece.Summary.Empty() && !Check && WhollyIn(Piece, Range)) {
        // The summary keeps readings and vehicles apart, while Records means both: 900 readings
        // and 12 vehicles give 912 records, the same as decoding would count.
        Facts.Records = Piece.Summary.Readings() + Piece.Summary.Vehicles();
        Facts.Vehicles = Piece.Summary.Vehicles();
        Facts.FromSummary = true;
        return true;
    }
    TPieceStream& stream = Stream;
    TRangeFilter inRange(Range);
    if (!Range.Whole()) stream.WithTimes();
    const bool ok = stream.Decode(Piece.AsPiece(), 30000, [&](const TLaserNode* Nodes, int Count, const int64_t* Times) {
        inRange.Apply(Nodes, Count, Times);
        // Count is what the filter left, so with a range only the records inside it are added.
        Facts.Records += static_cast<uint64_t>(Count);
        // Kinds from 224 up are vehicle records; they are already part of the Records sum above.
        for (int i = 0; i < Count; ++i)
            if (Nodes[i].Kind >= 224) ++Facts.Vehicles;
        return true;
    });
    if (!ok) Error = stream.ErrorText();
    return ok;
}

// Bytes the recorder could not write where the piece's stream breaks at Offset.
uint64_t LostAt(const TRecordingPiece& Piece, uint64_t Offset) {
    // The offsets must match exactly. A break with no hole recorded at its offset gives 0, which
    // the text report leaves out and the JSON report writes as 0.
    for (const THole& hole : Piece.Holes)
        if (hole.Offset == Offset) return hole.Lost;
    return 0;
}

std::string UtcText(int64_t Ms) {
    char text[32] = {};
    return FormatUtcTime(Ms, text) ? std::string(text) : std::string();
}

// A time that cannot be formatted becomes JSON null instead of an empty string, so the key is
// still present for the reader.
QJsonValue TimeValue(int64_t Ms) {
    const std::string text = UtcText(Ms);
    return text.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(text));
}

// Pads on the right and never cuts: "piece" at width 34 gets 29 spaces, while a longer label stays
// whole and pushes the columns after it to the right.
std::string Column(std::string Text, size_t Width) {
    if (Text.size() < Width) Text.append(Width - Text.size(), ' ');
    return Text;
}

// "being recorded by process 1234 since 2026-12-15 08:30:01.250 (run.lock)"
std::string RecorderText(const TLockStatus& Lock) {
    // A process id of 0 or less is not shown as a number.
    const std::string process = Lock.Pid > 0 ? "process " + std::to_string(Lock.Pid) : "a process";
    if (Lock.State == TLockStatus::Held)
        return "being recorded by " + process + " since " + FormatLocalTime(Lock.SinceMs) + " (" + Lock.Path + ")";
    if (Lock.State == TLockStatus::Stale)
        return "stale lock " + Lock.Path + ": the recorder (" + process + ", started " +
               FormatLocalTime(Lock.SinceMs) + ") ended without closing the recording";
    return "not being recorded";
}

// The four keys are written in every state, so a reader need not test for them. Without a lock the
// state is "none" and the other three are null; a lock without a usable process id has null for
// the pid only.
QJsonObject RecorderJson(const TLockStatus& Lock) {
    QJsonObject r;
    r["state"] = Lock.State == TLockStatus::Held ? "recording" : Lock.State == TLockStatus::Stale ? "stale" : "none";
    r["pid"] = Lock.State != TLockStatus::NoLock && Lock.Pid > 0 ? QJsonValue(static_cast<qint64>(Lock.Pid)) : QJsonValue();
    r["since"] = Lock.State != TLockStatus::NoLock ? TimeValue(Lock.SinceMs) : QJsonValue();
    r["lock"] = Lock.State != TLockStatus::NoLock ? QJsonValue(QString::fromStdString(Lock.Path)) : QJsonValue();
    return r;
}

// One object serves all recordings of a run. The stream and reader are reused from piece to piece,
// the damage count runs on from recording to recording, and the JSON objects gather in Recordings.
// Out is borrowed: the caller opens it, and closes it after Finish.
class TInfoReport {
public:
    TInfoReport(bool Json, bool Check, std::FILE* Out, const TTimeRangeTexts& RangeTexts, bool Scanner)
        : Json(Json), Check(Check), Out(Out), RangeTexts(RangeTexts), Scanner(Scanner) {}
    // Pieces found damaged so far.
    int Damaged() const { return DamagedPieces; }

    // Lock: the recorder's status, for a recording found by its name (NoLock for loose files).
    // Returns an exit status.
    int Add(const std::string& Title, const TRecording& Whole, const TLockStatus& Lock, std::string& Error) {
        // The damage count covers the whole run, so this recording's share is the difference: 2
        // before and 5 after means 3 damaged pieces here.
        const int damagedBefore = DamagedPieces;
        TTimeRange range;
        // Resolved anew for each recording, since --for without --from counts from that
        // recording's own start. A failure returns before anything of this recording is written.
        if (const int status = ResolveTimeRange("info", Whole, RangeTexts, range); status != kExitOk) return status;
        TRecording Recording = InRange(Whole, range);
        // Judged on the whole recording, whatever the range, and written to standard error, so
        // JSON on standard output stays parseable.
        if (!Scanner) WarnOfScannerFrames(Whole);
        QJsonArray pieces;
        uint64_t bytes = 0, records = 0, vehicles = 0;
        int gaps = 0, loose = 0;
        if (!Json) std::fprintf(Out, "%s\n", Title.c_str());
        if (!Json && Lock.State != TLockStatus::NoLock) std::fprintf(Out, "  %s\n", RecorderText(Lock).c_str());
        if (!Json && !range.Whole()) std::fprintf(Out, "  range: %s\n", range.Text().c_str());
        // The widths here have to agree with those of the piece lines below. A time such as
        // 2026-12-15 08:30:01.250 fills its 23 characters exactly.
        if (!Json && !Recording.Pieces().empty())
            std::fprintf(Out, "  %s %12s %10s %8s  %-23s  %-23s\n", Column("piece", 34).c_str(), "bytes", "records",
                        "vehicles", "first", "last");
        int64_t previousLastMs = kNoTime;
        for (const TRecordingPiece& piece : Recording.Pieces()) {
            TPieceFacts facts;
            std::string damage;
            uint64_t unread = 0;
            // With --check the bytes are read before anything is counted, because a summary could
            // give figures for a piece whose data is damaged.
            if (Check && !CheckPiece(Reader, piece, unread, damage)) {
                // The piece is known to be damaged, so Check is passed as false and a summary may
                // still supply the figures. The result is ignored because the damage text is
                // already set.
                CountRecords(Stream, piece, range, Scanner, false, facts, Error);
            } else if (!CountRecords(Stream, piece, range, Scanner, Check, facts, damage)) {
                // Decoding failed, so the raw bytes are read to find how many are out of reach. If
                // they all can be read, unread stays 0 and the decoder's message stands; otherwise
                // the reader's message replaces it.
                CheckPiece(Reader, piece, unread, damage);
            }
            if (!damage.empty()) ++DamagedPieces;
            // The size is that of the whole piece even when the range covers only part of it,
            // while the records are those in the range.
            bytes += piece.Bytes;
            records += facts.Records;
            vehicles += facts.Vehicles;
            if (piece.GapBefore) ++gaps;
            const std::vector<TTimeIndex::TBreak> breaks = piece.Times.Breaks();
            // One piece can add several gaps: a gap before it and two breaks inside make three.
            gaps += static_cast<int>(breaks.size());
            // A negative entry number means the piece does not come from an archive, so unpacked
            // pieces count as loose here, although "kind" keeps the two apart.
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
                p["first"] = TimeValue(Clipped(piece.FirstMs(), range));
                p["last"] = TimeValue(Clipped(piece.LastMs(), range));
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
                // With --check the key is there for each piece, null when no damage was found.
                // Without --check it appears only on damaged pieces, so a missing key says nothing
                // about data that was not read.
                if (Check || !damage.empty()) p["damaged"] = damage.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(damage));
                if (!damage.empty()) p["unread_bytes"] = static_cast<qint64>(unread);
                pieces.append(p);
                // The rest of the loop writes text only, and previousLastMs is used nowhere else,
                // so JSON can skip it.
                continue;
            }
            if (piece.GapBefore) {
                // Named by where it begins and ends, when the pieces' times tell.
                const int64_t before = previousLastMs, after = piece.FirstMs();
                // The first piece listed has no predecessor, and a piece may lack times; either
                // way only the reason is printed.
                if (before != kNoTime && after != kNoTime)
                    std::fprintf(Out, "  -- gap from %s to %s: %s\n", FormatLocalTime(before).c_str(),
                                 FormatLocalTime(after).c_str(), piece.GapReason.c_str());
                else
                    std::fprintf(Out, "  -- gap: %s\n", piece.GapReason.c_str());
            }
            // Set after the gap line, which still needs the end of the piece before.
            previousLastMs = piece.LastMs();
            // The archive's directory is dropped: "/data/run.001.Zip" shows as "run.001.Zip". For
            // a path without a slash, find_last_of gives npos, and adding 1 wraps to 0, which
            // keeps the whole path.
            const std::string label = piece.Entry >= 0 ? piece.Name + " in " + piece.Path.substr(piece.Path.find_last_of('/') + 1)
                                      : piece.Unpacked ? piece.Name + " (unpacked)" : piece.Name + " (loose)";
            std::fprintf(Out, "  %s %12llu %10llu %8llu  %-23s  %-23s\n", Column(label, 34).c_str(),
                        static_cast<unsigned long long>(piece.Bytes), static_cast<unsigned long long>(facts.Records),
                         static_cast<unsigned long long>(facts.Vehicles), FormatLocalTime(Clipped(piece.FirstMs(), range)).c_str(),
                         FormatLocalTime(Clipped(piece.LastMs(), range)).c_str());
            if (!damage.empty())
                std::fprintf(Out, "  !! damaged: %s; %llu bytes of it could not be read\n", damage.c_str(),
                             static_cast<unsigned long long>(unread));
            for (const TTimeIndex::TBreak& b : breaks) {
                const uint64_t lost = LostAt(piece, b.After.Offset);
                // The temporary strings behind c_str live until the end of the full statement, so
                // the pointers stay valid throughout the call.
                std::fprintf(Out, "  -- gap inside from %s to %s, at byte %llu: %s%s\n",
                             FormatLocalTime(b.Before.UtcMs).c_str(), FormatLocalTime(b.After.UtcMs).c_str(),
                             static_cast<unsigned long long>(b.After.Offset),
                             lost > 0 ? (std::to_string(lost) + " bytes could not be recorded, ").c_str() : "",
                            TRecording::BreakReason(b.After.UtcMs - b.Before.UtcMs).c_str());
            }
        }
        const auto& list = Recording.Pieces();
        // An empty list has no front or back to ask, so both times stay kNoTime, and the text
        // total then leaves the time span out.
        const int64_t first = list.empty() ? kNoTime : Clipped(list.front().FirstMs(), range);
        const int64_t last = list.empty() ? kNoTime : Clipped(list.back().LastMs(), range);
        if (Json) {
            QJsonObject r;
            r["recording"] = QString::fromStdString(Title);
            r["recorder"] = RecorderJson(Lock);
            if (!range.Whole()) {
                QJsonObject rangeObject;
                rangeObject["from"] = TimeValue(range.FromMs);
                rangeObject["to"] = TimeValue(range.ToMs);
                r["range"] = rangeObject;
            }
            r["pieces"] = pieces;
            // Notes and unreadable bytes are taken from the whole recording even with a range,
            // whereas the piece totals cover only the pieces listed.
            QJsonArray notes;
            for (const std::string& note : Whole.Notes())
                notes.append(QString::fromStdString(note));
            r["notes"] = notes;
            QJsonObject totals;
            totals["pieces"] = static_cast<qint64>(list.size());
            totals["loose_pieces"] = loose;
            totals["bytes"] = static_cast<qint64>(bytes);
            totals["records"] = static_cast<qint64>(records);
            totals["vehicles"] = static_cast<qint64>(vehicles);
            totals["gaps"] = gaps;
            totals["unreadable_bytes"] = static_cast<qint64>(Whole.UnreadableBytes());
            totals["damaged_pieces"] = DamagedPieces - damagedBefore;
            totals["first"] = TimeValue(first);
            totals["last"] = TimeValue(last);
            r["totals"] = totals;
            Recordings.append(r);
            return kExitOk;
        }
        for (const std::string& note : Whole.Notes())
            std::fprintf(Out, "  note: %s\n", note.c_str());
        std::fprintf(Out, "  total: %zu pieces (%d loose), %llu bytes, %llu records, %llu vehicle records, %d gaps",
                    list.size(), loose, static_cast<unsigned long long>(bytes),
                    static_cast<unsigned long long>(records), static_cast<unsigned long long>(vehicles), gaps);
        if (first != kNoTime) std::fprintf(Out, ", %s to %s", FormatLocalTime(first).c_str(), FormatLocalTime(last).c_str());
        if (Whole.UnreadableBytes() > 0)
            std::fprintf(Out, ", %llu bytes unreadable", static_cast<unsigned long long>(Whole.UnreadableBytes()));
        if (DamagedPieces > damagedBefore) std::fprintf(Out, ", %d damaged pieces", DamagedPieces - damagedBefore);
        std::fprintf(Out, "\n");
        return kExitOk;
    }

    // Several FILEs end up in one array, so the output is a single JSON document. Text was already
    // written by Add. A run that fails earlier does not get here and so writes no JSON.
    void Finish() {
        if (!Json) return;
        QJsonObject top;
        top["recordings"] = Recordings;
        std::fputs(QJsonDocument(top).toJson(QJsonDocument::Indented).constData(), Out);
    }

private:
    // The pieces with times in the range (all of them for the whole recording).
    static TRecording InRange(const TRecording& Whole, const TTimeRange& Range) {
        if (Range.Whole()) return Whole;
        const auto& list = Whole.Pieces();
        int first = -1, last = -1;
        for (int i = 0; i < static_cast<int>(list.size()); ++i) {
            const TRecordingPiece& piece = list[static_cast<size_t>(i)];
            // The range includes its start and excludes its end: a piece whose last record lies
            // exactly at FromMs overlaps, and one whose first record lies at ToMs does not. A
            // missing bound does not limit. A piece without times never matches by itself.
            const bool overlaps = !piece.Times.Empty() && (Range.FromMs == kNoTime || piece.LastMs() >= Range.FromMs) &&
                                  (Range.ToMs == kNoTime || piece.FirstMs() < Range.ToMs);
            if (!overlaps) continue;
            if (first < 0) first = i;
            last = i;
        }
        // The span is continuous, so a piece without times between two matching ones is kept: with
        // matches at 2 and 4, piece 3 comes along. With no match, a span whose end lies before its
        // start is asked for, to get no pieces.
        return first < 0 ? Whole.Span(1, 0) : Whole.Span(first, last);
    }
    // A piece's first or last time, within the range.
    static int64_t Clipped(int64_t Ms, const TTimeRange& Range) {
        // A missing time has to pass unchanged, or the limits below would turn it into a real one.
        if (Ms == kNoTime || Range.Whole()) return Ms;
        if (Range.FromMs != kNoTime) Ms = std::max(Ms, Range.FromMs);
        // The end is exclusive, so the latest time shown is one millisecond before it: with --to
        // 14:00 a longer piece ends at 13:59:59.999.
        if (Range.ToMs != kNoTime) Ms = std::min(Ms, Range.ToMs - 1);
        return Ms;
    }

    bool Json;
    bool Check;
    int DamagedPieces = 0;
    TPieceStream Stream; // kept: the archive stays open from entry to entry
    TPieceReader Reader;
    std::FILE* Out;
    TTimeRangeTexts RangeTexts;
    bool Scanner;
    QJsonArray Recordings;
};

// Records of a scanner recording counted as distance frames are nonsense: said on standard error.
void WarnOfScannerFrames(const TRecording& Recording) {
    std::vector<TPiece> pieces;
    for (const TRecordingPiece& piece : Recording.Pieces())
        pieces.push_back(piece.AsPiece());
    std::string name;
    // This only warns. The records are still counted as distance frames, and the exit status does
    // not change.
    if (LooksLikeScannerFrames(pieces, name))
        std::fprintf(stderr,
                     "qmxtool info: warning: %s looks like a stream of scanner frames: its records are counted as "
                     "distance frames; --scanner counts its frames\n",
                     name.c_str());
}

// The name a FILE stands for: a recording's lock file stands for the recording of its stem.
std::string RecordingFileOf(const std::string& File) {
    // "run.lock" becomes "run.Zip", from which the recording's base name can be taken. A file
    // named just ".lock" has no stem and is left as it is.
    const std::string suffix = ".lock";
    if (File.size() > suffix.size() && File.compare(File.size() - suffix.size(), suffix.size(), suffix) == 0)
        return File.substr(0, File.size() - suffix.size()) + ".Zip";
    return File;
}

} // namespace

int RunInfoCommand(int Argc, char** Argv) {
    // The first list holds the options that take a value, the second the plain switches; a new
    // option has to go in the right one.
    TCommandLine args({"--format", "--from", "--to", "--for", "-o"}, {"--help", "-h", "--follow", "--scanner", "--check"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    const std::string format = args.Value("--format").value_or("text");
    if (format != "text" && format != "json") return UsageError("--format takes text or json, not '" + format + "'");
    TTimeRangeTexts rangeTexts;
    std::string error;
    if (!ReadTimeRangeOptions(args, rangeTexts, error)) return UsageError(error);
    if (args.Positional().empty()) return UsageError("no FILE given");
    // Dealt with before OUT is opened or any input is copied, since following has its own output
    // and exit status.
    if (args.Has("--follow")) {
        if (args.Positional().size() != 1 || args.Has("--format") || args.Has("-o") || rangeTexts.Given())
            return UsageError("--follow takes one FILE and no other option");
        const std::string file = RecordingFileOf(args.Positional().front());
        // An empty base means the name does not belong to a recording, so there is no lock or
        // series of files to follow.
        if (TRecording::BaseOf(file).empty()) return UsageError(file + ": --follow needs a file of a recording");
        return FollowRecording(file);
    }
    const std::string outPath = args.Value("-o").value_or("");
    std::FILE* out = stdout;
    // Opened before the inputs, so an OUT that cannot be created ends the command before any long
    // reading. Mode "w" empties an existing file.
    if (!outPath.empty() && !(out = std::fopen(outPath.c_str(), "w"))) {
        std::fprintf(stderr, "qmxtool info: %s: cannot create: %s\n", outPath.c_str(), std::strerror(errno));
        return kExitFailure;
    }
    // Each failure after this point has to return through here, so that no half-written OUT is
    // left behind. Standard output is left open.
    const auto failed = [&](int Status) {
        if (out != stdout) {
            std::fclose(out);
            struct stat st {};
            // lstat does not follow links, so a symbolic link or a device such as /dev/null given
            // as OUT is not removed.
            if (::lstat(outPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(outPath.c_str());
        }
        return Status;
    };

    TInfoReport report(format == "json", args.Has("--check"), out, rangeTexts, args.Has("--scanner"));
    bool unreadable = false;
    std::set<std::string> done; // two files of one recording describe it once
    std::vector<std::string> files = args.Positional();
    TSpooledInputs spooled; // each input opened once: what can be read only once is copied first
    std::string spoolError;
    // Spool works on this copy of the arguments, and the loop below takes its names from it, so it
    // has to run first.
    if (!spooled.Spool(files, spoolError)) {
        std::fprintf(stderr, "qmxtool info: %s\n", spoolError.c_str());
        return failed(kExitFailure);
    }
    for (const TSpooledInputs::TCopy& copy : spooled.Copies())
        std::fprintf(stderr, "qmxtool info: read %llu bytes from %s\n", static_cast<unsigned long long>(copy.Bytes),
                     InputName(copy.Input).c_str());
    for (const std::string& given : files) {
        const std::string file = RecordingFileOf(given);
        const std::string base = TRecording::BaseOf(file);
        // insert reports false for a base already described, so naming two archives of one
        // recording gives one description. A FILE with no base is not entered, so naming it twice
        // describes it twice.
        if (!base.empty() && !done.insert(base).second) continue;
        TRecording recording;
        const bool opened = base.empty() ? recording.OpenFiles({file}) : recording.OpenRecording(file);
        if (!opened) {
            // Flushed first, so that on a shared terminal the lines already reported appear before
            // the error.
            std::fflush(out);
            std::fprintf(stderr, "qmxtool info: %s\n", recording.ErrorText().c_str());
            return failed(kExitFailure);
        }
        // Files opened on their own have no recorder's lock to inspect and get the default status.
        const TLockStatus lock = base.empty() ? TLockStatus() : TRecordingLock::Inspect(file);
        // The first recording that fails ends the run, and the FILEs after it are not described.
        if (const int status = report.Add(base.empty() ? file : base, recording, lock, error); status != kExitOk) {
            std::fflush(out);
            if (!error.empty()) std::fprintf(stderr, "qmxtool info: %s\n", error.c_str());
            return failed(status);
        }
        // Only remembered here, so that the remaining recordings are still described.
        unreadable = unreadable || recording.UnreadableBytes() > 0;
    }
    report.Finish();
    // Standard output is checked as qmxtool ends; OUT here.
    if (out != stdout && std::fclose(out) != 0) {
        // fclose writes out what is still buffered, so a full disk may show up only here.
        std::fprintf(stderr, "qmxtool info: %s: cannot write: %s\n", outPath.c_str(), std::strerror(errno));
        ::unlink(outPath.c_str());
        return kExitFailure;
    }
    // Reached with the full report written: failure here means that some data could not be read,
    // not that the description is cut short.
    return unreadable || report.Damaged() > 0 ? kExitFailure : kExitOk;
}
