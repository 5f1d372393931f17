/*
 * Checks the entry data of a zip archive against its declared lengths and checksums and, where
 * something is damaged, can write a new archive from what still reads. The analysis lists the
 * entries, from the directory or else by walking the local headers, and gives each a fate. The
 * public functions all start with it; the two that write then choose between leaving or copying a
 * sound archive, repairing an interrupted append, and a full rebuild entry by entry. A cut entry
 * is inflated twice: once to learn how many bytes are good, once to feed those bytes to a new
 * deflate stream. The list holds offsets into the input rather than data, so it is valid only
 * while the input's bytes stay as they were.
 */
#include "files/archive/ArchiveRebuild.h"

#include "files/archive/ArchiveRepair.h"
#include "files/archive/EntrySummary.h"
#include "files/archive/LittleEndian.h"
#include "files/archive/ZipRecords.h"
#include "files/time/TimeIndex.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace ZipRecords;

namespace {

constexpr uint16_t kZip64ExtraId = 0x0001;
// Plays two parts: the largest size or offset a 32-bit field can hold, and the marker in a
// directory record that the real value is in the zip64 field.
constexpr uint64_t kMaxZip32 = 0xFFFFFFFFu;

// One entry of the archive to rebuild, and what its data check found.
struct TFoundEntry {
    TLocalEntry Entry;     // sizes and checksum from the directory (or the local header), its extra fields
    // Starts as Kept, so an entry counts as whole until PlaceData or CheckEntries finds otherwise.
    TEntryFate Fate;
    uint64_t SafeBytes = 0; // of a damaged entry: the bytes before the damage
};

using TByteSink = std::function<bool(const uint8_t* Bytes, size_t Count)>;

// Not Whole with SafeBytes 0 means the damage could not be placed, and CheckEntries then drops the
// entry. When the sink stops the check, Reason stays empty, because the entry itself was not at
// fault.
struct TDataCheck {
    bool Whole = false;
    bool Stopped = false;   // the sink refused bytes
    uint64_t SafeBytes = 0; // bytes of whole deflate blocks before an inflate error
    std::string Reason;
};

// Copies the fields one by one, each a 2-byte id, a 2-byte size and then the payload, so a field
// of size 5 takes 9 bytes. A last field that claims more bytes than remain ends the walk and is
// left out, so what comes back is a list of complete fields.
std::vector<uint8_t> WithoutField(const std::vector<uint8_t>& Extra, uint16_t Id) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at + 4 <= Extra.size();) {
        const size_t size = Get16(&Extra[at + 2]);
        if (at + 4 + size > Extra.size()) break;
        if (Get16(&Extra[at]) != Id) out.insert(out.end(), Extra.begin() + static_cast<long>(at), Extra.begin() + static_cast<long>(at + 4 + size));
        at += 4 + size;
    }
    return out;
}

// Returns a pointer into Extra, valid only until that vector changes. Size is overwritten for each
// field passed, even when nothing is found, so test the pointer before using it.
const uint8_t* FindField(const std::vector<uint8_t>& Extra, uint16_t Id, size_t& Size) {
    for (size_t at = 0; at + 4 <= Extra.size();) {
        Size = Get16(&Extra[at + 2]);
        if (at + 4 + Size > Extra.size()) return nullptr;
        if (Get16(&Extra[at]) == Id) return &Extra[at + 4];
        at += 4 + Size;
    }
    return nullptr;
}

// A directory record's values that did not fit 32 bits, from its zip64 field.
void ApplyZip64(TLocalEntry& Entry) {
    size_t size = 0;
    const uint8_t* field = FindField(Entry.Extra, kZip64ExtraId, size);
    if (!field) return;
    size_t at = 0;
    // The zip64 field holds just the values that overflowed, in this fixed order and 8 bytes each,
    // so the position moves on only when a value is taken. If HeaderOffset alone is 0xFFFFFFFF,
    // its real value is in bytes 0 to 7; if Size overflowed too, it is in bytes 8 to 15.
    for (uint64_t* value : {&Entry.Size, &Entry.CompressedSize, &Entry.HeaderOffset})
        if (*value == kMaxZip32 && at + 8 <= size) {
            *value = Get64(field + at);
            at += 8;
        }
}

// Places the entry's data from its local header: false when the header is not the one the
// directory names (a bad header) or the data runs past the file's end.
bool PlaceData(int Fd, uint64_t FileSize, TFoundEntry& Found) {
    TLocalEntry& e = Found.Entry;
    uint8_t h[kLocalHeaderSize];
    std::vector<uint8_t> name(e.Name.size());
    // The tests run from left to right, and each relies on the one before: the header must lie
    // inside the file before it is read, and carry the signature and the same name length before
    // its name is compared.
    if (e.HeaderOffset + kLocalHeaderSize > FileSize || !ReadAt(Fd, e.HeaderOffset, h, sizeof h) ||
        Get32(h) != kLocalSignature || Get16(h + 26) != e.Name.size() ||
        !ReadAt(Fd, e.HeaderOffset + kLocalHeaderSize, name.data(), name.size()) || name != e.Name) {
        Found.Fate.Reason = "bad local header";
        return false;
    }
    // The length of the extra fields comes from the local header, because it may differ from the
    // length in the directory record. Using the directory's length here could start the data at
    // the wrong byte.
    e.DataOffset = e.HeaderOffset + kLocalHeaderSize + Get16(h + 26) + Get16(h + 28);
    if (e.DataOffset + e.CompressedSize > FileSize) {
        Found.Fate.Reason = "its data runs past the end of the file";
        return false;
    }
    return true;
}

// The entries the directory names; false when the directory cannot be parsed.
bool EntriesFromDirectory(int Fd, uint64_t FileSize, std::vector<TFoundEntry>& Found) {
    uint64_t offset = 0, size = 0;
    // The size comes from the file itself, so a directory over 64 MiB is refused before memory is
    // allocated for it.
    if (!ReadCentralDirectoryPlace(Fd, offset, size) || size > (64u << 20)) return false;
    std::vector<uint8_t> dir(static_cast<size_t>(size));
    if (!ReadAt(Fd, offset, dir.data(), dir.size())) return false;
    for (size_t at = 0; at < dir.size();) {
        // 46 bytes is the fixed part of a directory record. The three variable lengths are checked
        // against the buffer next, before the name and extra fields are copied out.
        if (at + 46 > dir.size() || Get32(&dir[at]) != kCentralSignature) return false;
        const uint8_t* r = &dir[at];
        const size_t nameLength = Get16(r + 28), extraLength = Get16(r + 30), commentLength = Get16(r + 32);
        if (at + 46 + nameLength + extraLength + commentLength > dir.size()) return false;
        TFoundEntry found;
        TLocalEntry& e = found.Entry;
        e.VersionNeeded = Get16(r + 6);
        e.Flags = Get16(r + 8);
        e.Method = Get16(r + 10);
        e.Time = Get16(r + 12);
        e.Date = Get16(r + 14);
        e.Crc = Get32(r + 16);
        e.CompressedSize = Get32(r + 20);
        e.Size = Get32(r + 24);
        e.HeaderOffset = Get32(r + 42);
        e.Name.assign(r + 46, r + 46 + nameLength);
        e.Extra.assign(r + 46 + nameLength, r + 46 + nameLength + extraLength);
        ApplyZip64(e);
        found.Fate.Name.assign(e.Name.begin(), e.Name.end());
        // A bad local header costs this one entry and not the directory: the entry stays in the
        // list as Dropped, so it is still reported, and parsing goes on with the next record.
        if (!PlaceData(Fd, FileSize, found)) found.Fate.What = TEntryFate::Dropped;
        Found.push_back(std::move(found));
        at += 46 + nameLength + extraLength + commentLength;
    }
    return true;
}

// Inflates the entry's data and checks its length and checksum; the first Limit bytes go to Sink.
TDataCheck CheckData(int Fd, const TLocalEntry& Entry, uint64_t Limit = 0, const TByteSink& Sink = {}) {
    TDataCheck check;
    std::vector<uint8_t> in(1 << 16), out(1 << 16);
    uLong crc = crc32(0, nullptr, 0);
    uint64_t produced = 0;
    const auto give = [&](const uint8_t* Bytes, size_t Count) {
        crc = crc32(crc, Bytes, static_cast<uInt>(Count));
        // Hands over just the part of this block below Limit. With Limit 100000 and 65536 bytes
        // already produced, a block of 65536 gives the sink 34464 bytes; later blocks give it none
        // but still count towards the checksum.
        const uint64_t wanted = produced < Limit ? std::min<uint64_t>(Count, Limit - produced) : 0;
        produced += Count;
        check.Stopped = wanted > 0 && Sink && !Sink(Bytes, static_cast<size_t>(wanted));
        return !check.Stopped;
    };
    // A read can fail without errno being set, for example at the end of the file, so EIO stands
    // in to keep the message meaningful.
    const auto unreadable = [&] { check.Reason = std::string("cannot be read: ") + std::strerror(errno ? errno : EIO); };
    // Stored data has no inner structure that shows where damage begins. SafeBytes therefore stays
    // 0 on failure, and a damaged stored entry is dropped rather than cut.
    if (Entry.Method == 0) {
        for (uint64_t at = 0; at < Entry.CompressedSize;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(in.size(), Entry.CompressedSize - at));
            if (!ReadAt(Fd, Entry.DataOffset + at, in.data(), n)) {
                unreadable();
                return check;
            }
            if (!give(in.data(), n)) return check;
            at += n;
        }
        check.Whole = crc == Entry.Crc && Entry.CompressedSize == Entry.Size;
        if (!check.Whole) check.Reason = "check sum wrong";
        return check;
    }
    if (Entry.Method != 8) {
        check.Reason = "compression method " + std::to_string(Entry.Method) + " unknown";
        return check;
    }
    z_stream z {};
    // Negative window bits select raw deflate, which is how zip stores it, without a zlib header
    // or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        check.Reason = "out of memory";
        return check;
    }
    // Where the last two deflate blocks ended. A damaged block is not always noticed at once:
    // garbage may still end in a block boundary and the error show in the next block. So the
    // bytes kept before an error end one block before the last boundary passed.
    uint64_t boundary = 0, before = 0;
    int status = Z_OK;
    for (uint64_t at = 0;;) {
        // Refills only once the last input is used up. When no input is left, inflate is still
        // called: it may have output pending, and if it has not, its Z_BUF_ERROR is what reveals a
        // stream that ends too early.
        if (z.avail_in == 0 && at < Entry.CompressedSize) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(in.size(), Entry.CompressedSize - at));
            if (!ReadAt(Fd, Entry.DataOffset + at, in.data(), n)) {
                unreadable();
                break;
            }
            at += n;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // Z_BLOCK makes inflate return at the end of each deflate block, which is what lets the
        // code below note the boundaries. It also returns when the output buffer is full, so a
        // return is not by itself a boundary.
        status = inflate(&z, Z_BLOCK);
        const size_t got = out.size() - z.avail_out;
        if (got > 0 && !give(out.data(), got)) break;
        if (status == Z_STREAM_END) {
            // A stream that inflates to its end but fails these tests keeps SafeBytes at 0:
            // nothing shows which block went wrong, so the entry is dropped.
            check.Whole = crc == Entry.Crc && produced == Entry.Size;
            if (produced != Entry.Size)
                check.Reason = "holds " + std::to_string(produced) + " bytes, not the " + std::to_string(Entry.Size) + " it declares";
            else if (crc != Entry.Crc)
                check.Reason = "check sum wrong";
            break;
        }
        if (status == Z_BUF_ERROR) { // no progress: the compressed data ended before the stream did
            check.Reason = "data cut short";
            check.SafeBytes = before;
            break;
        }
        if (status != Z_OK) {
            check.Reason = std::string("data not inflating (") + (z.msg ? z.msg : "error " + std::to_string(status)) + ")";
            check.SafeBytes = before;
            break;
        }
        // Bit 128 says inflate stopped at a block's end. Boundaries that added no output are
        // skipped, or an empty block would push out the margin of one real block. With ends at
        // 1000, 1000 and 2500 and then an error, boundary is 2500 and before is 1000, so 1000
        // bytes are kept. An error after a single block keeps nothing.
        if ((z.data_type & 128) && produced != boundary) {
            before = boundary;
            boundary = produced;
        }
    }
    inflateEnd(&z);
    // Damaged data can inflate to more than the entry declares. The cap keeps the unsigned
    // subtraction of SafeBytes from the declared size, in CheckEntries and CutExtra, from wrapping
    // round.
    check.SafeBytes = std::min(check.SafeBytes, Entry.Size);
    return check;
}

// Checks the data of every entry the analysis found.
void CheckEntries(int Fd, std::vector<TFoundEntry>& Found) {
    for (TFoundEntry& found : Found) {
        // These entries failed in PlaceData, so there is no usable data position to check and
        // their whole declared size counts as lost.
        if (found.Fate.What == TEntryFate::Dropped) {
            found.Fate.LostBytes = found.Entry.Size;
            continue;
        }
        const TDataCheck check = CheckData(Fd, found.Entry);
        if (check.Whole) continue;
        found.Fate.Reason = check.Reason;
        found.SafeBytes = check.SafeBytes;
        // A cut needs at least one byte to keep. Of 5000 declared bytes with 1000 safe, 1000 are
        // kept and 4000 lost; with 0 safe the entry is dropped and all 5000 are lost.
        found.Fate.What = check.SafeBytes > 0 ? TEntryFate::Cut : TEntryFate::Dropped;
        found.Fate.KeptBytes = check.SafeBytes;
        found.Fate.LostBytes = found.Entry.Size - check.SafeBytes;
    }
}

// Finds and checks the entries of the archive open on Fd; false with Result.Error set when it is
// no archive this can read.
bool AnalyseArchive(int Fd, const std::string& Path, std::vector<TFoundEntry>& Found, TArchiveRebuild& Result) {
    const uint64_t fileSize = FileSize(Fd);
    Result.DirectorySound = DirectoryIsSound(Fd) && EntriesFromDirectory(Fd, fileSize, Found);
    if (!Result.DirectorySound) {
        Found.clear();
        uint64_t at = 0;
        TLocalEntry e;
        // Without a directory, each entry's end gives the start of the next, beginning at byte 0.
        // The walk stops at the first place where no entry can be read, so at is then the end of
        // the last one found.
        while (ReadLocalEntry(Fd, at, fileSize, e)) {
            at = e.DataOffset + e.CompressedSize;
            TFoundEntry found;
            found.Fate.Name.assign(e.Name.begin(), e.Name.end());
            found.Entry = std::move(e);
            Found.push_back(std::move(found));
            // The entry was moved from, so it is made fresh. After the loop, any name in it can
            // then only come from the header that failed to read.
            e = TLocalEntry();
        }
        std::string torn;
        // A name with a zero byte in it is not reported as an interrupted append.
        if (!e.Name.empty() && std::find(e.Name.begin(), e.Name.end(), 0) == e.Name.end()) torn.assign(e.Name.begin(), e.Name.end());
        // Earlier entries were synced before the next append began; a last one that does not
        // read whole is the interrupted append, whose loose segment normally holds its data.
        if (!Found.empty() && !EntryDataIsWhole(Fd, Found.back().Entry)) {
            torn = Found.back().Fate.Name;
            // The torn part now starts at this entry's own header, so its header and data both
            // count in TornBytes.
            at = Found.back().Entry.HeaderOffset;
            Found.pop_back();
        }
        if (Found.empty()) {
            Result.Error = Path + ": no complete entry at its start (not a zip archive, or cut inside its first entry)";
            return false;
        }
        // Counted from the end of the last complete entry: if that is byte 900 of a file of 1000,
        // 100 bytes are torn.
        Result.TornBytes = fileSize - at;
        // Goes into the report but not into Found, so a rebuild never tries to write it. It also
        // makes Entries one longer than Found, which keeps Sound() false.
        if (!torn.empty()) Result.Entries.push_back({torn, TEntryFate::Dropped, 0, 0, "an interrupted append"});
    }
    CheckEntries(Fd, Found);
    std::vector<TEntryFate> fates;
    for (const TFoundEntry& found : Found)
        fates.push_back(found.Fate);
    // The interrupted append was put in first but belongs last, so the checked entries are
    // gathered separately, it is added behind them, and the two lists are swapped.
    fates.insert(fates.end(), Result.Entries.begin(), Result.Entries.end());
    Result.Entries.swap(fates);
    return true;
}

// Writes the fields in their order on disk. The result is kLocalHeaderSize plus the name and extra
// lengths, and CutEntry counts on exactly that when it leaves room for a header. Sizes are
// narrowed to 32 bits here, so CopyEntry refuses larger ones first.
std::vector<uint8_t> LocalHeader(const TLocalEntry& E) {
    std::vector<uint8_t> out;
    Put32(out, kLocalSignature);
    Put16(out, E.VersionNeeded);
    Put16(out, E.Flags);
    Put16(out, E.Method);
    Put16(out, E.Time);
    Put16(out, E.Date);
    Put32(out, E.Crc);
    Put32(out, static_cast<uint32_t>(E.CompressedSize));
    Put32(out, static_cast<uint32_t>(E.Size));
    Put16(out, static_cast<uint32_t>(E.Name.size()));
    Put16(out, static_cast<uint32_t>(E.Extra.size()));
    out.insert(out.end(), E.Name.begin(), E.Name.end());
    out.insert(out.end(), E.Extra.begin(), E.Extra.end());
    return out;
}

// The extra fields of the bytes kept of a damaged entry: its time index cut to the points within
// them, its summary dropped (it counts records that are gone), and its holes with one more at
// the end for the bytes that could not be read, so readers break the stream after it.
std::vector<uint8_t> CutExtra(const std::vector<uint8_t>& Extra, uint64_t Kept, uint64_t Declared) {
    std::vector<uint8_t> out = Extra;
    // Fields with other ids pass through untouched. The time index and the holes are read again
    // from the original Extra below and added back in their shortened form.
    for (const uint16_t id : {kZip64ExtraId, kSummaryExtraId, kTimeIndexExtraId, kHolesExtraId})
        out = WithoutField(out, id);
    size_t size = 0;
    TTimeIndex index, cut;
    if (const uint8_t* field = FindField(Extra, kTimeIndexExtraId, size); field && index.Unpack(field, size))
        for (const TTimePoint& point : index.GetPoints())
            if (point.Offset < Kept) cut.Add(point.Offset, point.UtcMs);
    std::vector<THole> holes;
    if (const uint8_t* field = FindField(Extra, kHolesExtraId, size); field) UnpackHoles(field, size, holes);
    // A hole that starts at or after the cut lies in bytes that are gone, and the new last hole
    // covers that stretch. With 1000 bytes kept of 5000 declared, the new hole is at offset 1000
    // with length 4000.
    std::erase_if(holes, [&](const THole& H) { return H.Offset >= Kept; });
    holes.push_back({Kept, Declared - Kept});
    if (!cut.Empty()) {
        const std::vector<uint8_t> field = TimeIndexExtraField(cut);
        out.insert(out.end(), field.begin(), field.end());
    }
    const std::vector<uint8_t> field = HolesExtraField(holes);
    out.insert(out.end(), field.begin(), field.end());
    // The header stores the length of the extra fields in 16 bits. If they do not fit, all but the
    // holes are given up, since readers need those to know the stream breaks here.
    return out.size() <= 0xFFFF ? out : HolesExtraField(holes);
}

// The rebuilt archive being written.
class TZipOut {
public:
    TZipOut(int Fd, std::string Name) : Fd(Fd), Name(std::move(Name)) {}
    uint64_t At = 0;
    uint64_t MaxSize = kMaxZip32; // the directory this writes holds 32-bit offsets
    std::string Error;

    // Writes at a given offset and leaves At alone, so CutEntry can write data ahead of its
    // header. Callers move At themselves.
    bool Put(uint64_t Offset, const uint8_t* Bytes, size_t Count) {
        if (Offset + Count > MaxSize) return Fail("the rebuilt archive would pass 4 GiB", 0);
        for (size_t done = 0; done < Count;) {
            const ssize_t n = ::pwrite(Fd, Bytes + done, Count - done, static_cast<off_t>(Offset + done));
            if (n < 0 && errno == EINTR) continue;
            // A write that makes no progress sets no errno, so it is reported as a full disk
            // instead of being tried for ever.
            if (n <= 0) return Fail("cannot write", n < 0 ? errno : ENOSPC);
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool Append(const std::vector<uint8_t>& Bytes) {
        if (!Put(At, Bytes.data(), Bytes.size())) return false;
        At += Bytes.size();
        return true;
    }
    // Keeps the first error, which is nearest the cause, and returns false so that callers can
    // return its result directly. An Err of 0 adds no system text.
    bool Fail(const std::string& What, int Err) {
        if (Error.empty()) Error = Name + ": " + What + (Err ? std::string(": ") + std::strerror(Err) : std::string());
        return false;
    }

private:
    int Fd;
    std::string Name;
};

// Copies a whole entry's data under a header of its own.
bool CopyEntry(int In, const TLocalEntry& Entry, TZipOut& Out, TLocalEntry& Written) {
    Written = Entry;
    // Bit 3 says that the checksum and sizes follow the data in a descriptor. The new header holds
    // them itself and no descriptor is copied, so the bit must go.
    Written.Flags &= static_cast<uint16_t>(~0x0008);
    // Both sizes must fit 32 bits here, and a leftover zip64 field would describe the old header.
    Written.Extra = WithoutField(Entry.Extra, kZip64ExtraId);
    Written.HeaderOffset = Out.At;
    if (Written.Size > kMaxZip32 || Written.CompressedSize > kMaxZip32) return Out.Fail("an entry of 4 GiB or more", 0);
    if (!Out.Append(LocalHeader(Written))) return false;
    std::vector<uint8_t> block(1 << 20);
    for (uint64_t at = 0; at < Entry.CompressedSize;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), Entry.CompressedSize - at));
        if (!ReadAt(In, Entry.DataOffset + at, block.data(), n)) return Out.Fail("cannot read the input", errno ? errno : EIO);
        if (!Out.Put(Out.At, block.data(), n)) return false;
        Out.At += n;
        at += n;
    }
    return true;
}

// Writes the first Keep bytes of a damaged entry as a deflated entry of their own.
bool CutEntry(int In, const TLocalEntry& Entry, uint64_t Keep, TZipOut& Out, TLocalEntry& Written) {
    Written = Entry;
    Written.Flags &= static_cast<uint16_t>(~0x0008);
    Written.Method = 8;
    Written.VersionNeeded = 20;
    Written.Size = Keep;
    Written.Extra = CutExtra(Entry.Extra, Keep, Entry.Size);
    Written.HeaderOffset = Out.At;
    // The gap is sized from the name and extra fields as they are now. Changing either after this
    // line would make the header overlap the data or leave stray bytes between them.
    const uint64_t dataAt = Out.At + kLocalHeaderSize + Written.Name.size() + Written.Extra.size();
    z_stream z {};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Out.Fail("out of memory", 0);
    std::vector<uint8_t> buffer(1 << 16);
    uint64_t compressed = 0, fed = 0;
    uLong crc = crc32(0, nullptr, 0);
    // A full output buffer means deflate may hold more, so it is called until it leaves room. By
    // then it has also taken all its input, which matters because the sink's bytes lie in a buffer
    // that CheckData reuses.
    const auto pump = [&](int Flush) {
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, Flush);
            const size_t n = buffer.size() - z.avail_out;
            if (!Out.Put(dataAt + compressed, buffer.data(), n)) return false;
            compressed += n;
        } while (z.avail_out == 0);
        return true;
    };
    // Inflates the damaged entry again and is expected to hit the same damage. Whole is therefore
    // ignored; success means that the sink received all Keep bytes.
    const TDataCheck check = CheckData(In, Entry, Keep, [&](const uint8_t* Bytes, size_t Count) {
        crc = crc32(crc, Bytes, static_cast<uInt>(Count));
        fed += Count;
        z.next_in = const_cast<uint8_t*>(Bytes);
        z.avail_in = static_cast<uInt>(Count);
        return pump(Z_NO_FLUSH);
    });
    // The stream is finished only if every wanted byte arrived, and deflateEnd then runs on
    // success and failure alike.
    const bool ok = !check.Stopped && fed == Keep && pump(Z_FINISH);
    deflateEnd(&z);
    // An empty Out.Error means that no write failed, so the input must have given fewer good bytes
    // than in the first pass.
    if (!ok) return Out.Error.empty() ? Out.Fail("cannot read the input again", EIO) : false;
    Written.Crc = static_cast<uint32_t>(crc);
    Written.CompressedSize = compressed;
    const std::vector<uint8_t> header = LocalHeader(Written);
    if (!Out.Put(Written.HeaderOffset, header.data(), header.size())) return false;
    // At moves past the entry only when both header and data are written.
    Out.At = dataAt + compressed;
    return true;
}

// Writes the kept and cut entries and a directory for them into Out (an empty file).
bool WriteRebuilt(int In, const std::vector<TFoundEntry>& Found, int OutFd, const std::string& OutName, std::string& Error) {
    TZipOut out(OutFd, OutName);
    std::vector<TLocalEntry> written;
    bool ok = true;
    for (const TFoundEntry& found : Found) {
        if (found.Fate.What == TEntryFate::Dropped) continue;
        TLocalEntry entry;
        ok = found.Fate.What == TEntryFate::Kept ? CopyEntry(In, found.Entry, out, entry)
                                                 : CutEntry(In, found.Entry, found.SafeBytes, out, entry);
        if (!ok) break;
        written.push_back(std::move(entry));
    }
    // The directory goes right behind the last entry, so the current position is also the
    // directory offset it has to record.
    ok = ok && out.Append(CentralDirectory(written, out.At));
    // Syncing before success is reported matters most to RebuildArchiveInPlace, which renames this
    // file over the original next.
    if (ok && ::fsync(OutFd) != 0) ok = out.Fail("cannot write", errno);
    if (!ok) Error = out.Error;
    return ok;
}

// Reads from the descriptor's current position, so that must still be the start of the file after
// the analysis.
bool CopyWholeFile(int In, int OutFd, const std::string& OutName, std::string& Error) {
    TZipOut out(OutFd, OutName);
    out.MaxSize = UINT64_MAX; // a copy, byte for byte, of any size
    std::vector<uint8_t> block(1 << 20);
    for (;;) {
        const ssize_t n = ::read(In, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error = OutName + ": cannot read the input: " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        // Append writes the whole vector, so it is shrunk to the bytes read and grown again for
        // the next read.
        block.resize(static_cast<size_t>(n));
        if (!out.Append(block)) break;
        block.resize(1 << 20);
    }
    if (out.Error.empty() && ::fsync(OutFd) != 0) out.Fail("cannot write", errno);
    Error = out.Error;
    return Error.empty();
}

bool KeepsSomething(const TArchiveRebuild& Result) {
    return Result.Count(TEntryFate::Kept) + Result.Count(TEntryFate::Cut) > 0;
}

} // namespace

int TArchiveRebuild::Count(TEntryFate::TWhat What) const {
    return static_cast<int>(std::count_if(Entries.begin(), Entries.end(), [&](const TEntryFate& F) { return F.What == What; }));
}

uint64_t TArchiveRebuild::LostBytes() const {
    uint64_t lost = 0;
    for (const TEntryFate& fate : Entries)
        lost += fate.LostBytes;
    return lost;
}

bool RebuildArchive(const std::string& Path, const std::string& Out, TArchiveRebuild& Result) {
    Result = TArchiveRebuild();
    const int in = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        Result.Error = Path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<TFoundEntry> found;
    bool ok = AnalyseArchive(in, Path, found, Result);
    if (ok && !Result.Sound() && !KeepsSomething(Result)) {
        Result.Error = Path + ": every entry is damaged: nothing to keep";
        ok = false;
    }
    // All found entries are whole, yet the archive is not sound, so the fault lies in the
    // directory or the tail and not in any entry's data.
    if (ok && !Result.Sound() && Result.Count(TEntryFate::Kept) == static_cast<int>(found.size())) {
        // Only an interrupted append: the complete entries are kept as they lie, byte for byte.
        TArchiveRepair repair;
        if (!RepairArchiveCopy(Path, Out, repair)) {
            ::close(in);
            Result.Error = repair.Error;
            return false;
        }
        if (repair.Repaired) {
            ::close(in);
            Result.Written = true;
            return true;
        }
        // Its directory reads sound while an entry lies beyond it: rebuilt like any other.
    }
    // O_EXCL refuses an existing file, so nothing is overwritten and the unlink below can only
    // remove a file made here. It also relies on RepairArchiveCopy leaving no Out behind when it
    // reports nothing repaired.
    const int out = ok ? ::open(Out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1;
    if (ok && out < 0) {
        Result.Error = Out + ": cannot create: " + std::strerror(errno);
        ok = false;
    }
    if (ok) ok = Result.Sound() ? CopyWholeFile(in, out, Out, Result.Error) : WriteRebuilt(in, found, out, Out, Result.Error);
    // Closing can report a write error that had not shown before. The file is closed after a
    // failure too, but then the earlier error is kept.
    if (out >= 0 && ::close(out) != 0 && ok) {
        Result.Error = Out + ": cannot write: " + std::strerror(errno);
        ok = false;
    }
    ::close(in);
    if (out >= 0 && !ok) {
        ::unlink(Out.c_str());
        Result.Error += "; the partial " + Out + " was removed";
    }
    Result.Written = ok;
    return ok;
}

bool RebuildArchiveInPlace(const std::string& Path, TArchiveRebuild& Result) {
    Result = TArchiveRebuild();
    int in = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        Result.Error = Path + ": " + std::strerror(errno);
        return false;
    }
    // A recording appending to it holds this lock; what looks broken then is an append under way.
    if (::flock(in, LOCK_EX | LOCK_NB) != 0) {
        Result.Error = Path + ": being written by a recording: not checked";
        ::close(in);
        return false;
    }
    std::vector<TFoundEntry> found;
    bool ok = AnalyseArchive(in, Path, found, Result);
    if (ok && !Result.Sound() && !KeepsSomething(Result)) {
        Result.Error = Path + ": every entry is damaged: nothing to keep";
        ok = false;
    }
    // A sound archive returns true with Written still false, which is how a caller can tell that
    // nothing had to be changed.
    if (!ok || Result.Sound()) {
        ::close(in);
        return ok;
    }
    if (Result.Count(TEntryFate::Kept) == static_cast<int>(found.size())) {
        ::close(in); // RepairArchive takes the lock itself
        TArchiveRepair repair;
        if (!RepairArchive(Path, repair)) {
            Result.Error = repair.Error;
            return false;
        }
        if (repair.Repaired) {
            Result.Written = true;
            return true;
        }
        // Its directory reads sound while an entry lies beyond it: rebuilt like any other, under
        // the lock again.
        in = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        // The lock was given up for RepairArchive, so a recording may have taken it meanwhile; in
        // that case the rebuild is refused.
        if (in < 0 || ::flock(in, LOCK_EX | LOCK_NB) != 0) {
            Result.Error = Path + ": " + (in < 0 ? std::string(std::strerror(errno)) : "being written by a recording") + "; it is unchanged";
            if (in >= 0) ::close(in);
            return false;
        }
    }
    const size_t slash = Path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : Path.substr(0, slash);
    const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    // The temporary file lies in the archive's own folder so that the rename stays within one file
    // system. For "rec/a.zip" it is "rec/.a.zip.rebuild." and six characters that mkstemp fills
    // in, in the string itself.
    std::string temporary = folder + "/." + name + ".rebuild.XXXXXX";
    const int out = ::mkstemp(temporary.data());
    if (out < 0) {
        Result.Error = folder + ": cannot create a file beside " + name + ": " + std::strerror(errno) + "; " + Path + " is unchanged";
        ::close(in);
        return false;
    }
    struct stat st {};
    ok = WriteRebuilt(in, found, out, Path, Result.Error);
    // mkstemp creates files that only their owner can access, so the original's permissions are
    // carried over before the new file takes its place.
    if (ok && ::fstat(in, &st) == 0) ::fchmod(out, st.st_mode & 07777);
    if (::close(out) != 0 && ok) {
        Result.Error = Path + ": cannot write: " + std::strerror(errno);
        ok = false;
    }
    // The rename swaps the files in one step, so the path names either the old archive or the
    // complete new one. The folder is synced afterwards so that the new name itself survives a
    // power cut.
    if (ok && ::rename(temporary.c_str(), Path.c_str()) != 0) {
        Result.Error = Path + ": cannot replace: " + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        Result.Error += "; " + Path + " is unchanged";
    } else if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    ::close(in);
    Result.Written = ok;
    return ok;
}

// Takes no lock, so an append under way can show up as an interrupted one. True means that the
// check could be made; whether the archive is sound is for Result.Sound() to say.
bool CheckArchive(const std::string& Path, TArchiveRebuild& Result) {
    Result = TArchiveRebuild();
    const int in = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        Result.Error = Path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<TFoundEntry> found;
    const bool ok = AnalyseArchive(in, Path, found, Result);
    ::close(in);
    return ok;
}
