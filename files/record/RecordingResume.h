#pragma once
// Where a recording that ended without its orderly stop (a crash, a kill, a power cut) goes on:
// in its newest archive, with the segment after the highest one of it that exists, as an entry
// or as a loose file. The loose segments the crash left stay where they are, with their time
// side files, and are read as pieces of the recording; the next segment is a new piece, so the
// restart is a break in the stream.

#include <string>

struct TResumePoint {
    int Archive = 0; // in the ring: 0 for NAME.Zip, 1 for NAME.001.Zip, ...
    int Segment = 0; // the first segment number to write
    int EarlierPieces = 0; // segments of the recording found (entries and loose files)
};

// The point after the pieces of the recording under BaseName that exist now, in a ring of
// ArchiveCount archives. With no piece at all it is the start of a new recording.
TResumePoint FindResumePoint(const std::string& BaseName, int ArchiveCount);
