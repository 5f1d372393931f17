#pragma once
// The central directory of a sound archive, read in one piece without touching entry data or
// local headers: what an overview of a recording needs (names, sizes, checksums, times and
// extra fields of the entries). A damaged archive, or one whose names need converting, is left
// to TArchiveReader, which reads it from its local headers.

#include <cstdint>
#include <string>
#include <vector>

struct TDirectoryEntry {
    std::string Name;
    uint64_t Size = 0; // uncompressed
    uint32_t Crc = 0;
    int64_t ModifiedMs = 0; // the entry's local time of last change, as a zip library reads it
    size_t ExtraAt = 0, ExtraSize = 0; // the entry's central extra fields, in TArchiveDirectory::Bytes
};

class TArchiveDirectory {
public:
    // False when Path cannot be read, has no sound directory (missing, cut, not a zip archive,
    // an empty file) or holds a name that is neither ASCII nor valid UTF-8 marked as such.
    bool Read(const std::string& Path);

    const std::vector<TDirectoryEntry>& Entries() const { return List; }
    // The data of an entry's extra field with header ID Id; false when it has none.
    bool ExtraField(const TDirectoryEntry& Entry, uint16_t Id, const uint8_t*& Data, size_t& Size) const;
    bool HasDuplicateNames() const { return Duplicates; }

private:
    bool Parse();
    int64_t LocalTimeMs(uint16_t DosDate, uint16_t DosTime);

    std::vector<uint8_t> Bytes; // the directory
    std::vector<TDirectoryEntry> List;
    bool Duplicates = false;
    // mktime consults the time zone file on every call: one call per hour of entries.
    uint32_t CachedHour = UINT32_MAX;
    int64_t CachedHourMs = 0;
};
