/*
 * Gathers incoming blocks in memory, writes them to numbered segment files and hands finished
 * segments, with their time index and holes, to the packer. Write drives this: it changes segment
 * when the last one is full, notes the arrival time, then buffers the block or passes it to
 * FlushBuffer, which creates the file on first need. SegmentHandle is NotCreated until then, Open
 * while the file takes bytes, and Closed after Finish, when Write refuses data.
 */
#include "files/record/LogFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool FileExists(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0;
}

std::string FileNamePart(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

} // namespace

// A dot begins an extension only after the last slash: logs/run.raw with .Zip gives logs/run.Zip,
// while data.d/run has none and gives data.d/run.Zip.
std::string ChangeFileExt(const std::string& Path, const std::string& Extension) {
    const size_t slash = Path.find_last_of('/');
    const size_t dot = Path.find_last_of('.');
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
    // Appended rather than exchanged, so the number stays: run.raw with archive 3 gives run.003
    // and then run.003.Zip.
    return SegmentName(BaseName, Archive) + ".Zip";
}

TLogFile::TLogFile(const std::string& FileName, int NewBufferSize, int NewSegmentSize, int NewArchiveCount,
                   std::vector<int> PackRetryDelaysMs)
    : BufferSize(NewBufferSize), SegmentSize(NewSegmentSize), ArchiveCount(NewArchiveCount), Now(SteadyMs),
      Packer(std::move(PackRetryDelaysMs)) {
    Buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(BufferSize) + 1]);
    if (!Buffer) BufferSize = 0; // every block is then written straight through
    Open(FileName);
}

TLogFile::~TLogFile() {
    Close();
}

std::vector<std::string> TLogFile::ExistingFiles(const std::string& BaseName, int ArchiveCount) {
    std::vector<std::string> found;
    for (int a = 0; a < ArchiveCount; ++a)
        if (FileExists(ArchiveName(BaseName, a))) found.push_back(ArchiveName(BaseName, a));
    for (int s = 0; s < kSegmentsPerArchive; ++s)
        for (const std::string& file : {SegmentName(BaseName, s), TTimeSideFile::PathFor(SegmentName(BaseName, s))})
            if (FileExists(file)) found.push_back(file);
    return found;
}

// A file already gone counts as deleted. Any other failure stops the loop, so the files listed
// after it remain.
bool TLogFile::RemoveFiles(const std::vector<std::string>& Files, std::string& Error) {
    for (const std::string& f : Files)
        if (::unlink(f.c_str()) != 0 && errno != ENOENT) {
            Error = f + ": cannot delete: " + std::strerror(errno);
            return false;
        }
    return true;
}

void TLogFile::Open(const std::string& FileName) {
    BaseName = FileName;
    ArchivePath = ArchiveName(FileName, 0);
    SegmentBytes = 0;
    SegmentNo = 0;
    SegmentPath = SegmentName(FileName, 0);
    SegmentHandle = THandle::NotCreated;
}

void TLogFile::ContinueAt(int Archive, int Segment) {
    // Once a byte has been accepted, a late call changes nothing.
    if (Accepted > 0) return;
    ArchiveNo = Archive % ArchiveCount;
    ArchivePath = ArchiveName(BaseName, ArchiveNo);
    SegmentNo = Segment % kSegmentsPerArchive;
    SegmentPath = SegmentName(BaseName, SegmentNo);
    // A resumed recording continues its newest archive; only a fresh one of the ring replaces
    // the older archive of that name.
    ArchiveChanged = SegmentNo == 0 && ArchiveNo != 0;
}

bool TLogFile::Write(const uint8_t* Data, uint32_t Count) {
    if (SegmentHandle == THandle::Closed) return false;
    Accepted += Count;

    // The limit is tested only when a new block comes, and a block is not divided between
    // segments, so a segment can outgrow it. With a limit of 1000 and a buffer of 300, 900 bytes
    // on file, 280 buffered and a block of 50 make 1230; the next Write begins a new segment.
    if (SegmentBytes >= SegmentSize) { // the segment reached its limit at an earlier flush
        if (BufferedBytes > 0) FlushBuffer(nullptr, 0);
        // Must come before ChangeArchive: the job takes the current ArchivePath, and the hundredth
        // segment still belongs to the old archive.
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

    if (!TimesStarted) {
        Times.Begin();
        TimesStarted = true;
        // Accepted already includes this block, so taking off Count and what the segment holds
        // gives the stream offset of the segment's first byte: 5000 accepted, with a block of 200
        // opening a new segment, gives 4800.
        TimesBase = Accepted - static_cast<int64_t>(Count) - (SegmentBytes + BufferedBytes);
    }
    Times.Arrive(static_cast<uint64_t>(SegmentBytes + BufferedBytes), Count, WallNow());

    // A block that would fill the buffer exactly goes straight through. With a BufferSize of 0 the
    // test cannot succeed, so nothing is copied into a missing buffer.
    if (static_cast<uint32_t>(BufferedBytes) + Count < static_cast<uint32_t>(BufferSize)) {
        if (BufferedBytes == 0) FirstBufferedMs = Now();
        std::memcpy(Buffer.get() + BufferedBytes, Data, Count);
        BufferedBytes += static_cast<int>(Count);
        FlushIfDue();
        return true;
    }
    FlushBuffer(Data, Count);
    return true;
}

void TLogFile::OnTimePoint(TTimePointSink Sink) {
    TimePointSink = std::move(Sink);
    Times.OnPoint([this](const TTimePoint& Point, bool AfterBreak) {
        if (TimePointSink) TimePointSink(static_cast<uint64_t>(TimesBase) + Point.Offset, Point.UtcMs, AfterBreak);
    });
}

void TLogFile::FlushIfDue() {
    // Comes before the early return, so a silent stream reaches the time index even when the
    // buffer is empty.
    if (TimesStarted) Times.Idle(WallNow());
    if (SegmentHandle == THandle::Closed || BufferedBytes == 0) return;
    if (Now() - FirstBufferedMs >= kFlushIntervalMs) FlushBuffer(nullptr, 0);
}

// Writes the buffer and then Block (straight from the caller's memory) to the segment file.
// Bytes that cannot be written make a hole: the time index ends the run before it, and the
// bytes after it begin a new run, as after a reconnect, so nothing is joined across it.
void TLogFile::FlushBuffer(const uint8_t* Block, uint32_t Count) {
    if (SegmentHandle == THandle::NotCreated) CreateSegment();
    const int64_t lostBefore = Lost;
    bool whole = false;
    if (SegmentHandle == THandle::Open) {
        whole = WriteToSegment(Buffer.get(), static_cast<uint32_t>(BufferedBytes));
        if (Count > 0) {
            if (whole)
                whole = WriteToSegment(Block, Count);
            else
                Lose(Count, Error); // never after a hole in the same run
        }
        const int64_t now = Now();
        if (now - LastSyncMs >= kFlushIntervalMs) { // on the disk too, not just in the page cache
            Packer.SyncInBackground(SegmentFd);
            LastSyncMs = now;
        }
    } else {
        Lose(static_cast<uint64_t>(BufferedBytes) + Count, Error);
    }
    BufferedBytes = 0;
    if (!whole) {
        Times.Cut(static_cast<uint64_t>(SegmentBytes));
        const uint64_t lost = static_cast<uint64_t>(Lost - lostBefore);
        // InHole still tells how the previous flush ended. Losses of 500 and then 700 bytes at the
        // same offset become one hole of 1200. If the second flush wrote some bytes before
        // failing, the offset has moved and a new entry is made, though HoleCount does not rise
        // again.
        if (InHole && !SegmentHoles.empty() && SegmentHoles.back().Offset == static_cast<uint64_t>(SegmentBytes))
            SegmentHoles.back().Lost += lost;
        else
            SegmentHoles.push_back({static_cast<uint64_t>(SegmentBytes), lost});
        if (!InHole) ++HoleCount; // a disk full for many flushes is one hole
    }
    InHole = !whole;
    Times.Written(static_cast<uint64_t>(SegmentBytes));
}

void TLogFile::CreateSegment() {
    // Never over an existing file: while an older segment of the same name still waits for the
    // packer (it is 100 segments behind), this one goes to a name of its own.
    SegmentFilePath = SegmentPath;
    // Tries run.000, then run.000.1 up to run.000.1000, going on only while the name is taken;
    // another error ends the search at once.
    for (int n = 1;; ++n) {
        SegmentFd = ::open(SegmentFilePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (SegmentFd >= 0 || errno != EEXIST || n > 1000) break;
        SegmentFilePath = SegmentPath + "." + std::to_string(n);
    }
    if (SegmentFd >= 0) {
        SegmentHandle = THandle::Open;
        Times.AttachSideFile(TTimeSideFile::PathFor(SegmentFilePath)); // the index survives a crash beside it
    } else {
        // The handle stays NotCreated, so the next flush tries again; meanwhile FlushBuffer counts
        // the bytes as lost for this reason.
        Error = SegmentFilePath + ": cannot create: " + std::strerror(errno);
    }
}

bool TLogFile::WriteToSegment(const uint8_t* Data, uint32_t Count) {
    uint32_t done = 0;
    // A write may take only part of the data, so the loop goes on from there and repeats a call
    // interrupted by a signal. A result of 0 sets no errno and is reported as a full disk.
    while (done < Count) {
        const ssize_t n = ::write(SegmentFd, Data + done, Count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Lose(Count - done, SegmentFilePath + ": cannot write: " + std::strerror(n < 0 ? errno : ENOSPC));
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    // Counts a partial write too, so the hole begins exactly where the written bytes end.
    SegmentBytes += done;
    return done == Count;
}

void TLogFile::Lose(uint64_t Count, const std::string& Reason) {
    Lost += static_cast<int64_t>(Count);
    Error = Reason;
}

void TLogFile::CloseAndPackSegment() {
    if (SegmentHandle != THandle::Open) return;
    if (::close(SegmentFd) != 0) Error = SegmentFilePath + ": cannot close: " + std::strerror(errno);
    SegmentFd = -1;
    SegmentHandle = THandle::NotCreated;
    std::vector<THole> holes;
    holes.swap(SegmentHoles);
    if (SegmentBytes == 0) { // nothing of it reached the disk
        Times.Finish();
        TimesStarted = false;
        ::unlink(TTimeSideFile::PathFor(SegmentFilePath).c_str());
        ::unlink(SegmentFilePath.c_str());
        return;
    }
    TPackJob job;
    job.SegmentPath = SegmentFilePath;
    // The plain name, even when the file on disk is run.000.1: the archive entry is still run.000.
    job.EntryName = FileNamePart(SegmentPath);
    job.ArchivePath = ArchivePath;
    job.StartsArchive = ArchiveChanged;
    job.Bytes = static_cast<uint64_t>(SegmentBytes);
    Times.Finish();
    TimesStarted = false;
    if (!Times.Index().Empty()) job.ExtraField = TimeIndexExtraField(Times.Index());
    // A zip extra field's length has 16 bits, so both parts together must stay within 65535 bytes.
    // The time index goes first, and holes that no longer fit are left out, such as 600 bytes
    // after 65000.
    if (const std::vector<uint8_t> field = HolesExtraField(holes); !holes.empty() && job.ExtraField.size() + field.size() <= 0xFFFF)
        job.ExtraField.insert(job.ExtraField.end(), field.begin(), field.end());
    ArchiveChanged = false;
    Packer.Submit(std::move(job));
}

void TLogFile::ChangeArchive() {
    if (++ArchiveNo >= ArchiveCount) ArchiveNo = 0;
    ArchivePath = ArchiveName(BaseName, ArchiveNo);
    ArchiveChanged = true; // the packer replaces an older archive of this name, in turn
}

void TLogFile::Finish() {
    // A second call does nothing, so Close and the destructor may follow an earlier Finish.
    if (SegmentHandle == THandle::Closed) return;
    if (BufferedBytes > 0) FlushBuffer(nullptr, 0);
    if (SegmentHandle == THandle::Open) CloseAndPackSegment();
    SegmentFd = -1;
    SegmentHandle = THandle::Closed;
    SegmentBytes = 0;
}

void TLogFile::Close() {
    Finish();
    Packer.WaitIdle();
}

bool TLogFile::TakeNews(TNews& News) {
    const TPackerStatus status = Packer.Status();
    // The Told counts mark what was already reported, which relies on the packer's lists growing
    // only at their end: with ToldKept 2 and five kept files, the last three are new. A change of
    // Error alone is not news.
    if (Lost == ToldLost && status.KeptFiles.size() == ToldKept && status.Repairs.size() == ToldRepairs)
        return false;
    News = TNews();
    News.LostBytes = Lost;
    News.UnpackedBytes = status.UnpackedBytes;
    News.LostReason = Error;
    News.PackError = status.LastError;
    News.NewKeptFiles.assign(status.KeptFiles.begin() + static_cast<long>(ToldKept), status.KeptFiles.end());
    News.NewRepairs.assign(status.Repairs.begin() + static_cast<long>(ToldRepairs), status.Repairs.end());
    ToldLost = Lost;
    ToldKept = status.KeptFiles.size();
    ToldRepairs = status.Repairs.size();
    return true;
}
