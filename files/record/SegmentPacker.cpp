#include "files/record/SegmentPacker.h"

#include "files/archive/ArchiveRepair.h"
#include "files/archive/EntrySummary.h"
#include "files/time/TimeSideFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kDeflateLevel = 6;  // as small as 9 for this data, and faster
constexpr int kDeflateMemLevel = 9; // with level 6: the Deflate data the archives have always had
constexpr uLong kMadeBy = 0x033F; // Unix, as the archives have always said
constexpr size_t kChunk = 1 << 20;

bool FileExists(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0;
}

std::string SystemError(const std::string& What, int Errno) {
    return What + ": " + std::strerror(Errno);
}

bool IsAscii(const std::string& Text) {
    for (const char c : Text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string FolderOf(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
}

bool SyncPath(const std::string& Path, int Flags) {
    const int fd = ::open(Path.c_str(), Flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The archive's directory and end record, kept so that a failed append can be undone.
struct TArchiveTail {
    bool Existed = false;
    uint64_t Offset = 0;
    std::vector<uint8_t> Bytes;
};

bool ReadTail(const std::string& Path, TArchiveTail& Tail, std::string& Error) {
    Tail = TArchiveTail();
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        Error = SystemError(Path, errno);
        return false;
    }
    uint64_t size = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == 0) { // just made, to be locked: a new archive
        ::close(fd);
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        Error = SystemError(Path, EISDIR);
        ::close(fd);
        return false;
    }
    Tail.Existed = true;
    bool ok = ReadCentralDirectoryPlace(fd, Tail.Offset, size) && ::fstat(fd, &st) == 0;
    if (ok) {
        Tail.Bytes.resize(static_cast<size_t>(st.st_size - Tail.Offset));
        ok = ::pread(fd, Tail.Bytes.data(), Tail.Bytes.size(), static_cast<off_t>(Tail.Offset)) ==
             static_cast<ssize_t>(Tail.Bytes.size());
    }
    if (!ok) Error = Path + ": not a readable zip archive";
    ::close(fd);
    return ok;
}

void UndoAppend(const std::string& Path, const TArchiveTail& Tail) {
    if (!Tail.Existed) {
        ::unlink(Path.c_str());
        return;
    }
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::ftruncate(fd, static_cast<off_t>(Tail.Offset)) == 0 &&
        ::pwrite(fd, Tail.Bytes.data(), Tail.Bytes.size(), static_cast<off_t>(Tail.Offset)) ==
            static_cast<ssize_t>(Tail.Bytes.size()))
        ::fsync(fd);
    ::close(fd);
}

zip_fileinfo EntryInfo(const struct stat& Segment) {
    // The segment's last-write time in local time, as the archives have always stored it.
    std::tm local {};
    const time_t when = Segment.st_mtime;
    ::localtime_r(&when, &local);
    zip_fileinfo info {};
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    info.external_fa = static_cast<uLong>(Segment.st_mode & 0xFFFF) << 16;
    return info;
}

// Deflates the segment into the entry just opened in Archive.
bool CopySegment(zipFile Archive, int SegmentFd, std::vector<uint8_t>& Chunk, std::string& Error,
                 const std::string& SegmentPath) {
    for (;;) {
        const ssize_t n = ::read(SegmentFd, Chunk.data(), Chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error = SystemError(SegmentPath + ": cannot read", errno);
            return false;
        }
        if (n == 0) return true;
        if (zipWriteInFileInZip(Archive, Chunk.data(), static_cast<unsigned>(n)) != ZIP_OK) {
            Error = "cannot write";
            return false;
        }
    }
}

// The job with the segment's summary added beside its time index, made from the segment file
// and the index the job carries. A segment without index, or one that cannot be read now, is
// packed without summary (the pack itself then says why it fails).
TPackJob WithSummary(const TPackJob& Job) {
    TPackJob job = Job;
    const std::vector<uint8_t>& extra = Job.ExtraField;
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint16_t id = static_cast<uint16_t>(extra[at] | extra[at + 1] << 8);
        const size_t size = static_cast<size_t>(extra[at + 2] | extra[at + 3] << 8);
        if (at + 4 + size > extra.size()) break;
        TTimeIndex index;
        TEntrySummary summary;
        if (id == kTimeIndexExtraId && index.Unpack(extra.data() + at + 4, size) &&
            summary.BuildForFile(Job.SegmentPath, index)) {
            const std::vector<uint8_t> field = SummaryExtraField(summary);
            if (extra.size() + field.size() <= 0xFFFF) job.ExtraField.insert(job.ExtraField.end(), field.begin(), field.end());
            break;
        }
        at += 4 + size;
    }
    return job;
}

} // namespace

bool AppendSegment(const TPackJob& Job, std::vector<uint8_t>& Chunk, std::string& Error) {
    if (Chunk.size() < kChunk) Chunk.resize(kChunk);
    const int segmentFd = ::open(Job.SegmentPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat segment {};
    if (segmentFd < 0 || ::fstat(segmentFd, &segment) != 0) {
        Error = SystemError(Job.SegmentPath, errno);
        if (segmentFd >= 0) ::close(segmentFd);
        return false;
    }
    if (Job.StartsArchive && FileExists(Job.ArchivePath) && ::unlink(Job.ArchivePath.c_str()) != 0) {
        Error = SystemError(Job.ArchivePath + ": cannot replace the oldest archive of the ring", errno);
        ::close(segmentFd);
        return false;
    }
    // While the new entry stands where the old directory was, the archive looks broken: the lock
    // tells a reader that would repair it that an append is under way.
    const int lockFd = ::open(Job.ArchivePath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (lockFd >= 0) ::flock(lockFd, LOCK_EX);
    struct TUnlock {
        int Fd;
        ~TUnlock() {
            if (Fd >= 0) ::close(Fd);
        }
    } unlock{lockFd};
    TArchiveTail tail;
    if (!ReadTail(Job.ArchivePath, tail, Error)) {
        ::close(segmentFd);
        return false;
    }
    errno = 0;
    zipFile archive = zipOpen64(Job.ArchivePath.c_str(), tail.Existed ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
    if (!archive) {
        Error = SystemError(Job.ArchivePath + ": cannot open for appending", errno ? errno : EIO);
        ::close(segmentFd);
        return false;
    }
    const zip_fileinfo info = EntryInfo(segment);
    const uInt extraSize = static_cast<uInt>(Job.ExtraField.size());
    const void* extra = Job.ExtraField.empty() ? nullptr : Job.ExtraField.data();
    const int zip64 = static_cast<uint64_t>(segment.st_size) >= 0xFFFFFFFFu ? 1 : 0;
    std::string step;
    bool ok = zipOpenNewFileInZip4_64(archive, Job.EntryName.c_str(), &info, extra, extraSize, extra, extraSize,
                                      Job.Comment.empty() ? nullptr : Job.Comment.c_str(), Z_DEFLATED,
                                      kDeflateLevel, 0, -MAX_WBITS, kDeflateMemLevel, Z_DEFAULT_STRATEGY, nullptr,
                                      0, kMadeBy, IsAscii(Job.EntryName) ? 0 : 0x800, zip64) == ZIP_OK;
    if (!ok) step = "cannot add an entry";
    if (ok && !CopySegment(archive, segmentFd, Chunk, step, Job.SegmentPath)) ok = false;
    const int saved = errno;
    if (ok && zipCloseFileInZip(archive) != ZIP_OK) ok = false, step = "cannot finish the entry";
    const int closed = zipClose(archive, nullptr);
    if (ok && closed != ZIP_OK) ok = false, step = "cannot write the directory";
    if (ok && (!SyncPath(Job.ArchivePath, O_RDONLY) || (!tail.Existed && !SyncPath(FolderOf(Job.ArchivePath), O_RDONLY))))
        ok = false, step = "cannot sync";
    ::close(segmentFd);
    if (!ok) {
        const int reason = errno ? errno : saved;
        Error = Job.ArchivePath + ": " + Job.EntryName + ": " + step + (reason ? std::string(": ") + std::strerror(reason) : "");
        UndoAppend(Job.ArchivePath, tail);
    }
    return ok;
}

TSegmentPacker::TSegmentPacker(std::vector<int> RetryDelaysMs) : RetryDelays(std::move(RetryDelaysMs)) {
    Chunk.resize(kChunk);
    Packer = std::thread([this] { PackLoop(); });
    Syncer = std::thread([this] { SyncLoop(); });
}

TSegmentPacker::~TSegmentPacker() {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Stopping = true;
    }
    Changed.notify_all();
    SyncWanted.notify_all();
    Packer.join();
    Syncer.join();
}

void TSegmentPacker::Submit(TPackJob Job) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Jobs.push_back(std::move(Job));
    }
    Changed.notify_all();
}

void TSegmentPacker::SyncInBackground(int Fd) {
    const int copy = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    {
        std::lock_guard<std::mutex> guard(Lock);
        SyncFds.push_back(copy);
    }
    SyncWanted.notify_all();
}

void TSegmentPacker::WaitIdle() {
    std::unique_lock<std::mutex> guard(Lock);
    Changed.wait(guard, [this] { return Jobs.empty(); });
}

bool TSegmentPacker::Idle() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Jobs.empty();
}

TPackerStatus TSegmentPacker::Status() const {
    std::lock_guard<std::mutex> guard(Lock);
    TPackerStatus status = Counts;
    status.Waiting = static_cast<int>(Jobs.size());
    return status;
}

void TSegmentPacker::PackLoop() {
    // Compressing a segment takes a core for seconds: the thread that receives and shows the
    // data goes first. (Where the system refuses, packing simply goes on at the usual priority.)
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kPackerNice);
    for (;;) {
        TPackJob job;
        {
            std::unique_lock<std::mutex> guard(Lock);
            Changed.wait(guard, [this] { return !Jobs.empty() || Stopping; });
            if (Jobs.empty()) return;
            job = Jobs.front(); // stays queued, and counted as waiting, until it is done
        }
        Pack(job);
        {
            std::lock_guard<std::mutex> guard(Lock);
            Jobs.pop_front();
        }
        Changed.notify_all();
    }
}

void TSegmentPacker::SyncLoop() {
    for (;;) {
        std::vector<int> fds;
        {
            std::unique_lock<std::mutex> guard(Lock);
            SyncWanted.wait(guard, [this] { return !SyncFds.empty() || Stopping; });
            if (SyncFds.empty()) return;
            fds.swap(SyncFds);
        }
        for (const int fd : fds) {
            ::fdatasync(fd);
            ::close(fd);
        }
    }
}

void TSegmentPacker::Pack(const TPackJob& Given) {
    const TPackJob Job = WithSummary(Given);
    if (!Job.StartsArchive && FileExists(Job.ArchivePath)) {
        // An archive whose last append was cut short (by a crash of an earlier run) gets its
        // directory back before anything is added to it.
        TArchiveRepair repair;
        const bool sound = RepairArchive(Job.ArchivePath, repair);
        if (repair.Repaired) {
            std::lock_guard<std::mutex> guard(Lock);
            Counts.Repairs.push_back(repair.Describe(Job.ArchivePath));
        }
        (void)sound; // an archive that stays broken makes the append below fail and say why
    }
    for (size_t attempt = 0;; ++attempt) {
        std::string error;
        if (AppendSegment(Job, Chunk, error)) {
            ::unlink(Job.SegmentPath.c_str());
            ::unlink(TTimeSideFile::PathFor(Job.SegmentPath).c_str()); // its index is in the entry now
            std::lock_guard<std::mutex> guard(Lock);
            Counts.PackedBytes += static_cast<int64_t>(Job.Bytes);
            ++Counts.PackedSegments;
            return;
        }
        {
            std::lock_guard<std::mutex> guard(Lock);
            ++Counts.Failures;
            Counts.LastError = error;
        }
        if (attempt >= RetryDelays.size() || !WaitBeforeRetry(RetryDelays[attempt])) {
            KeepUnpacked(Job, error);
            return;
        }
    }
}

bool TSegmentPacker::WaitBeforeRetry(int DelayMs) {
    std::unique_lock<std::mutex> guard(Lock);
    return !Changed.wait_for(guard, std::chrono::milliseconds(DelayMs), [this] { return Stopping; });
}

void TSegmentPacker::KeepUnpacked(const TPackJob& Job, const std::string& Reason) {
    // Segment names come round again in every archive of the ring: an unpackable segment moves to
    // a name that no later segment uses and nothing overwrites.
    const std::string stem = FolderOf(Job.SegmentPath) + "/" + Job.EntryName + ".unpacked";
    std::string kept = stem;
    for (int n = 2; ::renameat2(AT_FDCWD, Job.SegmentPath.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0;
         ++n) {
        if (errno != EEXIST) {
            kept = Job.SegmentPath;
            break;
        }
        kept = stem + "." + std::to_string(n);
    }
    if (kept != Job.SegmentPath) // its time index goes along, as a loose segment keeps it
        ::rename(TTimeSideFile::PathFor(Job.SegmentPath).c_str(), TTimeSideFile::PathFor(kept).c_str());
    std::lock_guard<std::mutex> guard(Lock);
    Counts.UnpackedBytes += static_cast<int64_t>(Job.Bytes);
    Counts.KeptFiles.push_back(kept);
    Counts.LastError = Reason + "; the segment is kept as " + kept;
}
