/*
 * Reads zip archives through libzip, one open entry at a time. Open must succeed before entries
 * are of use, and it tries a repair when the archive's structure is broken. Whole-entry reads and
 * extraction both run through CopyEntry, which opens the entry, pulls chunks with ReadEntryPart
 * and hands them to a sink. EntryDeclared and EntryDone carry the size check from chunk to chunk,
 * and failures leave their reason in Error.
 */
#include "files/ArchiveReader.h"

#include "files/ArchiveRepair.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

namespace {
constexpr size_t kCopyChunk = 1 << 18; // one progress step
}

bool IsArchiveName(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    const size_t dot = Path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.zip/raw" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return ::strcasecmp(Path.c_str() + dot, ".zip") == 0;
}

TArchiveReader::~TArchiveReader() {
    Close();
}

bool TArchiveReader::Open(const std::string& NewPath) {
    Close();
    Path = NewPath;
    Repair.clear();
    // The recorder creates its archive empty before the first pack; killed before that pack
    // ends, it leaves a file of no bytes: an archive of no entries yet, not a damaged one.
    struct stat st {};
    // Archive stays null on this success, so EntryCount gives 0 and EntrySize reports "not open".
    if (::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) return true;
    int err = 0;
    // ZIP_CHECKCONS makes libzip compare the directory with the entries' local headers, so an
    // inconsistent archive fails here and reaches the repair.
    Archive = zip_open(Path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    // Only structural errors lead to a repair, which changes the file; a missing or unreadable
    // file fails at once. When nothing was repaired, err still holds the first open's reason for
    // the message below.
    if (!Archive && (err == ZIP_ER_NOZIP || err == ZIP_ER_INCONS)) {
        TArchiveRepair repair;
        if (RepairArchive(Path, repair) && repair.Repaired) {
            Repair = repair.Describe(Path);
            Archive = zip_open(Path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
        }
    }
    if (!Archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, err);
        Error = Path + ": " + zip_error_strerror(&error);
        zip_error_fini(&error);
        return false;
    }
    return true;
}

void TArchiveReader::Close() {
    // The entry reads through the archive, so it is closed first. zip_discard then frees the
    // archive without writing anything to the file.
    CloseEntry();
    if (Archive) zip_discard(Archive);
    Archive = nullptr;
}

int TArchiveReader::EntryCount() const {
    return Archive ? static_cast<int>(zip_get_num_entries(Archive, 0)) : 0;
}

std::string TArchiveReader::EntryName(int Index) const {
    const char* name = Archive ? zip_get_name(Archive, static_cast<zip_uint64_t>(Index), 0) : nullptr;
    return name ? name : "";
}

bool TArchiveReader::EntrySize(int Index, uint64_t& Size) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (!Archive || zip_stat_index(Archive, static_cast<zip_uint64_t>(Index), 0, &st) != 0) {
        Error = Path + ": " + (Archive ? zip_strerror(Archive) : "not open");
        return false;
    }
    const std::string name = Path + ", " + EntryName(Index);
    // libzip flags which fields it filled in; without this flag st.size means nothing.
    if (!(st.valid & ZIP_STAT_SIZE)) {
        Error = name + ": the entry declares no size";
        return false;
    }
    // 2147483647 bytes still pass, 2147483648 are refused.
    if (st.size > kMaxPieceBytes) {
        Error = name + ": the entry declares " + std::to_string(st.size) +
                " bytes; entries of 2 GiB or more are not loaded";
        return false;
    }
    Size = st.size;
    return true;
}

bool TArchiveReader::OpenEntry(int Index) {
    CloseEntry();
    // Sets EntryDeclared, the limit ReadEntryPart counts against. A failure here or below leaves
    // no entry open, since the previous one is already closed.
    if (!EntrySize(Index, EntryDeclared)) return false;
    Entry = zip_fopen_index(Archive, static_cast<zip_uint64_t>(Index), 0);
    if (!Entry) {
        Error = Path + ": " + zip_strerror(Archive);
        return false;
    }
    EntryIndex = Index;
    EntryDone = 0;
    return true;
}

int64_t TArchiveReader::ReadEntryPart(uint8_t* Dest, size_t Max) {
    if (!Entry) {
        Error = Path + ": no entry open";
        return -1;
    }
    // One byte more than declared is asked for, to find an entry that holds more.
    const uint64_t left = EntryDeclared - EntryDone + 1;
    // With 10 bytes declared and 10 read, left is 1: a result of 0 confirms the end, while one
    // more byte makes EntryDone 11 and fails below.
    const zip_int64_t n = zip_fread(Entry, Dest, left < Max ? left : Max);
    const std::string name = Path + ", " + EntryName(EntryIndex);
    if (n < 0) {
        Error = name + ": " + zip_file_strerror(Entry);
        return -1;
    }
    EntryDone += static_cast<uint64_t>(n);
    if (EntryDone > EntryDeclared) {
        Error = name + ": the entry holds more than the " + std::to_string(EntryDeclared) + " bytes it declares";
        return -1;
    }
    // Max must be above 0: an empty read in mid-entry would be taken for an early end.
    if (n == 0 && EntryDone != EntryDeclared) {
        Error = name + ": the entry ends after " + std::to_string(EntryDone) + " of the " +
                std::to_string(EntryDeclared) + " bytes it declares";
        return -1;
    }
    return n;
}

void TArchiveReader::CloseEntry() {
    if (Entry) zip_fclose(Entry);
    Entry = nullptr;
    EntryIndex = -1;
}

// Write gets each chunk in order and returns false to stop the copy, having set Error itself. The
// entry is closed on every way out of the loop.
template <typename Sink> bool TArchiveReader::CopyEntry(int Index, Sink&& Write) {
    if (!OpenEntry(Index)) return false;
    std::vector<uint8_t> chunk(kCopyChunk);
    bool ok = true;
    int lastStep = 0;
    for (;;) {
        const int64_t n = ReadEntryPart(chunk.data(), chunk.size());
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break; // the checksum was checked on reaching the end
        if (!Write(chunk.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
        // One step is 2^18 bytes, the size of kCopyChunk. An entry of 1000000 bytes has 3 steps in
        // total; one that fits in a single chunk reports none, because EntryDone has then reached
        // EntryDeclared.
        const int step = static_cast<int>(EntryDone >> 18);
        if (Progress && step != lastStep && EntryDone < EntryDeclared) {
            lastStep = step;
            Progress->ShowProgress(kUnpackProgressText, step, static_cast<int>(EntryDeclared >> 18));
        }
    }
    CloseEntry();
    return ok;
}

// After a failure Contents may hold the part unpacked so far, so only the return value tells
// whether it is complete.
bool TArchiveReader::ReadEntry(int Index, std::vector<uint8_t>& Contents) {
    Contents.clear();
    uint64_t size = 0;
    if (!EntrySize(Index, size)) return false;
    Contents.reserve(size); // the entry is refused if it holds more
    return CopyEntry(Index, [&](const uint8_t* Data, size_t Size) {
        Contents.insert(Contents.end(), Data, Data + Size);
        return true;
    });
}

bool TArchiveReader::ExtractToTemporaryFile(int Index, std::string& TemporaryPath) {
    uint64_t size = 0;
    if (!EntrySize(Index, size)) return false;
    const std::string folder = QDir::tempPath().toStdString();
    struct statvfs fs {};
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. If statvfs
    // itself fails the copy goes ahead, and a full disk shows up as a write error.
    if (::statvfs(folder.c_str(), &fs) == 0 && static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < size) {
        Error = Path + ", " + EntryName(Index) + ": the entry declares " + std::to_string(size) +
                " bytes, more than " + folder + " has free";
        return false;
    }
    std::string pattern = folder + "/qmx-entry-XXXXXX";
    // mkstemp creates the file under a new unique name and puts that name into pattern, which from
    // here on is the real path for messages, unlink and the result.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        Error = pattern + ": cannot create: " + std::strerror(errno);
        return false;
    }
    const bool ok = CopyEntry(Index, [&](const uint8_t* Data, size_t Size) {
        while (Size > 0) {
            // write may take only part of the data, so the loop moves on by n; a call interrupted
            // by a signal is repeated.
            const ssize_t n = ::write(fd, Data, Size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Error = pattern + ": cannot write: " + std::strerror(n < 0 ? errno : ENOSPC);
                return false;
            }
            Data += n;
            Size -= static_cast<size_t>(n);
        }
        return true;
    });
    // Closed even after a failed copy, so the descriptor is not leaked. Some file systems report a
    // failed write only at close, so that counts as a failure too, without replacing an earlier
    // Error.
    const bool closed = ::close(fd) == 0;
    if (!closed && ok) Error = pattern + ": cannot write: " + std::strerror(errno);
    if (!ok || !closed) {
        ::unlink(pattern.c_str());
        return false;
    }
    // Set only on success; the file then stays until the caller deletes it.
    TemporaryPath = pattern;
    return true;
}

bool TArchiveReader::ExtraField(int Index, uint16_t Id, std::vector<uint8_t>& Data) const {
    if (!Archive) return false;
    for (zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
        zip_uint16_t length = 0;
        const zip_uint8_t* field =
            zip_file_extra_field_get_by_id(Archive, static_cast<zip_uint64_t>(Index), Id, 0, &length, where);
        if (field) {
            // Copied because the field's bytes belong to libzip. A false return leaves Error as it
            // was.
            Data.assign(field, field + length);
            return true;
        }
    }
    return false;
}
