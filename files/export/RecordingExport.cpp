/*
 * Decodes a recording as a stream and writes its records to a partial file, which is renamed to
 * the chosen path once everything has succeeded. A form that begins with a count gets two passes
 * over the same pieces, the first only counting; both go through TStretchPass, which picks out the
 * stretch and reports progress. TRecordingExport runs this on a worker thread and shares atomic
 * flags and the progress with it. The result is not atomic, so it is taken only after the thread
 * is joined.
 */
#include "files/export/RecordingExport.h"

#include "files/export/FileWriter.h"
#include "files/export/RecordFormat.h"
#include "files/timeline/RecordingStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::unique_ptr<TRecordFormat> FormatOf(const TExportJob& Job) {
    if (Job.Form == TExportJob::TForm::Csv) return std::make_unique<TCsvFormat>(false);
    return std::make_unique<TExportFormat>(Job.Encoding);
}

// The final rename would replace a piece of the recording. The files themselves are compared, so a
// link or another spelling of the path is recognised too; a target that does not exist is no
// match.
bool IsOneOfThePieces(const std::string& Path, const TRecording& Recording) {
    std::error_code ec;
    for (const TRecordingPiece& piece : Recording.Pieces())
        if (fs::equivalent(Path, piece.Path, ec)) return true;
    return false;
}

// One pass over the records of the job: hands Sink those of the stretch (all of them for the
// whole recording) in blocks, with their times.
class TStretchPass {
public:
    TStretchPass(const TExportJob& Job, const TRecording& ToRead, const std::atomic<bool>& Stop,
                 std::atomic<int>& Progress, int Pass, int Passes)
        : Job(Job), ToRead(ToRead), Stop(Stop), Progress(Progress), Pass(Pass), Passes(Passes) {
        // -1 marks a piece whose first record has not been told yet.
        Starts.assign(ToRead.Pieces().size(), -1);
        uint64_t bytes = 0;
        for (const TRecordingPiece& piece : ToRead.Pieces())
            bytes += piece.Bytes;
        Expected = static_cast<int64_t>(std::max<uint64_t>(bytes / 3, 1)); // about three bytes a record
    }

    // False when the sink or Stop stopped it (Error empty), or a piece could not be read.
    template <typename TSink> bool Run(TRecordingStream& Stream, TSink&& Sink) {
        Stream.OnPieceStart([&](int Piece, int64_t Record) { Starts[static_cast<size_t>(Piece)] = Record; });
        return Stream.Decode(ToRead, Job.MaxDistance, [&](const TLaserNode* Nodes, int Count, const int64_t* Times) {
            if (Stop) return false;
            const int64_t first = Seen;
            Seen += Count;
            // Each pass gets an equal share: halfway through the second of two, (1000 + 500) / 2
            // gives 750. Expected is only an estimate and may be too low, so a pass stops at 999
            // and 1000 is left for the finished file.
            Progress = static_cast<int>((Pass * 1000LL + std::min<int64_t>(Seen * 1000 / Expected, 999)) / Passes);
            if (Job.Whole()) return Sink(Nodes, Count, Times);
            // Worked out again for each block, because the start of a piece becomes known only
            // while decoding.
            const int64_t from = IndexOf(Job.From), to = IndexOf(Job.To);
            if (from < 0 || from >= Seen) return true; // the stretch has not begun
            // The part of this block inside the stretch, end excluded. For records 150..420, a
            // block holding 400..599 gives begin 400 and end 421, so its first 21 records are
            // passed on. While the end is unknown the block is taken to its last record.
            const int64_t begin = std::max(from, first);
            const int64_t end = to < 0 ? Seen : std::min(to + 1, Seen);
            if (begin < end) {
                const int at = static_cast<int>(begin - first), n = static_cast<int>(end - begin);
                if (!Sink(Nodes + at, n, Times ? Times + at : nullptr)) return false;
            }
            if (to >= 0 && to < Seen) {
                // Stopping here makes Run return false as a failure does; this flag tells the two
                // apart.
                Reached = true;
                return false; // the rest of the span is not read
            }
            return true;
        });
    }
    // The stretch's last record was handed to the sink.
    bool ReachedEnd() const { return Reached; }

private:
    // Marks number the pieces of the whole recording, Starts those from DecodeFrom on. With
    // DecodeFrom 2, a mark in piece 3 at offset 40 looks up Starts[1]; if that piece begins at
    // record 500, the result is 540. -1 means not known.
    int64_t IndexOf(const TRecordMark& Mark) const {
        const int piece = Mark.Piece - Job.DecodeFrom;
        if (piece < 0 || piece >= static_cast<int>(Starts.size())) return -1;
        const int64_t start = Starts[static_cast<size_t>(piece)];
        return start < 0 ? -1 : start + Mark.Offset;
    }

    // The job, the recording and both atomics are held by reference and must outlive the pass.
    const TExportJob& Job;
    const TRecording& ToRead;
    const std::atomic<bool>& Stop;
    std::atomic<int>& Progress;
    int Pass, Passes;
    std::vector<int64_t> Starts; // the first record of each piece, once told
    int64_t Seen = 0;
    int64_t Expected = 1; // records the pieces are likely to hold
    bool Reached = false;
};

} // namespace

std::string PartialExportName(const std::string& Path) {
    return Path + ".partial";
}

TExportResult ExportRecording(const TExportJob& Job, const std::atomic<bool>& Stop, std::atomic<int>& Progress) {
    TExportResult result;
    Progress = 0;
    if (Job.Recording.Pieces().empty()) {
        result.Error = Job.Path + ": the recording has no records to export";
        return result;
    }
    if (IsOneOfThePieces(Job.Path, Job.Recording)) {
        result.Error = Job.Path + ": is a file of the recording itself";
        return result;
    }
    const int last = static_cast<int>(Job.Recording.Pieces().size()) - 1;
    // Only the pieces are checked here; an offset that no record reaches shows later, when
    // ReachedEnd stays false.
    if (!Job.Whole() && (Job.DecodeFrom < 0 || Job.From.Piece < Job.DecodeFrom || Job.To.Piece > last ||
                         Job.To.Piece < Job.From.Piece)) {
        result.Error = Job.Path + ": the stretch to export lies outside the recording";
        return result;
    }
    const TRecording toRead = Job.Whole() ? Job.Recording : Job.Recording.Span(Job.DecodeFrom, Job.To.Piece);
    const std::unique_ptr<TRecordFormat> format = FormatOf(Job);
    const int passes = format->NeedsTotal() ? 2 : 1;

    int64_t total = 0;
    if (passes == 2) { // the count line comes first
        TRecordingStream stream;
        // Both passes set up their streams alike, so that the count matches the records written
        // later.
        stream.GoOnPastDamage();
        stream.WithTimes();
        TStretchPass pass(Job, toRead, Stop, Progress, 0, passes);
        const bool ok = pass.Run(stream, [&](const TLaserNode*, int Count, const int64_t*) {
            total += Count;
            return true;
        });
        // A cancelled export returns without an error text; no file has been created at this
        // point.
        if (Stop) return result;
        // Run's result says nothing about a stretch, which ends its decoding early on purpose.
        if (!(Job.Whole() ? ok : pass.ReachedEnd())) {
            result.Error = stream.ErrorText().empty() ? Job.Path + ": the records to export were not found in the recording"
                                                      : stream.ErrorText();
            return result;
        }
    }

    const std::string partial = PartialExportName(Job.Path);
    TFileWriter out(1 << 20);
    if (!out.Create(partial)) {
        result.Error = out.ErrorText();
        return result;
    }
    TRecordingStream stream;
    stream.GoOnPastDamage();
    stream.WithTimes();
    TStretchPass pass(Job, toRead, Stop, Progress, passes - 1, passes);
    bool ok = format->Begin(out, total);
    const bool decoded = ok && pass.Run(stream, [&](const TLaserNode* Nodes, int Count, const int64_t* Times) {
        result.Records += Count;
        return format->Write(out, Nodes, Count, Times);
    });
    // Stop is asked once more, so that a cancel during the last block does not put the file in
    // place.
    ok = ok && (Job.Whole() ? decoded : pass.ReachedEnd()) && !Stop;
    // Closed before the outcome is judged, because the last buffered bytes are written here and
    // that can still fail.
    const bool closed = out.Close();
    // The count line is already in the file and would be wrong if the second pass found another
    // number of records.
    if (ok && passes == 2 && result.Records != total) {
        result.Error = Job.Path + ": the recording changed while it was exported";
        ok = false;
    } else if (ok && !closed) {
        result.Error = out.ErrorText();
        ok = false;
    } else if (!ok && !Stop) {
        // A failed write also ends the decoding, so the writer's error is the cause and comes
        // first.
        result.Error = out.Failed() ? out.ErrorText()
                       : !stream.ErrorText().empty()
                           ? stream.ErrorText()
                           : Job.Path + ": the records to export were not found in the recording";
    }
    // Both names lie in the same directory, so the rename replaces an older file in one step
    // instead of copying.
    if (ok && std::rename(partial.c_str(), Job.Path.c_str()) != 0) {
        result.Error = Job.Path + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        std::remove(partial.c_str());
        result.Records = 0;
        return result;
    }
    result.Notes = stream.DamageLines();
    result.Ok = true;
    Progress = 1000;
    return result;
}

TRecordingExport::~TRecordingExport() {
    Cancel();
}

void TRecordingExport::Start(TExportJob Job) {
    // This joins the old worker, so the fields below are reset while no thread uses them. It also
    // leaves Stop set, which must be cleared before the new worker starts.
    Cancel();
    Stop = false;
    Done = false;
    ProgressValue = 0;
    Started = true;
    CurrentPath = Job.Path;
    Result = TExportResult();
    Worker = std::thread([this, job = std::move(Job)] {
        Result = ExportRecording(job, Stop, ProgressValue);
        // Set last, so that whoever sees Done finds Result complete.
        Done = true;
    });
}

void TRecordingExport::Cancel() {
    Stop = true;
    Join();
    Started = false;
}

void TRecordingExport::Join() {
    if (Worker.joinable()) Worker.join();
}

TExportResult TRecordingExport::Take() {
    // Waits for the worker if it is still running; after that Result belongs to this thread alone.
    Join();
    Started = false;
    return std::move(Result);
}
