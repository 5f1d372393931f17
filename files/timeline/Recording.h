#pragma once
// A recording is what one recorder wrote under one name: the ring of archives, loose segments,
// kept ".unpacked" pieces and their ".time" side files. This class finds its pieces from any of
// its files (or takes the files named), orders them by time, counts a piece found twice (an
// entry and its loose file left by a crash, or an entry written twice) once, and marks where the
// stream breaks, so the pieces can be decoded as one stream. It reads directories, extra fields
// and side files only, and writes nothing.

#include "files/archive/EntrySummary.h"
#include "files/timeline/PieceReader.h"
#include "files/time/TimeIndex.h"

#include <cstdint>
#include <string>
#include <vector>

class TArchiveDirectory;

// One piece: an archive entry, or a loose file (segment, kept piece, or any raw file).
struct TRecordingPiece {
    std::string Path;      // the archive, or the loose file ("-": standard input)
    int Entry = -1;        // index in the archive; -1 for a loose file
    std::string Name;      // the entry's name, or the loose file's name without its folder
    int Segment = -1;      // segment number from the name ("run1.007": 7); -1 when it has none
    uint64_t Bytes = 0;    // declared (entry) or on disk (file); 0 for standard input
    bool Unpacked = false; // a segment the recorder could not pack and kept as ".unpacked"
    TTimeIndex Times;      // from the entry's extra field or the side file; may be empty
    TEntrySummary Summary; // from the entry's extra field; empty for loose pieces and older entries
    std::vector<THole> Holes; // bytes the recorder could not write, from the entry's extra field
    int64_t ModifiedMs = 0; // last write of the segment (entry time or file time), to order without times
    bool GapBefore = false; // the stream breaks before this piece: nothing is joined across
    std::string GapReason;  // why, for GapBefore ("3.2 s without data", "segment 5 is missing")
    std::string Shown;      // the name in messages when not Path (a spooled standard input)

    int64_t FirstMs() const { return Times.Empty() ? kNoTime : Times.GetPoints().front().UtcMs; }
    int64_t LastMs() const { return Times.Empty() ? kNoTime : Times.GetPoints().back().UtcMs; }
    TPiece AsPiece() const { return {Path, Entry, Path == "-" ? std::string() : Label()}; }
    // "run1.Zip, run1.003" or the loose file's path.
    std::string Label() const;
};

class TRecording {
public:
    // Pieces farther apart in time than this (or out of order) are not joined.
    static constexpr int64_t kJoinGapMs = 1000;

    // The recording's base, folder and stem ("/data/run1" for "/data/run1.003.Zip",
    // "/data/run1.003.unpacked.2.time" and "/data/run1.Zip"); empty when Path's name is not one
    // a recorder writes.
    static std::string BaseOf(const std::string& Path);
    // Why the stream broke between two bytes PauseMs apart: "3.2 s without data", "the clock
    // went back 1.0 s", or a reconnect or pause the recorder marked.
    static std::string BreakReason(int64_t PauseMs);

    // Every piece of the recording File belongs to, found in its folder. False with ErrorText set
    // when File's name is no recording's or nothing of it can be read.
    bool OpenRecording(const std::string& File);
    // The pieces of exactly these files (archives stand for their entries). False with ErrorText
    // set when a file cannot be read at all (missing, a folder, no archive).
    bool OpenFiles(const std::vector<std::string>& Files);

    const std::vector<TRecordingPiece>& Pieces() const { return List; }
    // Pieces First..Last (inclusive) as a recording of their own, to decode a stretch of this
    // one: a break before First is no break within it.
    TRecording Span(int First, int Last) const;
    // Messages name the loose file Path as Shown ("standard input" for its spooled copy).
    void ShowAs(const std::string& Path, const std::string& Shown);
    // What was found damaged or left out, each naming the file: damaged archives (and where the
    // rest of their data is), pieces found twice, entry names written twice.
    const std::vector<std::string>& Notes() const { return NoteList; }
    // Bytes of damaged archives that no complete entry or loose file holds.
    uint64_t UnreadableBytes() const { return Unreadable; }
    const std::string& ErrorText() const { return Error; }

private:
    bool AddFile(const std::string& Path);
    bool AddArchive(const std::string& Path);
    // False when an entry's time index is not in the directory.
    bool AddEntries(const std::string& Path, const TArchiveDirectory& Directory);
    void AddLoose(const std::string& Path);
    void Order();
    void DropDuplicates();
    void MarkGaps();

    std::vector<TRecordingPiece> List;
    std::vector<std::string> NoteList;
    std::vector<uint32_t> Crcs; // of each piece: an entry's from the directory, a loose file's once needed
    // Entries an interrupted append was writing, with the bytes the archive lost of them.
    std::vector<std::pair<std::string, uint64_t>> Torn;
    uint64_t Unreadable = 0;
    std::string Error;
};
