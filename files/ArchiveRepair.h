#pragma once
// Repair of an archive whose last append was cut short (a crash, a power loss, a full disk): the
// new entry is written where the old directory stood, so until the new directory is written the
// archive has none. Repair walks the entries from the front, keeps every complete one, cuts the
// broken tail and writes a directory for what is kept.

#include <cstdint>
#include <string>

// Offset and size of an archive's central directory, read from its end record (zip64 too);
// false when the file does not end in a consistent zip end record.
bool ReadCentralDirectoryPlace(int Fd, uint64_t& Offset, uint64_t& Size);

struct TArchiveRepair {
    bool Repaired = false;  // the archive was changed
    int KeptEntries = 0;    // complete entries it now holds
    uint64_t CutBytes = 0;  // bytes of the broken tail that were cut
    std::string Error;      // why the archive could not be checked or repaired

    // "PATH: repaired: 12 complete entries kept, 4096 bytes of an interrupted append cut"
    std::string Describe(const std::string& Path) const;
};

// Checks Path and repairs it when its directory is missing or broken; false (Result.Error set)
// when the file cannot be read or written, holds no complete entry at its start, or a recording
// is appending to it (it holds an flock on the archive while it appends).
bool RepairArchive(const std::string& Path, TArchiveRepair& Result);
