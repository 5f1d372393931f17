#pragma once
// Decodes a span of consecutive pieces of a recording (the piece in view and its neighbours) as
// one stream on a worker thread, into a node block of its own with the time of every record, so
// that the window moves across entry and archive boundaries without waiting: a frame cut by a
// boundary is decoded whole, and a break in the stream is marked. One load runs at a time; a new
// one cancels the one under way. The finished block is handed over by swapping buffers, never
// by copying records.
//
// A load may keep only a window of the span's records around an aim (a piece's start, a record
// of a piece, a moment, the end): the records before it are dropped as the decode passes them
// and the decode stops once the window is full, so memory follows the window, not the size of
// the pieces.

#include "decode/LaserNode.h"
#include "files/timeline/NodeBuffer.h"
#include "files/timeline/Recording.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

// The records of pieces First..Last of a recording, or a window of them.
struct TTimelineBlock {
    int First = -1, Last = -1; // pieces of the recording decoded, inclusive; -1: no block
    TNodeBuffer Nodes{0};
    int Count = 0;
    std::vector<int64_t> Times;      // of each record, kNoTime where unknown
    // Index of each piece's first record (First + i): negative when it began before the window,
    // Count when it has none in the block (or begins after the window).
    std::vector<int> PieceStarts;
    std::vector<int> Breaks;         // indexes of the first records after breaks in the stream
    std::string Error;               // the pieces that could not be read and why (none of their records are kept)
    int64_t Skipped = 0;             // records of the span before the window's first
    bool CutEnd = false;             // the window ends before the span's last record

    bool Holds(int Piece) const { return First >= 0 && Piece >= First && Piece <= Last; }
    // The block holds Piece's first record (or Piece has none and the block reaches its place).
    bool HoldsStartOf(int Piece) const;
    // The window begins at the span's first record and ends at its last.
    bool WholeSpan() const { return Skipped == 0 && !CutEnd; }
    // The piece whose records hold record Index.
    int PieceOf(int Index) const;
    // The index of Piece's first record (negative before the window, Count past the block).
    int StartOf(int Piece) const;
    int64_t TimeOf(int Index) const { return Index >= 0 && Index < Count ? Times[static_cast<size_t>(Index)] : kNoTime; }
    // The first record at or after UtcMs (Count when none is); records without times are passed.
    int IndexAtTime(int64_t UtcMs) const;
    void Clear();
};

// Where a record stands, to find it again in another block of the same recording: its time and
// its place among the records of that same millisecond.
struct TRecordPlace {
    int64_t UtcMs = kNoTime;
    int Nth = 0;
};
TRecordPlace PlaceOf(const TTimelineBlock& Block, int Index);
// The index of Place in Block, or -1 when the block does not hold it.
int FindPlace(const TTimelineBlock& Block, const TRecordPlace& Place);

// Where a load centres its window of records.
struct TWindowAim {
    enum TKind { PieceStart, PieceRecord, Time, End };
    TKind Kind = PieceStart;
    int Piece = 0;           // PieceStart, PieceRecord
    int64_t Record = 0;      // PieceRecord: records after the piece's first
    int64_t UtcMs = kNoTime; // Time: the first record not before it

    bool operator==(const TWindowAim&) const = default;
};

class TTimelineLoader {
public:
    // Neighbours decoded on each side of the piece in view: the window holds at most
    // 2 * kNeighbours + 1 pieces in its node buffer, and as many again while the next span loads.
    static constexpr int kNeighbours = 1;
    // A window that begins inside the piece aimed at needs none of the pieces before it: the
    // decode starts in step from this much of the previous piece's end, read but not kept.
    static constexpr uint64_t kSyncTailBytes = 64 * 1024;

    TTimelineLoader();
    ~TTimelineLoader();
    TTimelineLoader(const TTimelineLoader&) = delete;
    TTimelineLoader& operator=(const TTimelineLoader&) = delete;

    // The span around Piece: Piece and kNeighbours each side, within the recording.
    static void SpanAround(int Piece, int PieceCount, int& First, int& Last);

    // Starts decoding pieces First..Last of Recording (copied); a load under way is cancelled.
    void Start(const TRecording& Recording, int First, int Last, int MaxDistance);
    // The same, keeping a window of at most WindowRecords records (at least 2) with Aim in its
    // middle where the span allows.
    void Start(const TRecording& Recording, int First, int Last, int MaxDistance, const TWindowAim& Aim,
               int WindowRecords);
    // The aim of the load under way or finished.
    const TWindowAim& LoadingAim() const { return Aim; }
    // Stops the load under way; its block is dropped.
    void Cancel();
    // A load runs (or finished and was not taken yet).
    bool Busy() const { return Running || Done; }
    bool Finished() const { return Done; }
    // The span of the load under way or finished, -1 when none.
    int LoadingFirst() const { return WantFirst; }
    int LoadingLast() const { return WantLast; }
    // Progress of the load under way, 0..1000 (by the records decoded against the bytes to read).
    int Progress() const;
    // The finished block, to look at before taking it (valid while Finished()).
    const TTimelineBlock& Result() const { return Block; }
    // Hands the finished block over by swapping it with Block (whose buffers the loader frees
    // with the next Discard, or as its next load starts); false while none is finished.
    bool Take(TTimelineBlock& Block);
    // Where the last load began decoding its aimed piece, at a place an earlier load found: the
    // offset in the piece, 0 when not there.
    uint64_t ResumedAt() const { return Resume.first; }
    // Forgets where the pieces' decodes may begin again (another recording is loaded next).
    void ForgetResumePoints() { ResumePoints.clear(); }
    // A buffer no longer wanted: freed at once on a thread of its own, not the caller's, with
    // what the last Take handed back, and the memory returned to the system. Not while a load
    // runs.
    void Discard(TNodeBuffer&& Buffer);

private:
    void Run(TRecording Span, int First, int MaxDistance, uint64_t Bytes, int DecodeFrom);
    // Records the decode hands over before the aimed piece's first are not kept: true when the
    // whole block was passed over.
    bool PassLead(TTimelineBlock& B, const TLaserNode*& Nodes, int& Count, const int64_t*& Times);
    bool Append(TTimelineBlock& B, const TLaserNode* Nodes, int Count, const int64_t* Times);
    // Makes room in a full window by dropping the oldest records that are not wanted; false when
    // every record held is wanted.
    bool MakeRoom(TTimelineBlock& B);
    static void DropFront(TTimelineBlock& B, int Count);
    void PieceStarted(int Piece, int64_t StreamRecord);
    void FindTimeAim(const TTimelineBlock& B, int From);
    static void Truncate(TTimelineBlock& B, int Count);
    void Join();

    std::thread Worker;
    std::atomic<bool> Stop{false};
    std::atomic<bool> Running{false};
    std::atomic<bool> Done{false};
    std::atomic<int64_t> Decoded{0};
    uint64_t SpanBytes = 0;
    int WantFirst = -1, WantLast = -1;
    TWindowAim Aim;
    int Window = 0;         // records kept at most; 0: the whole span
    int64_t Centre = -1;    // the record of the span aimed at, once the decode found it
    // Where each piece of the recording (by index) was found to be resumable: offsets and the
    // records before them, in rising order. Written by the worker, read as a load starts.
    std::map<int, std::vector<std::pair<uint64_t, int64_t>>> ResumePoints;
    void AddResumePoint(int Piece, uint64_t Offset, int64_t RecordsBefore);
    // The resume point of Piece with the most records before it, at most Records; false when none.
    bool ResumePointBefore(int Piece, int64_t Records, std::pair<uint64_t, int64_t>& Point) const;
    std::pair<uint64_t, int64_t> Resume{0, 0}; // where the load under way resumes its aimed piece; 0: it does not
    int LeadUntil = -1;
    int AimedFrom = -1;     // piece of the span aimed at inside whose records the window begins; -1: none     // piece of the span whose first record the window keeps at the earliest; -1: any
    std::vector<int64_t> StreamStarts; // each piece's first record in the span, -1 until found
    TTimelineBlock Block; // filled by the worker while Running, handed over once Done
    TNodeBuffer UnwantedNodes{0}; // what the last Take handed back
    std::vector<int64_t> UnwantedTimes;
    std::thread Reaper;   // frees what is no longer wanted
};
