#pragma once
// Decodes the pieces of a recording as one stream: bytes flow from one piece into the next, so a
// frame cut by a segment boundary is decoded whole, exactly as in the unbroken stream. Where the
// recording marks a break (a pause, a reconnect, a missing piece) the stream ends and a new one
// begins, so no frame is ever made of bytes from both sides. Memory does not grow with the size
// of the recording.

#include "decode/StreamDecode.h"
#include "files/timeline/PieceReader.h"
#include "files/timeline/Recording.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class TRecordingStream {
public:
    static constexpr int kBlockSize = TPieceStream::kBlockSize;
    // Records of one block and their times (kNoTime where unknown; null when times were not
    // asked for); returns false to stop.
    using TSink = TPieceStream::TSink;
    // Told before the first records after a break, with the piece that starts after it (or the
    // piece inside which the stream broke).
    using TGapSink = std::function<void(const TRecordingPiece& After)>;
    // Told before the first record whose frame starts in a piece is handed over: the piece's
    // index in the recording and the number of records handed over before it. A piece in which
    // no frame starts is not told.
    using TPieceSink = std::function<void(int Piece, int64_t Record)>;

    TRecordingStream();
    // Hands the records' times to the sink.
    void WithTimes();
    // Tells Sink where each piece's records begin (with times only: frame starts place them).
    void OnPieceStart(TPieceSink Sink) { PieceSink = std::move(Sink); }
    // For the next Decode only: the first piece is read whole but decoded only from the start of
    // the read block that leaves at least TailBytes of it, so that the decoder is in step at the
    // second piece's first byte exactly as in the whole stream (its state is the carry since the
    // last frame's end byte, which TailBytes well past kMaxCarry always holds). The records of
    // that tail are handed over like any others.
    void DecodeFirstPieceFromTail(uint64_t TailBytes) { FirstTail = TailBytes; }

    // Where a piece's decode may begin again: at Offset, the first byte of a read block, the
    // frames of RecordsBefore of its records start before it. Told for pieces whose records are
    // counted from their first (not the first piece of a decode unless it is in step: see below).
    using TResumeSink = std::function<void(int Piece, uint64_t Offset, int64_t RecordsBefore)>;
    void OnResumePoint(TResumeSink Sink) { ResumeSink = std::move(Sink); }
    // For the next Decode only: the first piece's records are counted from its first (its first
    // byte is the first of a stream, or follows a break, as in the whole recording).
    void FirstPieceInStep() { FirstCount = 0; }
    // For the next Decode only: the first piece is decoded from a resume point of it (Offset,
    // RecordsBefore): read whole, decoded only from the read block at least kResumeSyncBytes
    // before Offset, so the decoder is in step there, and its records whose frames start before
    // Offset are not handed over (nor is its start told).
    void ResumeFirstPieceAt(uint64_t Offset, int64_t RecordsBefore) {
        ResumeAt = Offset;
        FirstCount = RecordsBefore;
    }
    static constexpr uint64_t kResumeSyncBytes = 64 * 1024;
    // False with ErrorText naming the piece when one cannot be read, or with it empty when Sink
    // stopped.
    bool Decode(const TRecording& Recording, int MaxDistance, const TSink& Sink, const TGapSink& Gap = {});
    const std::string& ErrorText() const { return Error; }
    // Whether the block the sink is handed may hold vehicle records (false: the decoder made
    // none in it, so a reader of readings alone may skip the record kinds).
    bool BlockHoldsVehicleRecords() const { return BlockVehicleRecords; }
    // The index of the piece that could not be read, -1 when none.
    int FailedPiece() const { return Failed; }

    // From now on a piece that cannot be read (a CRC error, an inflate error, a bad header) does
    // not end the decode: it is listed in Damage(), the stream breaks after what was read of it,
    // and the decode goes on with the next piece, so every intact piece is read. Decode then
    // returns false only when the sink stopped.
    void GoOnPastDamage() { PastDamage = true; }
    struct TDamage {
        int Piece;            // index in the recording
        std::string Error;    // naming the piece
        uint64_t Unread = 0;  // bytes of it (as declared) that could not be read
    };
    const std::vector<TDamage>& Damage() const { return Damaged; }
    // The damaged pieces named with what could not be read of each, one line each.
    std::vector<std::string> DamageLines() const;

private:
    bool Emit(int Made, const TSink& Sink);
    // The piece could not be read (after Read bytes of it): true when the decode goes on.
    bool Damage(const TRecordingPiece& Piece, int Index, uint64_t Read);
    // The stream ends here and a new one begins; false when the sink stopped.
    bool BreakStream(const TSink& Sink, int MaxDistance);
    struct TPlaced;
    TPlaced* PlacedAt(uint64_t StreamOffset);

    TPieceReader Reader;
    TStreamDecode Stream;
    std::vector<TLaserNode> Nodes;
    bool TimesWanted = false;
    std::vector<uint32_t> FrameStarts;
    std::vector<int64_t> BlockTimes;
    // The pieces a frame still carried between blocks may have started in: where each begins in
    // the stream, and its index.
    struct TPlaced {
        uint64_t Start;
        TTimeCursor Times; // records come in order: most need no search
        int Piece;
    };
    std::deque<TPlaced> Recent;
    uint64_t Position = 0; // bytes of the current stream handed to the decoder
    TPieceSink PieceSink;
    uint64_t FirstTail = 0; // DecodeFirstPieceFromTail, 0: the whole first piece
    uint64_t ResumeAt = 0;  // ResumeFirstPieceAt
    int64_t FirstCount = -1; // records of the first piece before those handed over; -1: not known
    int64_t FirstCounted = -1; // FirstCount of the decode under way
    uint64_t DropBefore = 0; // the first piece's records before this offset are not handed over
    TResumeSink ResumeSink;
    // Read blocks begun (piece, offset) whose records before them are not all counted yet.
    std::deque<std::pair<int, uint64_t>> PendingResume;
    int CountPiece = -1;      // the piece whose records are being counted
    int64_t CountInPiece = 0; // its records handed over so far, -1: not known
    void CountRecord(int Piece, uint64_t Offset);
    int64_t Emitted = 0; // records handed over since the decode began
    int LastPiece = -1;  // the piece of the last record handed over
    int Failed = -1;
    int64_t VehicleRecordsSeen = 0; // the decoder's count of vehicle records at the last block
    bool BlockVehicleRecords = true;
    bool PastDamage = false;
    std::vector<TDamage> Damaged;
    std::string Error;
};
