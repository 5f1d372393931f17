#pragma once
// Rebuilding an archive without its damaged entries (bit rot on an SD card or a USB stick): every
// entry's data is checked, the whole ones are kept byte for byte, and of a damaged one what can
// be read before the damage is kept as a piece of its own.

#include <cstdint>
#include <string>
#include <vector>

// What a rebuild did with one entry.
struct TEntryFate {
    enum TWhat { Kept, Cut, Dropped };
    std::string Name;
    TWhat What = Kept;
    uint64_t KeptBytes = 0; // of a cut entry: the bytes before its damage, now an entry of their own
    uint64_t LostBytes = 0; // bytes it declares that were not kept
    std::string Reason;     // why it was cut or dropped ("check sum wrong", "an interrupted append")
};

struct TArchiveRebuild {
    bool DirectorySound = true; // the directory was where the end record says
    bool Written = false;       // the output (or the archive, in place) was written
    std::vector<TEntryFate> Entries; // in archive order; the entry of an interrupted append last
    uint64_t TornBytes = 0;     // bytes after the last complete entry (an interrupted append)
    std::string Error;          // why the archive could not be read or the output written

    int Count(TEntryFate::TWhat What) const;
    uint64_t LostBytes() const; // of the cut and dropped entries
    // True when the archive is sound: every entry whole, its directory where it belongs.
    bool Sound() const { return DirectorySound && Count(TEntryFate::Kept) == static_cast<int>(Entries.size()); }
};

// Reads the data of every entry of the archive at Path (found through its directory, or through
// its local headers when the directory is missing or cut) and writes to Out, a new file, an
// archive of the entries that read whole, byte for byte. Of a damaged entry (check sum wrong,
// data not inflating, bad header) the bytes before the damage are kept when the damage can be
// placed: the deflate blocks that inflated whole before an inflate error, less the last of them,
// where garbage may already have begun. They become an entry of the same name whose end is marked
// as a hole, so readers break the stream after it; its time index keeps only points within those
// bytes. A sound archive is copied byte for byte. Path is only read. False with Error naming the
// file (and no Out left) when Path cannot be read or is no archive, nothing of it can be kept, or
// Out cannot be created or written (a full disk).
bool RebuildArchive(const std::string& Path, const std::string& Out, TArchiveRebuild& Result);

// The same for Path itself: a sound archive is left alone; one whose only fault is an
// interrupted append is cut back (RepairArchive); otherwise the rebuilt archive is written beside
// it and renamed over it. Refused while a recording is appending to it.
bool RebuildArchiveInPlace(const std::string& Path, TArchiveRebuild& Result);

// Checks the data of every entry of the archive at Path, reading only, and says what a rebuild
// would do with each (Entries, in the archive's order: Kept when whole, Cut with the bytes
// readable before the damage, Dropped). False with Error set when it is no archive this reads.
bool CheckArchive(const std::string& Path, TArchiveRebuild& Result);
