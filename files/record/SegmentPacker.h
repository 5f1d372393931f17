#pragma once
// The packer thread of a recording: closed segment files wait on disk, in order, and are
// appended one by one to their archive in place (only the new entry and a new directory are
// written), so the acquisition tick never waits for compression or for a copy of the archive.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One closed segment to pack.
struct TPackJob {
    std::string SegmentPath;  // the loose file on disk, deleted once packed and synced
    std::string EntryName;    // its name in the archive ("run1.000")
    std::string ArchivePath;  // the archive of the ring it belongs to
    bool StartsArchive = false; // first segment of this archive: an older archive of the ring is replaced
    uint64_t Bytes = 0;
    // Stored with the entry where zip readers skip them (local and central extra field, comment).
    std::vector<uint8_t> ExtraField;
    std::string Comment;
};

// Appends the segment as a Deflate entry to Job.ArchivePath (created when missing) with the same
// name, data, time and attributes the archives have always had. On failure the archive is put
// back as it was and Error says why. Chunk is the read buffer, reused between calls.
bool AppendSegment(const TPackJob& Job, std::vector<uint8_t>& Chunk, std::string& Error);

// What the packer has done so far.
struct TPackerStatus {
    int64_t PackedBytes = 0;   // raw bytes of the segments packed into archives
    int PackedSegments = 0;    // segments packed into archives
    int64_t UnpackedBytes = 0; // raw bytes of segments that could not be packed (kept loose)
    int Waiting = 0;           // segments waiting or being packed
    int Failures = 0;          // pack attempts that failed (retried or given up)
    std::vector<std::string> KeptFiles; // where the unpackable segments are kept
    std::string LastError;     // the last pack failure, with the zip library's or system's reason
    std::vector<std::string> Repairs; // archives found broken and repaired before an append
};

class TSegmentPacker {
public:
    // The niceness the packer thread runs at: below the threads of acquisition and display.
    static constexpr int kPackerNice = 10;

    // RetryDelaysMs: the waits before each new attempt at a failed pack.
    explicit TSegmentPacker(std::vector<int> RetryDelaysMs = {1000, 5000});
    // Packs what waits, then ends the thread.
    ~TSegmentPacker();
    TSegmentPacker(const TSegmentPacker&) = delete;
    TSegmentPacker& operator=(const TSegmentPacker&) = delete;

    void Submit(TPackJob Job);
    // Makes the data written so far to Fd reach the disk, off the caller's thread. Takes a copy
    // of the descriptor, so the caller may close its own at once.
    void SyncInBackground(int Fd);
    // Blocks until every submitted segment is packed or given up.
    void WaitIdle();
    bool Idle() const;
    TPackerStatus Status() const;

private:
    void PackLoop();
    void SyncLoop();
    void Pack(const TPackJob& Job);
    void KeepUnpacked(const TPackJob& Job, const std::string& Reason);
    bool WaitBeforeRetry(int DelayMs);

    const std::vector<int> RetryDelays;
    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TPackJob> Jobs;
    bool Busy = false;
    bool Stopping = false;
    TPackerStatus Counts;
    std::vector<uint8_t> Chunk;
    std::vector<int> SyncFds;
    std::condition_variable SyncWanted;
    std::thread Packer;
    std::thread Syncer;
};
