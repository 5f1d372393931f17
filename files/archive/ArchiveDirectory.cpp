/*
 * Loads the central directory of a zip archive into Bytes and turns it into a list of entries.
 * Read finds the directory's place, fetches it in one go and hands it to Parse, which steps from
 * header to header and gives up on the first one that does not fit. Entries refer to their extra
 * fields by offset into Bytes, so ExtraField needs an entry from the latest Read of the same
 * object. Entries are meaningful once Read has returned true.
 */
#include "files/archive/ArchiveDirectory.h"

#include "files/archive/ArchiveRepair.h"
#include "files/archive/LittleEndian.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <unordered_set>
#include <unistd.h>

namespace {

constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr size_t kCentralHeaderSize = 46;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kUtf8NameFlag = 1 << 11;


bool ReadAll(int Fd, uint64_t Offset, uint8_t* Dest, size_t Count) {
    while (Count > 0) {
        const ssize_t n = ::pread(Fd, Dest, Count, static_cast<off_t>(Offset));
        if (n < 0 && errno == EINTR) continue;
        // End of file before Count bytes is a failure too, so a directory cut short is not half
        // accepted.
        if (n <= 0) return false;
        Dest += n;
        Count -= static_cast<size_t>(n);
        Offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Strictly valid UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view Text) {
    const auto* p = reinterpret_cast<const unsigned char*>(Text.data());
    const auto* const end = p + Text.size();
    while (p < end) {
        const unsigned c = *p++;
        if (c < 0x80) continue;
        int more = 0;
        unsigned code = 0, least = 0;
        // The lead byte gives the number of following bytes and the smallest code that needs this
        // length. C3 A9 yields 3 << 6 | 0x29 = 233, which is accepted; C0 80 yields 0, below 0x80,
        // and is refused as overlong.
        if ((c & 0xE0) == 0xC0) more = 1, code = c & 0x1F, least = 0x80;
        else if ((c & 0xF0) == 0xE0) more = 2, code = c & 0x0F, least = 0x800;
        else if ((c & 0xF8) == 0xF0) more = 3, code = c & 0x07, least = 0x10000;
        else return false;
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            code = code << 6 | (*p & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    return true;
}

bool IsAscii(std::string_view Text) {
    for (const char c : Text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Finds the extra field Id among Size bytes of fields at Fields.
bool FindField(const uint8_t* Fields, size_t Size, uint16_t Id, const uint8_t*& Data, size_t& Length) {
    for (size_t at = 0; at + 4 <= Size;) {
        const size_t length = Get16(Fields + at + 2);
        // A field whose length runs past the block ends the search, so the Data and Length handed
        // out lie within Size.
        if (at + 4 + length > Size) return false;
        if (Get16(Fields + at) == Id) {
            Data = Fields + at + 4;
            Length = length;
            return true;
        }
        at += 4 + length;
    }
    return false;
}

} // namespace

bool TArchiveDirectory::Read(const std::string& Path) {
    Bytes.clear();
    List.clear();
    Duplicates = false;
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint64_t offset = 0, size = 0;
    // The size comes from the file, so it is limited to 2 GiB before memory is reserved for it.
    bool ok = ReadCentralDirectoryPlace(fd, offset, size) && size <= (uint64_t{1} << 31);
    if (ok) {
        Bytes.resize(static_cast<size_t>(size));
        ok = ReadAll(fd, offset, Bytes.data(), Bytes.size());
    }
    ::close(fd);
    return ok && Parse();
}

bool TArchiveDirectory::Parse() {
    std::unordered_set<std::string_view> names;
    const uint8_t* const base = Bytes.data();
    for (size_t at = 0; at < Bytes.size();) {
        if (at + kCentralHeaderSize > Bytes.size() || Get32(base + at) != kCentralSignature) return false;
        const uint8_t* h = base + at;
        const size_t nameSize = Get16(h + 28), extraSize = Get16(h + 30), commentSize = Get16(h + 32);
        const size_t next = at + kCentralHeaderSize + nameSize + extraSize + commentSize;
        // Checked before the name and extra fields are touched, since their lengths come from the
        // header itself.
        if (next > Bytes.size()) return false;
        TDirectoryEntry entry;
        entry.Name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), nameSize);
        // Other names the zip library converts (or refuses): it reads them.
        if (!IsAscii(entry.Name) && (!(Get16(h + 8) & kUtf8NameFlag) || !IsUtf8(entry.Name))) return false;
        entry.Crc = Get32(h + 16);
        entry.Size = Get32(h + 24);
        entry.ExtraAt = at + kCentralHeaderSize + nameSize;
        entry.ExtraSize = extraSize;
        if (entry.Size == 0xFFFFFFFF) { // the real size is the zip64 field's first
            const uint8_t* zip64 = nullptr;
            size_t length = 0;
            // A saturated size without a zip64 field of at least 8 bytes cannot be resolved, so
            // the whole directory is refused.
            if (!FindField(base + entry.ExtraAt, extraSize, kZip64ExtraId, zip64, length) || length < 8) return false;
            entry.Size = Get64(zip64);
        }
        entry.ModifiedMs = LocalTimeMs(Get16(h + 14), Get16(h + 12));
        List.push_back(std::move(entry));
        at = next;
    }
    // Done once List is complete: the views point into the entries' strings, which a growing List
    // could move.
    for (const TDirectoryEntry& entry : List)
        if (!names.insert(entry.Name).second) Duplicates = true;
    return true;
}

bool TArchiveDirectory::ExtraField(const TDirectoryEntry& Entry, uint16_t Id, const uint8_t*& Data,
                                   size_t& Size) const {
    // Data points into Bytes, so it is valid until the next Read.
    return FindField(Bytes.data() + Entry.ExtraAt, Entry.ExtraSize, Id, Data, Size);
}

// As zip libraries read an entry's time: the local time of the DOS fields, the daylight saving
// time of that moment decided by the time zone.
int64_t TArchiveDirectory::LocalTimeMs(uint16_t DosDate, uint16_t DosTime) {
    // Date and hour take 21 bits, so no real key equals the initial UINT32_MAX and the first entry
    // calls mktime.
    const uint32_t hour = static_cast<uint32_t>(DosDate) << 5 | (DosTime >> 11);
    if (hour != CachedHour) {
        std::tm tm{};
        tm.tm_isdst = -1;
        tm.tm_year = ((DosDate >> 9) & 127) + 1980 - 1900;
        tm.tm_mon = ((DosDate >> 5) & 15) - 1;
        tm.tm_mday = DosDate & 31;
        tm.tm_hour = (DosTime >> 11) & 31;
        CachedHour = hour;
        CachedHourMs = static_cast<int64_t>(std::mktime(&tm)) * 1000;
    }
    // The low five bits count steps of two seconds. For 10:30:20 they hold 10, giving 30 * 60 + 20
    // = 1820 seconds, added to the cached start of the hour.
    const int seconds = ((DosTime >> 5) & 63) * 60 + ((DosTime << 1) & 62);
    return CachedHourMs + seconds * 1000;
}
