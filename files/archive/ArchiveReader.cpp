/*
 * Opens zip archives read-only through libzip and hands out their entries with size and checksum
 * verified. Open tries a strict open first; when the directory is missing or inconsistent, it
 * scans the local headers and gives libzip a TPatchedArchive, which joins the usable part of the
 * file with a directory held in memory. Reading goes through one entry at a time: OpenEntry checks
 * the declared size, ReadEntryPart counts bytes against it, and CopyEntry loops over the parts for
 * both ReadEntry and ExtractToTemporaryFile. Error holds the text for the latest failure that
 * reported one.
 */
#include "files/archive/ArchiveReader.h"

#include "files/archive/ArchiveRepair.h"

#include <QDir>
#include <algorithm>
#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

namespace {
constexpr size_t kCopyChunk = 1 << 18; // one progress step

// A damaged archive as libzip is to see it: the file's bytes up to the end of its last complete
// entry, then a directory made in memory for those entries. Only reads the file.
struct TPatchedArchive {
    // Owned by this object and closed by the FREE command.
    int Fd = -1;
    // Positions below this come from the file, those from here on from Directory. With KeptEnd
    // 1000 and a directory of 200 bytes, Size is 1200 and position 1100 is byte 100 of Directory.
    uint64_t KeptEnd = 0;
    std::vector<uint8_t> Directory;
    uint64_t Position = 0;
    zip_error_t Error;

    uint64_t Size() const { return KeptEnd + Directory.size(); }

    zip_int64_t Read(uint8_t* Dest, uint64_t Max) {
        uint64_t done = 0;
        while (done < Max && Position < Size()) {
            if (Position < KeptEnd) {
                const uint64_t want = std::min(Max - done, KeptEnd - Position);
                const ssize_t n = ::pread(Fd, Dest + done, want, static_cast<off_t>(Position));
                if (n < 0 && errno == EINTR) continue;
                // KeptEnd lay within the file when it was scanned, so an end of file here means
                // the file has shrunk; it is reported as an I/O error.
                if (n <= 0) {
                    zip_error_set(&Error, ZIP_ER_READ, n < 0 ? errno : EIO);
                    return -1;
                }
                done += static_cast<uint64_t>(n);
                Position += static_cast<uint64_t>(n);
            } else {
                const uint64_t want = std::min(Max - done, Size() - Position);
                std::memcpy(Dest + done, Directory.data() + (Position - KeptEnd), want);
                done += want;
                Position += want;
            }
        }
        return static_cast<zip_int64_t>(done);
    }

    // libzip drives the object through these commands. State is the TPatchedArchive created in
    // OpenFromLocalHeaders, and it is gone after ZIP_SOURCE_FREE.
    static zip_int64_t Callback(void* State, void* Data, zip_uint64_t Length, zip_source_cmd_t Command) {
        auto* self = static_cast<TPatchedArchive*>(State);
        switch (Command) {
        case ZIP_SOURCE_OPEN:
            self->Position = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return self->Read(static_cast<uint8_t*>(Data), Length);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(Data);
            zip_stat_init(st);
            // The combined size lets libzip look for the directory at the end, where the one made
            // in memory lies.
            st->size = self->Size();
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->Error, Data, Length);
        case ZIP_SOURCE_FREE:
            ::close(self->Fd);
            zip_error_fini(&self->Error);
            delete self;
            return 0;
        // The new position is worked out and checked against Size by libzip's helper, which fills
        // Error when the target is out of range.
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t at =
                zip_source_seek_compute_offset(self->Position, self->Size(), Data, Length, &self->Error);
            if (at < 0) return -1;
            self->Position = static_cast<uint64_t>(at);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(self->Position);
        case ZIP_SOURCE_SUPPORTS:
            // The list must end with -1, which stops the helper from reading further arguments.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&self->Error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};
} // namespace

bool IsArchiveName(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    const size_t dot = Path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "rec.zip/data" is no archive name.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return ::strcasecmp(Path.c_str() + dot, ".zip") == 0;
}

TArchiveReader::~TArchiveReader() {
    Close();
}

bool TArchiveReader::Open(const std::string& NewPath) {
    Close();
    Path = NewPath;
    Damage.clear();
    TornName.clear();
    TornBytes = 0;
    DuplicateNames = false;
    // The recorder creates its archive empty before the first pack; killed before that pack
    // ends, it leaves a file of no bytes: an archive of no entries yet, not a damaged one.
    struct stat st {};
    // Returns true with Archive still null, which EntryCount reports as 0 entries.
    if (::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) return true;
    int err = 0;
    Archive = zip_open(Path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!Archive && err == ZIP_ER_EXISTS) { // older versions could write a name twice
        // Opened again without the consistency check, which is what refuses repeated names.
        Archive = zip_open(Path.c_str(), ZIP_RDONLY, &err);
        DuplicateNames = Archive != nullptr;
    }
    // Just these two errors suggest a damaged directory. A false result has already set Error;
    // after true, either Archive is open or err holds the code for the message below.
    if (!Archive && (err == ZIP_ER_NOZIP || err == ZIP_ER_INCONS) && !OpenFromLocalHeaders(err)) return false;
    if (!Archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, err);
        Error = Path + ": " + zip_error_strerror(&error);
        zip_error_fini(&error);
        return false;
    }
    return true;
}

// Returns false when it has written Error itself. On true, the caller looks at Archive, and if
// that is null, at Err.
bool TArchiveReader::OpenFromLocalHeaders(int& Err) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true; // the error of the first attempt stands
    TArchiveScan scan;
    if (!ScanArchive(fd, scan) || scan.DirectorySound || (scan.KeptNames.empty() && scan.TornName.empty())) {
        ::close(fd); // no zip archive at all, or sound after all (an append just finished)
        // The directory may have been completed between the first attempt and the scan, so the
        // strict open is simply repeated.
        if (scan.DirectorySound) Archive = zip_open(Path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &Err);
        return true;
    }
    Damage = scan.Describe(Path);
    TornName = scan.TornName;
    // A file of 5000 bytes whose last complete entry ends at 4200 has 800 damaged bytes.
    TornBytes = scan.FileSize - scan.KeptEnd;
    if (scan.Directory.empty()) {
        ::close(fd);
        Error = Damage + (scan.KeptNames.empty() ? "" : "; too large to read without its directory (over 4 GiB)");
        return false;
    }
    // Allocated on the heap because libzip keeps it for as long as the source lives, well beyond
    // this call.
    auto* state = new TPatchedArchive;
    state->Fd = fd;
    state->KeptEnd = scan.KeptEnd;
    state->Directory = std::move(scan.Directory);
    zip_error_init(&state->Error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(TPatchedArchive::Callback, state, &error);
    if (!source) {
        // Without a source libzip has not taken the state over, so the same FREE command is used
        // here to close the file and delete it.
        TPatchedArchive::Callback(state, nullptr, 0, ZIP_SOURCE_FREE);
        Err = zip_error_code_zip(&error);
        zip_error_fini(&error);
        return true;
    }
    Archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!Archive) {
        // The archive owns the source after a successful open. After a failed one it is still
        // ours, and freeing it also closes fd and deletes state.
        zip_source_free(source);
        Err = zip_error_code_zip(&error);
    }
    zip_error_fini(&error);
    return true;
}

bool TArchiveReader::EntryFacts(int Index, uint64_t& Size, uint32_t& Crc, int64_t& ModifiedMs) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (!Archive || zip_stat_index(Archive, static_cast<zip_uint64_t>(Index), 0, &st) != 0) return false;
    // Size and checksum are both required; a missing time is tolerated and given as 0.
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_CRC)) return false;
    Size = st.size;
    Crc = st.crc;
    ModifiedMs = (st.valid & ZIP_STAT_MTIME) ? static_cast<int64_t>(st.mtime) * 1000 : 0;
    return true;
}

void TArchiveReader::Close() {
    // The entry reads through the archive, so it is closed first.
    CloseEntry();
    // Discarding frees the archive without attempting to write anything back.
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
    // Also sets EntryDeclared, the count that ReadEntryPart measures against.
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

// Max must be above 0: a result of 0 bytes is taken as the end of the entry, and before the
// declared size as an error.
int64_t TArchiveReader::ReadEntryPart(uint8_t* Dest, size_t Max) {
    if (!Entry) {
        Error = Path + ": no entry open";
        return -1;
    }
    // One byte more than declared is asked for, to find an entry that holds more.
    const uint64_t left = EntryDeclared - EntryDone + 1;
    // With 1000 bytes declared and 1000 read, left is 1: a sound entry returns 0 here, a longer
    // one returns a byte, and EntryDone becomes 1001. Reading on to the end also makes libzip
    // compare the checksum.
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

// Write gets each part in order and returns false to stop the copy; it must then have set Error
// itself, as nothing is added here.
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
        // Steps of 256 KiB. For an entry of 600000 bytes read in full chunks, steps 1 and 2 of 2
        // are shown at 262144 and 524288 bytes; the end is not reported, nor is an entry of less
        // than one step.
        const int step = static_cast<int>(EntryDone >> 18);
        if (Progress && step != lastStep && EntryDone < EntryDeclared) {
            lastStep = step;
            Progress->ShowProgress(kUnpackProgressText, step, static_cast<int>(EntryDeclared >> 18));
        }
    }
    CloseEntry();
    return ok;
}

bool TArchiveReader::ReadEntry(int Index, std::vector<uint8_t>& Contents) {
    // After a failure Contents may hold the part read so far, so it is usable on true alone.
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
    // Uses the blocks available to ordinary users. When statvfs itself fails the check is skipped,
    // and a full disk then shows up as a write error.
    if (::statvfs(folder.c_str(), &fs) == 0 && static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < size) {
        Error = Path + ", " + EntryName(Index) + ": the entry declares " + std::to_string(size) +
                " bytes, more than " + folder + " has free";
        return false;
    }
    std::string pattern = folder + "/qmx-entry-XXXXXX";
    // mkstemp replaces the six X in place, so from here on pattern is the real path, and it
    // creates a file that did not exist before.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        Error = pattern + ": cannot create: " + std::strerror(errno);
        return false;
    }
    const bool ok = CopyEntry(Index, [&](const uint8_t* Data, size_t Size) {
        while (Size > 0) {
            // write may take fewer bytes than asked, so the loop moves on by what was taken.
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
    const bool closed = ::close(fd) == 0;
    // Some file systems report a failed write only at close. An error from the copy is kept, as it
    // came first.
    if (!closed && ok) Error = pattern + ": cannot write: " + std::strerror(errno);
    if (!ok || !closed) {
        ::unlink(pattern.c_str());
        return false;
    }
    // Set on success alone; from then on the file is the caller's to delete.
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
            // Copied out, because field points into memory that belongs to the archive and goes
            // away with it.
            Data.assign(field, field + length);
            return true;
        }
    }
    return false;
}
