#pragma once
// The time index of a segment that is not packed yet, in a small file beside it: an 8-byte
// header, then one 16-byte point (offset, UTC ms; little-endian) appended as each is made.
// A file cut short by a crash loses only its unfinished last point.

#include "files/time/TimeIndex.h"

#include <cstdint>
#include <string>

class TTimeSideFile {
public:
    TTimeSideFile() = default;
    ~TTimeSideFile();
    TTimeSideFile(const TTimeSideFile&) = delete;
    TTimeSideFile& operator=(const TTimeSideFile&) = delete;

    // The side file of a segment file: its name with ".time" appended.
    static std::string PathFor(const std::string& SegmentPath);

    // Creates (or replaces) the file; false with ErrorText naming it.
    bool Create(const std::string& Path);
    // Appends one point; false with ErrorText set when it cannot be written.
    bool Append(const TTimePoint& Point);
    void Close();
    bool IsOpen() const { return Fd >= 0; }

    // Reads the points of a side file, up to its first cut or damaged point. False with Error
    // set when the file is missing or is no side file.
    static bool Read(const std::string& Path, TTimeIndex& Index, std::string& Error);

    const std::string& ErrorText() const { return Error; }

private:
    int Fd = -1;
    std::string Path;
    std::string Error;
};
