/*
 * Finds out what kind of input was given and feeds its records to the caller's sink, block by
 * block. ReadRenderInput makes the files readable by path, looks at the first line of a lone file
 * and passes on to the reader for listings, scanner frames or recordings. Each reader reports its
 * own errors and returns either kRead or an exit status for the command. A listing reaches the
 * sink as one block without times; the other two stream theirs with times.
 */
#include "RenderInput.h"

#include "Commands.h"
#include "InputFile.h"
#include "ProgressLine.h"
#include "RecordListing.h"
#include "ScannerRecording.h"

#include "files/archive/ArchiveReader.h"
#include "files/timeline/PieceReader.h"
#include "files/timeline/Recording.h"
#include "files/timeline/RecordingStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Equal to kGoOn in the render command, which compares the result of ReadRenderInput with it;
// change both together.
constexpr int kRead = -1;
constexpr size_t kSniffBytes = 64 * 1024;

int Fail(const std::string& Message) {
    std::fprintf(stderr, "qmxtool render: %s\n", Message.c_str());
    return kExitFailure;
}

// The first line of Path (or its whole when shorter than kSniffBytes), which tells a listing from a
// raw stream; false with Error naming the file when it cannot be read.
bool FirstLine(const std::string& Path, std::vector<uint8_t>& Line, std::string& Error) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error = Path + ": " + std::strerror(errno);
        return false;
    }
    Line.assign(kSniffBytes, 0);
    size_t got = 0;
    // One read may return less than was asked for, so it is repeated until the buffer is full or
    // the file ends.
    while (got < Line.size()) {
        const ssize_t n = ::read(fd, Line.data() + got, Line.size() - got);
        // A signal interrupted the call before any data came; trying again loses nothing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error = Path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    Line.resize(got);
    // A short file may hold more than one line here, which does no harm: its first line alone
    // decides whether it is a listing.
    if (got < kSniffBytes) return true; // the whole file
    const auto end = std::find(Line.begin(), Line.end(), uint8_t{'\n'});
    // Cuts after the newline so that no half line is parsed. Without a newline in the whole buffer
    // the result is empty, which IsListing takes as no listing.
    Line.resize(end == Line.end() ? 0 : static_cast<size_t>(end - Line.begin()) + 1);
    return true;
}

// Whether Path is a listing; false with Error set when it cannot be read.
bool IsListing(const std::string& Path, const std::string& Name, bool& Listing, std::string& Error) {
    std::vector<uint8_t> line;
    if (!FirstLine(Path, line, Error)) return false;
    std::vector<TLaserNode> first;
    std::string why;
    // A malformed listing still counts as one, so that ReadListing reads it in full and reports
    // the faulty line instead of it being decoded as raw bytes.
    Listing = !line.empty() && ReadRecordListing(line, Name, first, why) != TListingOutcome::NotAListing;
    return true;
}

int ReadListing(const std::string& Path, const std::string& Name, const TRenderInput& In, const TRenderSink& Sink) {
    if (In.Range.Given()) return Fail(Name + " is a listing, which has no times: --from, --to and --for need a recording");
    std::vector<uint8_t> bytes;
    std::vector<TLaserNode> nodes;
    std::string error;
    if (!ReadInputFile(Path, bytes, error)) return Fail(error);
    if (ReadRecordListing(bytes, Name, nodes, error) != TListingOutcome::Read) return Fail(error);
    // The null pointer tells the sink that these records have no times.
    Sink(nodes.data(), static_cast<int>(nodes.size()), nullptr);
    return kRead;
}

int ReadScanner(const std::vector<std::string>& Files, const TRenderInput& In, const TRenderSink& Sink) {
    // A wrong combination of options, hence the usage status and not the one of Fail.
    if (In.Range.Given()) {
        std::fprintf(stderr, "qmxtool render: --from, --to and --for go with distance recordings, not with --scanner\n");
        return kExitUsage;
    }
    std::vector<TPiece> pieces;
    std::string error;
    if (!ExpandPieces(Files, pieces, error)) return Fail(error);
    TScannerRecording recording;
    recording.WithTimes();
    if (!recording.Decode(pieces, [&](const TLaserNode* Records, int Count, const int64_t* Times) {
            Sink(Records, Count, Times);
            return true;
        }))
        return Fail(recording.ErrorText());
    // Stray bytes are reported but do not fail the command; the valid frames have been drawn from.
    if (recording.DroppedBytes() > 0)
        std::fprintf(stderr, "qmxtool render: %llu bytes belong to no valid scanner frame\n",
                     static_cast<unsigned long long>(recording.DroppedBytes()));
    return kRead;
}

// Fields a record does not carry read as 0, as in a listing.
void KeepCarriedFields(TLaserNode& Node) {
    // The copy is needed because Node is cleared before its fields are put back. A record of kind
    // 5768 keeps its three parameters and gets LaserNo 0; one of kind 5 keeps LaserNo and loses
    // the parameters.
    const TLaserNode n = Node;
    Node = TLaserNode{};
    Node.Kind = n.Kind;
    Node.Distance = n.Distance;
    if (n.Kind < 128) {
        Node.LaserNo = n.LaserNo;
    } else {
        Node.Param2 = n.Param2;
        Node.Param3 = n.Param3;
        Node.Param4 = n.Param4;
    }
}

int ReadRecording(const std::vector<std::string>& Files, const TSpooledInputs& Spooled, const TRenderInput& In,
                  const TRenderSink& Sink, TRenderRead& Read) {
    TRecording recording;
    if (!recording.OpenFiles(Files)) return Fail(recording.ErrorText());
    // Inputs that were copied are to appear under the name the user gave, so this comes before any
    // note is printed.
    for (const TSpooledInputs::TCopy& copy : Spooled.Copies())
        recording.ShowAs(copy.Path, InputName(copy.Input));
    for (const std::string& note : recording.Notes())
        std::fprintf(stderr, "qmxtool render: %s\n", note.c_str());
    // Read.Range also goes back to the caller, which names it when no record lies within it.
    if (const int status = ResolveTimeRange("render", recording, In.Range, Read.Range); status != kExitOk)
        return status;
    // Two steps: whole pieces outside the range are dropped here without being decoded, and
    // inRange then trims the records of those that reach across its ends.
    const TRecording toRead = PiecesInRange(recording, Read.Range);
    TRangeFilter inRange(Read.Range);
    TRecordingStream stream;
    stream.GoOnPastDamage(); // a damaged entry breaks the stream; every other one is drawn
    stream.WithTimes();
    TProgressLine progress = TProgressLine::ForTerminal(In.Quiet);
    const std::string pieces =
        std::to_string(toRead.Pieces().size()) + (toRead.Pieces().size() == 1 ? " piece" : " pieces");
    int64_t records = 0;
    std::vector<TLaserNode> carried; // grows to a block once
    const bool ok = stream.Decode(toRead, 30000, [&](const TLaserNode* Records, int Count, const int64_t* Times) {
        // Comes before the copy, so that the sink and the running count see only records within
        // the range.
        inRange.Apply(Records, Count, Times);
        // The decoder's records are read-only, so the fields are cleared in a copy whose memory is
        // reused from block to block.
        carried.assign(Records, Records + Count);
        for (TLaserNode& node : carried)
            KeepCarriedFields(node);
        Sink(carried.data(), Count, Times);
        records += Count;
        const auto now = TProgressLine::TClock::now();
        if (progress.Due(now))
            progress.Status("drawing " + pieces + " as one stream, " + std::to_string(records) + " records", now);
        return true;
    });
    // Ends the progress line before errors and damage reports go to the same terminal.
    progress.Finish();
    if (!ok) return Fail(stream.ErrorText());
    for (const std::string& line : stream.DamageLines())
        std::fprintf(stderr, "qmxtool render: %s\n", line.c_str());
    // The caller turns this into a failing exit status after the picture is written.
    Read.Damaged = !stream.Damage().empty();
    Read.Unreadable = recording.UnreadableBytes();
    return kRead;
}

} // namespace

int ReadRenderInput(const TRenderInput& In, const TRenderSink& Sink, TRenderRead& Read) {
    TSpooledInputs spooled; // each input opened once: what can be read only once is copied first
    // A copy, since Spool may replace an input by the path of its spooled copy. The list must not
    // be empty, which ParseOptions sees to.
    std::vector<std::string> files = In.Files;
    std::string error;
    if (!spooled.Spool(files, error)) return Fail(error);
    const std::string& path = files.front();
    // Only a lone file that is no archive can be a listing; with several files the first lines are
    // not looked at.
    if (files.size() == 1 && !IsArchiveName(path)) {
        const std::string shown = spooled.ShownName(path);
        const std::string name = shown.empty() ? path : shown;
        bool listing = false;
        if (!IsListing(path, name, listing, error)) return Fail(error);
        if (listing) {
            Read.Listing = true;
            return ReadListing(path, name, In, Sink);
        }
    }
    // Comes after the listing test, so a listing given with --scanner is still read as a listing.
    if (In.Scanner) return ReadScanner(files, In, Sink);
    return ReadRecording(files, spooled, In, Sink, Read);
}
