#pragma once
// Repair of an archive whose last append was cut short (a crash, a power loss, a full disk): the
// new entry is written where the old directory stood, so until the new directory is written the
// archive has none. Repair walks the entries from the front, keeps every complete one, cuts the
// broken tail and writes a directory for what is kept.

#include <cstdint>
#include <string>
#include <vector>

// Offset and size of an archive's central directory, read from its end record (zip64 too);
// false when the file does not end in a consistent zip end record.
bool ReadCentralDirectoryPlace(int Fd, uint64_t& Offset, uint64_t& Size);

// What walking an archive's local headers finds, reading only.
struct TArchiveScan {
    bool DirectorySound = false; // the directory is where the end record says: nothing was walked
    uint64_t FileSize = 0;
    uint64_t KeptEnd = 0;                // end of the last complete entry
    std::vector<std::string> KeptNames;  // the complete entries from the start, in order
    std::string TornName;                // the entry an interrupted append was writing, when known
    std::vector<uint8_t> Directory;      // directory and end record for the kept entries, at KeptEnd
                                         // (empty without kept entries or past 4 GiB)

    // "PATH: damaged: ...; the data of entry r.003 is in the loose segment DIR/r.003"
    std::string Describe(const std::string& Path) const;
};

// Checks the directory of the archive open on Fd and, when it is missing or broken, walks the
// local headers and keeps every complete entry; false when the file is empty or unreadable.
bool ScanArchive(int Fd, TArchiveScan& Scan);

struct TArchiveRepair {
    bool Repaired = false;  // the archive was changed
    int KeptEntries = 0;    // complete entries it now holds
    uint64_t CutBytes = 0;  // bytes of the broken tail that were cut
    std::vector<std::string> Kept; // names of the complete entries found (when it was damaged)
    std::string TornName;   // the entry cut off, when known
    std::string Error;      // why the archive could not be checked or repaired

    // "PATH: repaired: 12 complete entries kept, 4096 bytes of an interrupted append cut"
    std::string Describe(const std::string& Path) const;
};

// Checks Path and repairs it when its directory is missing or broken; false (Result.Error set)
// when the file cannot be read or written, holds no complete entry at its start, or a recording
// is appending to it (it holds an flock on the archive while it appends).
bool RepairArchive(const std::string& Path, TArchiveRepair& Result);

// Writes a repaired copy of Path to Out (a new file: an existing Out is refused), leaving Path as
// it is; Result says what was kept and cut. A sound archive is reported (Repaired false) and no
// copy is written. False (Result.Error set, no Out left) when Path holds no complete entry or a
// file cannot be read or written.
bool RepairArchiveCopy(const std::string& Path, const std::string& Out, TArchiveRepair& Result);

