/*
 * Checks whether a zip archive's central directory can be used and, when it cannot, rebuilds one
 * from the local headers. ScanArchive does the reading: DirectoryIsSound decides whether a walk is
 * needed, ReadLocalEntry steps from entry to entry, EntryDataIsWhole tests the last one, and
 * CentralDirectory prepares the bytes that belong at KeptEnd. RepairArchive cuts and writes in
 * place under an flock, while RepairArchiveCopy copies the kept front part to a new file. Reads
 * and writes go by explicit offset, so the helpers share a descriptor without depending on its
 * position.
 */
#include "files/archive/ArchiveRepair.h"

#include "files/archive/LittleEndian.h"
#include "files/archive/ZipRecords.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

// Written by hand: the zip libraries at hand either copy the whole archive to salvage it
// (minizip's unzRepair, and it keeps an entry whose data never arrived) or refuse a file without
// a directory (libzip). Walking local headers and writing one directory is small and exact.

namespace ZipRecords {


// The low byte goes first and bits above the sixteenth are dropped: 0x0403 is stored as 03 04.
void Put16(std::vector<uint8_t>& Out, uint32_t V) {
    Out.push_back(static_cast<uint8_t>(V));
    Out.push_back(static_cast<uint8_t>(V >> 8));
}
void Put32(std::vector<uint8_t>& Out, uint32_t V) {
    Put16(Out, V & 0xFFFF);
    Put16(Out, V >> 16);
}

// pread may deliver less than asked, so the loop goes on from what has arrived; a return of 0
// means the file's end and counts as failure. A Count of 0 succeeds without a read, as for an
// entry without an extra field.
bool ReadAt(int Fd, uint64_t Offset, void* Dest, size_t Count) {
    size_t done = 0;
    while (done < Count) {
        const ssize_t n = ::pread(Fd, static_cast<uint8_t*>(Dest) + done, Count - done,
                                  static_cast<off_t>(Offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAt(int Fd, uint64_t Offset, const std::vector<uint8_t>& Bytes) {
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::pwrite(Fd, Bytes.data() + done, Bytes.size() - done, static_cast<off_t>(Offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

uint64_t FileSize(int Fd) {
    struct stat st {};
    return ::fstat(Fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}


// Can return false with the name already in Entry; ScanArchive uses that leftover to tell which
// entry was torn. With a header at 0, a 5-byte name, no extra field and 100 compressed bytes,
// DataOffset is 35 and the next header is expected at 135.
bool ReadLocalEntry(int Fd, uint64_t Offset, uint64_t End, TLocalEntry& Entry) {
    uint8_t h[kLocalHeaderSize];
    if (Offset + kLocalHeaderSize > End || !ReadAt(Fd, Offset, h, sizeof h)) return false;
    if (Get32(h) != kLocalSignature) return false;
    Entry.HeaderOffset = Offset;
    Entry.VersionNeeded = Get16(h + 4);
    Entry.Flags = Get16(h + 6);
    Entry.Method = Get16(h + 8);
    Entry.Time = Get16(h + 10);
    Entry.Date = Get16(h + 12);
    Entry.Crc = Get32(h + 14);
    Entry.CompressedSize = Get32(h + 18);
    Entry.Size = Get32(h + 22);
    const uint16_t nameLength = Get16(h + 26), extraLength = Get16(h + 28);
    // resize fills with zeros, so a name whose bytes could not be read still contains zeros, which
    // ScanArchive takes as a sign to ignore it.
    Entry.Name.resize(nameLength);
    Entry.Extra.resize(extraLength);
    Entry.DataOffset = Offset + kLocalHeaderSize + nameLength + extraLength;
    if (Entry.DataOffset > End || !ReadAt(Fd, Offset + kLocalHeaderSize, Entry.Name.data(), nameLength) ||
        !ReadAt(Fd, Offset + kLocalHeaderSize + nameLength, Entry.Extra.data(), extraLength))
        return false;
    if (Entry.Flags & 0x0008) return false; // sizes after the data: never written here, not walkable
    if (Entry.CompressedSize == 0xFFFFFFFF || Entry.Size == 0xFFFFFFFF) {
        for (size_t at = 0; at + 4 <= Entry.Extra.size();) { // the zip64 sizes
            const uint16_t id = Get16(&Entry.Extra[at]), size = Get16(&Entry.Extra[at + 2]);
            // The uncompressed size comes before the compressed one, 8 bytes each. The second
            // length test keeps both reads inside Extra when a record claims more than is there.
            if (id == 0x0001 && size >= 16 && at + 4 + 16 <= Entry.Extra.size()) {
                Entry.Size = Get64(&Entry.Extra[at + 4]);
                Entry.CompressedSize = Get64(&Entry.Extra[at + 12]);
            }
            // A record is a 4-byte head plus its data, so one of size 16 moves on by 20.
            at += 4u + size;
        }
    }
    // A header whose sizes were never filled in belongs to an append that did not finish.
    if (Entry.CompressedSize == 0 && Entry.Size == 0 && Entry.Crc == 0) return false;
    return Entry.DataOffset + Entry.CompressedSize <= End;
}

// Inflates the entry's data and compares length and checksum with its header.
bool EntryDataIsWhole(int Fd, const TLocalEntry& Entry) {
    std::vector<uint8_t> in(1 << 16), out(1 << 16);
    uLong crc = crc32(0, nullptr, 0);
    uint64_t produced = 0;
    if (Entry.Method == 0) {
        for (uint64_t at = 0; at < Entry.CompressedSize;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(in.size(), Entry.CompressedSize - at));
            if (!ReadAt(Fd, Entry.DataOffset + at, in.data(), n)) return false;
            crc = crc32(crc, in.data(), static_cast<uInt>(n));
            at += n;
        }
        return crc == Entry.Crc && Entry.CompressedSize == Entry.Size;
    }
    // Stored (0) and deflated (8) data can be checked; another method counts as not whole, and
    // ScanArchive then drops the entry.
    if (Entry.Method != 8) return false;
    z_stream z {};
    // Zip holds raw deflate data without zlib's header and trailer; the negative window size tells
    // inflate not to expect them.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    int status = Z_OK;
    for (uint64_t at = 0; status == Z_OK;) {
        if (z.avail_in == 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(in.size(), Entry.CompressedSize - at));
            if (n == 0 || !ReadAt(Fd, Entry.DataOffset + at, in.data(), n)) break;
            at += n;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        const size_t got = out.size() - z.avail_out;
        crc = crc32(crc, out.data(), static_cast<uInt>(got));
        produced += got;
    }
    inflateEnd(&z);
    // Z_STREAM_END means the final deflate block was decoded; a stream that was cut ends the loop
    // with another status and fails here.
    return status == Z_STREAM_END && crc == Entry.Crc && produced == Entry.Size;
}

// Builds the records in memory and leaves the file alone. It writes no zip64 records, which is why
// ScanArchive calls it only for a KeptEnd below 0xFFFFFFFF.
std::vector<uint8_t> CentralDirectory(const std::vector<TLocalEntry>& Entries, uint64_t DirectoryOffset) {
    std::vector<uint8_t> out;
    for (const TLocalEntry& e : Entries) {
        Put32(out, kCentralSignature);
        Put16(out, kMadeBy);
        Put16(out, e.VersionNeeded);
        Put16(out, e.Flags);
        Put16(out, e.Method);
        Put16(out, e.Time);
        Put16(out, e.Date);
        Put32(out, e.Crc);
        Put32(out, static_cast<uint32_t>(e.CompressedSize));
        Put32(out, static_cast<uint32_t>(e.Size));
        Put16(out, static_cast<uint32_t>(e.Name.size()));
        Put16(out, static_cast<uint32_t>(e.Extra.size()));
        Put16(out, 0); // comment
        Put16(out, 0); // disk
        Put16(out, 0); // internal attributes
        Put32(out, kExternalAttributes);
        Put32(out, static_cast<uint32_t>(e.HeaderOffset));
        out.insert(out.end(), e.Name.begin(), e.Name.end());
        out.insert(out.end(), e.Extra.begin(), e.Extra.end());
    }
    // Taken before the end record is appended, because the size field covers the directory records
    // alone.
    const uint64_t size = out.size();
    Put32(out, kEndSignature);
    Put16(out, 0);
    Put16(out, 0);
    // The count for this disk, then for the whole archive; they are equal because the archive is a
    // single file.
    Put16(out, static_cast<uint32_t>(Entries.size()));
    Put16(out, static_cast<uint32_t>(Entries.size()));
    Put32(out, static_cast<uint32_t>(size));
    Put32(out, static_cast<uint32_t>(DirectoryOffset));
    Put16(out, 0);
    return out;
}

// True when the directory named by the end record lies where it says and its records parse.
bool DirectoryIsSound(int Fd) {
    uint64_t offset = 0, size = 0;
    if (!ReadCentralDirectoryPlace(Fd, offset, size)) return false;
    std::vector<uint8_t> dir(static_cast<size_t>(size));
    if (!ReadAt(Fd, offset, dir.data(), dir.size())) return false;
    // A record has 46 fixed bytes followed by name, extra field and comment, whose lengths stand
    // at 28, 30 and 32: a 5-byte name and nothing else makes a step of 51. An empty directory
    // passes without a round.
    for (size_t at = 0; at < dir.size();) {
        if (at + 46 > dir.size() || Get32(&dir[at]) != kCentralSignature) return false;
        at += 46u + Get16(&dir[at + 28]) + Get16(&dir[at + 30]) + Get16(&dir[at + 32]);
    }
    return true;
}

} // namespace ZipRecords

using namespace ZipRecords;

// Offset and Size may already have been changed when this returns false, so they count only after
// true.
bool ReadCentralDirectoryPlace(int Fd, uint64_t& Offset, uint64_t& Size) {
    const uint64_t fileSize = FileSize(Fd);
    if (fileSize < kEndSize) return false;
    // The end record, allowing for an archive comment of up to 64 KiB after it.
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(fileSize, kEndSize + 0xFFFF));
    std::vector<uint8_t> bytes(tail);
    if (!ReadAt(Fd, fileSize - tail, bytes.data(), tail)) return false;
    // Searches backwards from the file's end. The test comes before the decrement, so the first
    // position tried is tail - 22 and the last is 0.
    for (size_t at = tail - kEndSize + 1; at-- > 0;) {
        const uint8_t* end = &bytes[at];
        // The signature bytes can also turn up inside a comment or entry data, so the comment
        // length has to lead exactly to the file's end: in a 1000-byte archive without a comment,
        // 978 + 22 + 0 = 1000.
        if (Get32(end) != kEndSignature || at + kEndSize + Get16(end + 20) != tail) continue;
        const uint64_t endOffset = fileSize - tail + at;
        Offset = Get32(end + 16);
        Size = Get32(end + 12);
        uint64_t directoryEnd = endOffset;
        if (Offset == 0xFFFFFFFF || Size == 0xFFFFFFFF) { // zip64: locator, then its end record
            uint8_t locator[20], end64[56];
            if (endOffset < 20 || !ReadAt(Fd, endOffset - 20, locator, 20) ||
                Get32(locator) != kZip64LocatorSignature)
                return false;
            const uint64_t end64Offset = Get64(locator + 8);
            if (!ReadAt(Fd, end64Offset, end64, 56) || Get32(end64) != kZip64EndSignature) return false;
            Size = Get64(end64 + 40);
            Offset = Get64(end64 + 48);
            // With zip64 records the directory ends at the zip64 end record, not at the ordinary
            // one.
            directoryEnd = end64Offset;
        }
        // A directory of 200 bytes at 800 needs its end record at 1000; a gap or an overlap is
        // refused.
        return Offset + Size == directoryEnd;
    }
    return false;
}

std::string TArchiveRepair::Describe(const std::string& Path) const {
    return Path + ": repaired: " + std::to_string(KeptEntries) + " complete entries kept, " +
           std::to_string(CutBytes) + " bytes of an interrupted append cut";
}

bool ScanArchive(int Fd, TArchiveScan& Scan) {
    Scan = TArchiveScan();
    Scan.FileSize = FileSize(Fd);
    // A usable directory ends the scan at once with KeptEnd 0 and KeptNames empty, so callers must
    // look at DirectorySound before those.
    if (DirectoryIsSound(Fd)) {
        Scan.DirectorySound = true;
        return true;
    }
    std::vector<TLocalEntry> entries;
    uint64_t at = 0;
    TLocalEntry e;
    // Each entry is looked for where the previous one's data ends. The first header that does not
    // qualify stops the walk, and nothing behind it is kept.
    while (ReadLocalEntry(Fd, at, Scan.FileSize, e)) {
        at = e.DataOffset + e.CompressedSize;
        entries.push_back(std::move(e));
        // When the next offset holds no local header, ReadLocalEntry leaves e untouched, so
        // without this reset old contents could be taken for a torn entry.
        e = TLocalEntry();
    }
    // The header that stopped the walk, when it got that far, names the entry being appended.
    if (!e.Name.empty() && std::find(e.Name.begin(), e.Name.end(), 0) == e.Name.end())
        Scan.TornName.assign(e.Name.begin(), e.Name.end());
    // Earlier entries were synced before the next append began; only the last can be torn.
    if (!entries.empty() && !EntryDataIsWhole(Fd, entries.back())) {
        // This entry lies before the header that stopped the walk, so its name replaces one found
        // there.
        Scan.TornName.assign(entries.back().Name.begin(), entries.back().Name.end());
        entries.pop_back();
    }
    Scan.KeptEnd = entries.empty() ? 0 : entries.back().DataOffset + entries.back().CompressedSize;
    for (const TLocalEntry& kept : entries)
        Scan.KeptNames.emplace_back(kept.Name.begin(), kept.Name.end());
    // The directory's offset has to fit the end record's 32-bit field. An empty Directory beside
    // kept names is how callers learn that the archive is too large.
    if (!entries.empty() && Scan.KeptEnd < 0xFFFFFFFF) Scan.Directory = CentralDirectory(entries, Scan.KeptEnd);
    return Scan.FileSize > 0;
}

std::string TArchiveScan::Describe(const std::string& Path) const {
    std::string text = Path + ": damaged: its directory is missing or cut (an append was interrupted); " +
                       std::to_string(KeptNames.size()) + " complete entries read from their local headers, " +
                       std::to_string(FileSize - KeptEnd) + " bytes from byte " + std::to_string(KeptEnd) +
                       " not readable";
    if (TornName.empty()) return text;
    // The slash stays in the prefix: for DIR/a.zip and r.003 the file looked for is DIR/r.003, and
    // without a slash in Path it is plain r.003.
    const size_t slash = Path.find_last_of('/');
    const std::string loose = (slash == std::string::npos ? std::string() : Path.substr(0, slash + 1)) + TornName;
    struct stat st {};
    if (TornName.find('/') == std::string::npos && ::stat(loose.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return text + "; the data of entry " + TornName + " is in the loose segment " + loose;
    return text + "; entry " + TornName + " is incomplete";
}

// The kept entries are not rewritten: the file is cut at KeptEnd, the directory is written there,
// and fsync comes before success is reported. If this is interrupted, the local headers are still
// in place for a later run to walk. A sound archive returns true with Repaired false.
bool RepairArchive(const std::string& Path, TArchiveRepair& Result) {
    Result = TArchiveRepair();
    const int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        Result.Error = Path + ": " + std::strerror(errno);
        return false;
    }
    // A recording appending to it holds this lock; what looks broken then is an append under way.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Result.Error = Path + ": being written by a recording: not checked";
        ::close(fd);
        return false;
    }
    TArchiveScan scan;
    bool ok = ScanArchive(fd, scan) || scan.FileSize == 0;
    if (!scan.DirectorySound) {
        Result.Kept = scan.KeptNames;
        Result.TornName = scan.TornName;
        if (scan.KeptNames.empty()) {
            Result.Error = Path + ": no complete entry at its start: not repaired";
            ok = false;
        } else if (scan.Directory.empty()) {
            Result.Error = Path + ": too large to repair (over 4 GiB)";
            ok = false;
        } else if (::ftruncate(fd, static_cast<off_t>(scan.KeptEnd)) != 0 ||
                   !WriteAt(fd, scan.KeptEnd, scan.Directory) || ::fsync(fd) != 0) {
            Result.Error = Path + ": cannot repair: " + std::strerror(errno);
            ok = false;
        } else {
            Result.Repaired = true;
            Result.KeptEntries = static_cast<int>(scan.KeptNames.size());
            // Measured against the size before the cut: 10000 bytes with KeptEnd 8000 gives 2000,
            // whatever the new directory adds.
            Result.CutBytes = scan.FileSize - scan.KeptEnd;
        }
    }
    ::close(fd);
    return ok;
}

// Bytes 0 to KeptEnd land at the same offsets in Out, so the header offsets in scan.Directory hold
// for the copy as well.
bool RepairArchiveCopy(const std::string& Path, const std::string& Out, TArchiveRepair& Result) {
    Result = TArchiveRepair();
    const int in = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        Result.Error = Path + ": " + std::strerror(errno);
        return false;
    }
    TArchiveScan scan;
    // The result can be ignored: an empty or unreadable file leaves KeptNames empty and is refused
    // below.
    ScanArchive(in, scan);
    Result.Kept = scan.KeptNames;
    Result.TornName = scan.TornName;
    if (scan.DirectorySound) {
        ::close(in);
        return true;
    }
    if (scan.KeptNames.empty() || scan.Directory.empty()) {
        Result.Error = Path + (scan.KeptNames.empty() ? ": no complete entry at its start: nothing to keep"
                                                       : ": too large to repair (over 4 GiB)");
        ::close(in);
        return false;
    }
    // O_EXCL ensures that the file is new, so the unlink after a failure removes only what this
    // call created.
    const int out = ::open(Out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        Result.Error = Out + ": cannot create: " + std::strerror(errno);
        ::close(in);
        return false;
    }
    std::vector<uint8_t> block(1 << 20);
    bool ok = true;
    for (uint64_t at = 0; ok && at < scan.KeptEnd;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), scan.KeptEnd - at));
        // WriteAt writes the whole vector, so the last block has to be shrunk: a KeptEnd of 2.5
        // MiB is copied as 1, 1 and 0.5 MiB.
        block.resize(n);
        ok = ReadAt(in, at, block.data(), n) && WriteAt(out, at, block);
        // Meeting the file's end is a failure that does not set errno, so EIO stands in when errno
        // is 0.
        if (!ok) Result.Error = Path + " to " + Out + ": cannot copy: " + std::strerror(errno ? errno : EIO);
        at += n;
    }
    if (ok && (!WriteAt(out, scan.KeptEnd, scan.Directory) || ::fsync(out) != 0)) {
        Result.Error = Out + ": cannot write: " + std::strerror(errno);
        ok = false;
    }
    // close can report a write error that earlier calls did not. It runs in either case, but its
    // message does not replace an earlier one.
    if (::close(out) != 0 && ok) {
        Result.Error = Out + ": cannot write: " + std::strerror(errno);
        ok = false;
    }
    ::close(in);
    if (!ok) {
        ::unlink(Out.c_str());
        return false;
    }
    Result.Repaired = true;
    Result.KeptEntries = static_cast<int>(scan.KeptNames.size());
    Result.CutBytes = scan.FileSize - scan.KeptEnd;
    return true;
}

