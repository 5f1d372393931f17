#pragma once
// The raw log: every received byte, in order, cut into segment files of a fixed size; each full
// segment is handed to a packer thread that appends it to a zip archive in place and deletes its
// loose file (up to 100 segments an archive, a ring of 20 archives). The window and qmxtool
// capture both record through this class.

#include "files/record/RecordingLock.h"
#include "files/record/SegmentPacker.h"
#include "files/time/TimeIndexBuilder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TLogFile {
public:
    static constexpr int kSegmentsPerArchive = 100;
    // Buffered bytes are written out at least this often, so a crash loses at most about this much.
    static constexpr int kFlushIntervalMs = 1000;

    // Opens a log named after FileName; no file is created until data arrives. Existing files of
    // the name are never overwritten: check ExistingFiles first. A segment whose pack fails is
    // tried again after each of PackRetryDelaysMs, then kept loose under a name of its own.
    TLogFile(const std::string& FileName, int BufferSize, int SegmentSize, int ArchiveCount,
             std::vector<int> PackRetryDelaysMs = {1000, 5000});
    // Flushes, packs what waits and closes.
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // Appends Count bytes; false (nothing stored) only when the log is closed. Bytes that cannot
    // reach the disk are counted in LostBytes.
    bool Write(const uint8_t* Data, uint32_t Count);
    // Writes out the buffer when its oldest byte has waited kFlushIntervalMs; for ticks without data.
    // Also ends the time index's run when no byte came for more than a second.
    void FlushIfDue();
    // Told each point of the time index as it is made, with its offset in the stream of all bytes
    // written (the first byte written is 0) and whether it begins a run after a break inside a
    // segment, so a publisher gives each record the time the recording gives it.
    using TTimePointSink = std::function<void(uint64_t StreamOffset, int64_t UtcMs, bool AfterBreak)>;
    void OnTimePoint(TTimePointSink Sink);
    // Flushes and hands the last segment to the packer; accepts no more data. Returns at once.
    void Finish();
    // Finish, then waits until everything is packed.
    void Close();
    // True while segments wait for the packer.
    bool Packing() const { return !Packer.Idle(); }

    const std::string& GetArchivePath() const { return ArchivePath; }
    const std::string& GetSegmentPath() const { return SegmentPath; }
    // Bytes accepted by Write and bytes of those that could not be written.
    int64_t AcceptedBytes() const { return Accepted; }
    int64_t LostBytes() const { return Lost; }
    // Stretches of bytes that could not be written; each is a break in the recording.
    int Holes() const { return HoleCount; }
    // The last write of the buffer failed (a full disk, a lost folder): bytes are being lost now.
    bool LosingNow() const { return InHole; }
    // The last reason data was lost; empty when none.
    const std::string& LastError() const { return Error; }
    // Packed and unpacked bytes, kept files and the last pack failure.
    TPackerStatus PackStatus() const { return Packer.Status(); }

    // What went wrong since the last call: bytes lost, segments left unpacked, archives repaired.
    // False when nothing new happened.
    struct TNews {
        int64_t LostBytes = 0;     // totals so far
        int64_t UnpackedBytes = 0;
        std::string LostReason;    // the last reason for each
        std::string PackError;
        std::vector<std::string> NewKeptFiles; // new since the last call
        std::vector<std::string> NewRepairs;
    };
    bool TakeNews(TNews& News);

    // Keeps the recording's lock (taken before its name was checked) until the log is closed
    // and everything is packed.
    void HoldLock(TRecordingLock Lock) { NameLock = std::move(Lock); }

    // Before the first byte: the recording goes on one that ended without its orderly stop,
    // from segment Segment of archive Archive of the ring (see FindResumePoint). The next
    // archive of the ring is begun afresh when Segment is 0 and that archive holds an older one.
    void ContinueAt(int Archive, int Segment);

    // The stream was interrupted (a reconnect, a pause): the time index marks the gap.
    void MarkBreak() { Times.Break(); }
    // UTC milliseconds of the wall clock for the time index; a test may give its own.
    void SetWallClock(std::function<int64_t()> UtcMs) { WallNow = std::move(UtcMs); }

    // Milliseconds of a steady clock; a test may give its own.
    void SetClock(std::function<int64_t()> NowMs) { Now = std::move(NowMs); }

    // File names of the log: ".000".."099" segments, ".Zip" and ".001.Zip".. archives.
    static std::string SegmentName(const std::string& BaseName, int Segment);
    static std::string ArchiveName(const std::string& BaseName, int Archive);
    // The files a recording under BaseName could overwrite that exist now: the archives of the ring,
    // loose segments and their side files.
    static std::vector<std::string> ExistingFiles(const std::string& BaseName, int ArchiveCount);
    // Deletes Files; false with Error naming the first that could not be deleted.
    static bool RemoveFiles(const std::vector<std::string>& Files, std::string& Error);

private:
    enum class THandle { NotCreated, Open, Closed };

    void Open(const std::string& FileName);
    void ChangeArchive();
    void CreateSegment();
    void FlushBuffer(const uint8_t* Block, uint32_t Count);
    bool WriteToSegment(const uint8_t* Data, uint32_t Count);
    void CloseAndPackSegment();
    void Lose(uint64_t Count, const std::string& Reason);

    int SegmentNo = 0;
    THandle SegmentHandle = THandle::Closed;
    int SegmentFd = -1;
    std::string SegmentPath;     // the segment's name, which is its entry name in the archive
    std::string SegmentFilePath; // where it is on disk (another name while an older one still waits)
    std::string ArchivePath;
    std::string BaseName;
    int BufferedBytes = 0;
    int BufferSize;
    std::unique_ptr<uint8_t[]> Buffer;
    int64_t SegmentBytes = 0;
    int SegmentSize;
    int ArchiveCount;
    int ArchiveNo = 0;
    bool ArchiveChanged = false;
    int64_t Accepted = 0;
    int64_t Lost = 0;
    int HoleCount = 0;
    bool InHole = false;
    std::vector<THole> SegmentHoles; // of the current segment, for its entry
    std::string Error;
    std::function<int64_t()> Now;
    int64_t FirstBufferedMs = 0;
    int64_t LastSyncMs = 0;
    int64_t ToldLost = 0;
    size_t ToldKept = 0;
    size_t ToldRepairs = 0;
    TSegmentPacker Packer;
    TTimeIndexBuilder Times; // of the current segment
    bool TimesStarted = false;
    int64_t TimesBase = 0; // where the current segment's first byte lies in the stream of all bytes written
    TTimePointSink TimePointSink;
    std::function<int64_t()> WallNow = WallClockMs;
    TRecordingLock NameLock; // released once the destructor's Close has packed everything
};

// Replaces the extension of the file-name part of Path (from its last dot) by Extension.
std::string ChangeFileExt(const std::string& Path, const std::string& Extension);
