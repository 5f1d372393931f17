#include "files/ArchiveReader.h"

#include "files/ArchiveRepair.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <zip.h>

namespace {
constexpr size_t kCopyChunk = 1 << 20;
}

bool IsArchiveName(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    const size_t dot = Path.find_last_of('.');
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
    int err = 0;
    Archive = zip_open(Path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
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

template <typename Sink> bool TArchiveReader::CopyEntry(int Index, Sink&& Write) {
    zip_file_t* entry = Archive ? zip_fopen_index(Archive, static_cast<zip_uint64_t>(Index), 0) : nullptr;
    if (!entry) {
        Error = Path + ": " + (Archive ? zip_strerror(Archive) : "not open");
        return false;
    }
    std::vector<uint8_t> chunk(kCopyChunk);
    bool ok = true;
    for (;;) {
        const zip_int64_t n = zip_fread(entry, chunk.data(), chunk.size());
        if (n < 0) {
            Error = Path + ", " + EntryName(Index) + ": " + zip_file_strerror(entry);
            ok = false;
            break;
        }
        if (n == 0) break; // the checksum was checked on reaching the end
        if (!Write(chunk.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    zip_fclose(entry);
    return ok;
}

bool TArchiveReader::ReadEntry(int Index, std::vector<uint8_t>& Contents) {
    Contents.clear();
    zip_stat_t st;
    if (Archive && zip_stat_index(Archive, static_cast<zip_uint64_t>(Index), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE) && st.size < (1u << 30))
        Contents.reserve(st.size); // a declared size is a hint, never trusted beyond 1 GiB
    return CopyEntry(Index, [&](const uint8_t* Data, size_t Size) {
        Contents.insert(Contents.end(), Data, Data + Size);
        return true;
    });
}

bool TArchiveReader::ExtractToTemporaryFile(int Index, std::string& TemporaryPath) {
    std::string pattern = QDir::tempPath().toStdString() + "/qmx-entry-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        Error = pattern + ": cannot create: " + std::strerror(errno);
        return false;
    }
    const bool ok = CopyEntry(Index, [&](const uint8_t* Data, size_t Size) {
        while (Size > 0) {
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
    if (!closed && ok) Error = pattern + ": cannot write: " + std::strerror(errno);
    if (!ok || !closed) {
        ::unlink(pattern.c_str());
        return false;
    }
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
            Data.assign(field, field + length);
            return true;
        }
    }
    return false;
}
