/*
 * Gathers incoming bytes in a buffer, writes them to numbered segment files and packs finished
 * segments into a ring of zip archives. Write keeps small blocks in Buffer; a block that would
 * fill it sends the buffered bytes to disk and then follows them directly. Rotation waits for a
 * later Write, which completes the old segment, packs it and moves on to the next name.
 * SegmentHandle steers this: NotCreated makes the next flush create the file, Closed refuses data.
 * Failures set Error, and bytes that miss the disk add to Lost, while logging goes on.
 */
#include "files/LogFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace {

constexpr int kDeflateLevel = 6; // as small as 9 for this data, and faster

bool FileExists(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0;
}

std::string FileNamePart(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

} // namespace

std::string ChangeFileExt(const std::string& Path, const std::string& Extension) {
    const size_t slash = Path.find_last_of('/');
    const size_t dot = Path.find_last_of('.');
    // A dot in a folder name is no extension: "/logs.d/run" has its dot at 5 and its last slash at
    // 7, so ".000" is appended, while "/logs/run.raw" becomes "/logs/run.000".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? Path.substr(0, dot) : Path) + Extension;
}

std::string TLogFile::SegmentName(const std::string& BaseName, int Segment) {
    char extension[16];
    std::snprintf(extension, sizeof extension, ".%03d", Segment);
    return ChangeFileExt(BaseName, extension);
}

std::string TLogFile::ArchiveName(const std::string& BaseName, int Archive) {
    if (Archive == 0) return ChangeFileExt(BaseName, ".Zip");
    return SegmentName(BaseName, Archive) + ".Zip";
}

TLogFile::TLogFile(const std::string& FileName, int NewBufferSize, int NewSegmentSize, int NewArchiveCount)
    : BufferSize(NewBufferSize), SegmentSize(NewSegmentSize), ArchiveCount(NewArchiveCount) {
    Buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(BufferSize) + 1]);
    if (!Buffer) BufferSize = 0; // every block is then written straight through
    Open(FileName);
}

TLogFile::~TLogFile() {
    Close();
}

void TLogFile::Open(const std::string& FileName) {
    BaseName = FileName;
    ArchivePath = ArchiveName(FileName, 0);
    SegmentBytes = 0;
    SegmentNo = 0;
    SegmentPath = SegmentName(FileName, 0);
    SegmentHandle = THandle::NotCreated;
}

bool TLogFile::Write(const uint8_t* Data, uint32_t Count) {
    if (SegmentHandle == THandle::Closed) return false;
    Accepted += Count;

    // The limit is tested before new data is taken, so a segment can pass it. With a limit of
    // 1000, a buffer of 400 and blocks of 300, every second block flushes 600 bytes; the segment
    // ends at 1200 and the fifth Write rotates.
    if (SegmentBytes >= SegmentSize) { // the segment reached its limit at an earlier flush
        if (BufferedBytes > 0) WriteToSegment(Buffer.get(), static_cast<uint32_t>(BufferedBytes));
        // Must come before ChangeArchive: packing uses the current ArchivePath, so segment 099
        // still goes into the archive of its own hundred.
        CloseAndPackSegment();
        BufferedBytes = 0;
        SegmentHandle = THandle::NotCreated;
        SegmentBytes = 0;
        if (++SegmentNo >= kSegmentsPerArchive) {
            ChangeArchive();
            SegmentNo = 0;
        }
        SegmentPath = SegmentName(BaseName, SegmentNo);
    }

    // Strictly less: 300 buffered bytes plus 100 new ones do not stay in a buffer of 400, they go
    // to disk.
    if (static_cast<uint32_t>(BufferedBytes) + Count < static_cast<uint32_t>(BufferSize)) {
        std::memcpy(Buffer.get() + BufferedBytes, Data, Count);
        BufferedBytes += static_cast<int>(Count);
        return true;
    }

    if (SegmentHandle == THandle::NotCreated) CreateSegment();
    if (SegmentHandle == THandle::Open) {
        // Buffered bytes are older than Data, so they go first to keep the log in order of
        // arrival.
        WriteToSegment(Buffer.get(), static_cast<uint32_t>(BufferedBytes));
        WriteToSegment(Data, Count); // straight from the caller's block
    } else {
        Lose(static_cast<uint64_t>(BufferedBytes) + Count, Error);
    }
    BufferedBytes = 0;
    return true;
}

void TLogFile::CreateSegment() {
    // On failure SegmentHandle stays NotCreated, so the next flush tries again under the same
    // name. A loose file already bearing that name is emptied.
    SegmentFd = ::open(SegmentPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (SegmentFd >= 0) {
        SegmentHandle = THandle::Open;
    } else {
        Error = SegmentPath + ": cannot create: " + std::strerror(errno);
    }
}

void TLogFile::WriteToSegment(const uint8_t* Data, uint32_t Count) {
    uint32_t done = 0;
    while (done < Count) {
        const ssize_t n = ::write(SegmentFd, Data + done, Count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            Lose(Count - done, SegmentPath + ": cannot write: " + std::strerror(n < 0 ? errno : ENOSPC));
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    SegmentBytes += done;
}

void TLogFile::Lose(uint64_t Count, const std::string& Reason) {
    Lost += static_cast<int64_t>(Count);
    Error = Reason;
}

void TLogFile::CloseAndPackSegment() {
    if (SegmentHandle != THandle::Open) return;
    if (::close(SegmentFd) != 0) Error = SegmentPath + ": cannot close: " + std::strerror(errno);
    SegmentFd = -1;
    SegmentHandle = THandle::NotCreated;
    // A segment that cannot be packed stays on disk under its own name.
    if (PackFile(SegmentPath)) ::unlink(SegmentPath.c_str());
}

bool TLogFile::PackFile(const std::string& Path) {
    int err = 0;
    zip_t* archive = zip_open(ArchivePath.c_str(), ZIP_CREATE, &err);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, err);
        Error = ArchivePath + ": " + zip_error_strerror(&error);
        zip_error_fini(&error);
        return false;
    }
    // Nothing is read here: libzip reads the file during zip_close, so the segment must stay on
    // disk until PackFile has returned.
    zip_source_t* source = zip_source_file(archive, Path.c_str(), 0, -1);
    const zip_int64_t index = source ? zip_file_add(archive, FileNamePart(Path).c_str(), source,
                                                    ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE)
                                     : -1;
    bool ok = index >= 0;
    if (!ok) {
        Error = ArchivePath + ": " + zip_strerror(archive);
        // The archive takes over the source when the add succeeds; after a failed add it is still
        // ours to free.
        if (source) zip_source_free(source);
    } else {
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel);
        struct stat st {};
        if (::stat(Path.c_str(), &st) == 0)
            zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), st.st_mtime, 0);
    }
    if (ok && zip_close(archive) != 0) {
        Error = ArchivePath + ": " + zip_strerror(archive);
        ok = false;
    }
    // A failed zip_close leaves the archive handle allocated, so it is discarded here as after a
    // failed add.
    if (!ok) zip_discard(archive);
    return ok;
}

void TLogFile::ChangeArchive() {
    // With 20 archives, number 19 is followed by 0, whose old file is deleted before new segments
    // go in.
    if (++ArchiveNo >= ArchiveCount) ArchiveNo = 0;
    ArchivePath = ArchiveName(BaseName, ArchiveNo);
    if (FileExists(ArchivePath)) ::unlink(ArchivePath.c_str()); // the ring keeps the newest archives
}

void TLogFile::Close() {
    if (SegmentHandle == THandle::Closed) return;
    if (BufferedBytes > 0) {
        if (SegmentHandle == THandle::NotCreated) CreateSegment();
        if (SegmentHandle == THandle::Open)
            WriteToSegment(Buffer.get(), static_cast<uint32_t>(BufferedBytes));
        else
            Lose(static_cast<uint64_t>(BufferedBytes), Error);
        BufferedBytes = 0;
    }
    // A segment that received no byte is closed without being packed.
    if (SegmentBytes > 0)
        CloseAndPackSegment();
    else if (SegmentHandle == THandle::Open)
        ::close(SegmentFd);
    SegmentFd = -1;
    SegmentHandle = THandle::Closed;
    SegmentBytes = 0;
}
