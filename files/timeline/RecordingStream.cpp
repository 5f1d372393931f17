#include "files/timeline/RecordingStream.h"

#include <algorithm>
#include <utility>

TRecordingStream::TRecordingStream()
    : Stream(kBlockSize), Nodes(static_cast<size_t>(Stream.NodesNeeded(kBlockSize))) {}

void TRecordingStream::WithTimes() {
    TimesWanted = true;
    FrameStarts.resize(Nodes.size());
    BlockTimes.resize(Nodes.size());
}

TRecordingStream::TPlaced* TRecordingStream::PlacedAt(uint64_t StreamOffset) {
    for (auto it = Recent.rbegin(); it != Recent.rend(); ++it)
        if (static_cast<int64_t>(StreamOffset - it->Start) >= 0) return &*it;
    return nullptr;
}

bool TRecordingStream::Emit(int Made, const TSink& Sink) {
    const int64_t vehicleRecords = Stream.VehicleRecordsMade();
    BlockVehicleRecords = vehicleRecords != VehicleRecordsSeen;
    VehicleRecordsSeen = vehicleRecords;
    if (Made <= 0) return true;
    int from = 0; // records of the first piece before DropBefore lead the block
    if (TimesWanted) {
        // Frame starts count from the stream's start and wrap at 4 GiB; a frame starts at most a
        // carry and a block before the current position, so the full offset is found from it.
        const uint32_t position = static_cast<uint32_t>(Position);
        for (int i = 0; i < Made; ++i) {
            const uint64_t at = Position - static_cast<uint32_t>(position - FrameStarts[static_cast<size_t>(i)]);
            TPlaced* placed = PlacedAt(at);
            BlockTimes[static_cast<size_t>(i)] = placed ? placed->Times.TimeAt(at - placed->Start) : kNoTime;
            if (!placed) {
                CountInPiece = -1; // its piece is not known: no count from here on is sure
                continue;
            }
            if (placed->Piece == 0 && at - placed->Start < DropBefore) {
                from = i + 1;
                continue;
            }
            CountRecord(placed->Piece, at - placed->Start);
            if (PieceSink && placed->Piece != LastPiece) {
                LastPiece = placed->Piece;
                PieceSink(LastPiece, Emitted + i - from);
            }
        }
    }
    Emitted += Made - from;
    if (from == Made) return true;
    return Sink(Nodes.data() + from, Made - from, TimesWanted ? BlockTimes.data() + from : nullptr);
}

void TRecordingStream::CountRecord(int Piece, uint64_t Offset) {
    if (Piece != CountPiece) {
        CountPiece = Piece;
        CountInPiece = Piece == 0 ? FirstCounted : 0;
    }
    // A read block's records before it are all counted once a record at or after it comes.
    while (!PendingResume.empty() && (PendingResume.front().first < Piece ||
                                      (PendingResume.front().first == Piece && Offset >= PendingResume.front().second))) {
        if (PendingResume.front().first == Piece && CountInPiece >= 0 && ResumeSink)
            ResumeSink(Piece, PendingResume.front().second, CountInPiece);
        PendingResume.pop_front();
    }
    if (CountInPiece >= 0) ++CountInPiece;
}

bool TRecordingStream::Damage(const TRecordingPiece& Piece, int Index, uint64_t Read) {
    Error = Reader.ErrorText();
    if (Failed < 0) Failed = Index;
    Reader.Close();
    if (!PastDamage) return false;
    Damaged.push_back({Index, Error, Piece.Bytes > Read ? Piece.Bytes - Read : 0});
    Error.clear();
    return true;
}

std::vector<std::string> TRecordingStream::DamageLines() const {
    std::vector<std::string> lines;
    for (const TDamage& d : Damaged)
        lines.push_back(d.Error + (d.Unread > 0 ? "; " + std::to_string(d.Unread) + " bytes of it could not be read"
                                                : "; its data does not match its check sum") +
                        ", the recording breaks there");
    return lines;
}

bool TRecordingStream::BreakStream(const TSink& Sink, int MaxDistance) {
    uint32_t* const starts = TimesWanted ? FrameStarts.data() : nullptr;
    if (!Emit(Stream.Finish(Nodes.data(), static_cast<int>(Nodes.size()), MaxDistance, starts), Sink)) return false;
    Stream.Reset();
    Recent.clear();
    Position = 0;
    return true;
}

bool TRecordingStream::Decode(const TRecording& Recording, int MaxDistance, const TSink& Sink, const TGapSink& Gap) {
    Error.clear();
    Stream.Reset();
    VehicleRecordsSeen = Stream.VehicleRecordsMade();
    Recent.clear();
    Position = 0;
    Emitted = 0;
    LastPiece = -1;
    Failed = -1;
    Damaged.clear();
    const uint64_t firstTail = std::exchange(FirstTail, 0);
    const uint64_t resumeAt = std::exchange(ResumeAt, 0);
    DropBefore = resumeAt;
    FirstCounted = std::exchange(FirstCount, -1);
    CountPiece = -1;
    CountInPiece = 0;
    PendingResume.clear();
    if (resumeAt > 0) LastPiece = 0; // the first piece's start is before what is handed over
    bool brokenBefore = false; // the piece before could not be read: the stream broke after it
    uint32_t* const starts = TimesWanted ? FrameStarts.data() : nullptr;
    const int room = static_cast<int>(Nodes.size());
    bool first = true;
    const std::vector<TRecordingPiece>& pieces = Recording.Pieces();
    for (size_t index = 0; index < pieces.size(); ++index) {
        const TRecordingPiece& piece = pieces[index];
        if ((piece.GapBefore || brokenBefore) && !first) {
            if (!BreakStream(Sink, MaxDistance)) return false;
            if (Gap) Gap(piece);
        }
        first = false;
        brokenBefore = false;
        if (!Reader.Open(piece.AsPiece())) {
            if (!Damage(piece, static_cast<int>(index), 0)) return false;
            brokenBefore = true;
            continue;
        }
        Recent.push_back({Position, TTimeCursor(piece.Times), static_cast<int>(index)});
        // Older pieces lie wholly more than a carry behind: no frame still to come began there.
        while (Recent.size() > 1 &&
               static_cast<int64_t>(Position - Recent[1].Start) > TStreamDecode::kMaxCarry + 16)
            Recent.pop_front();
        const std::vector<TTimeIndex::TBreak> runs = piece.Times.Breaks();
        size_t nextRun = 0;
        uint64_t read = 0; // bytes of the piece read so far
        // Reading the first piece's bytes before its tail: none goes to the decoder.
        bool passing = index == 0 && (firstTail > 0 || resumeAt > 0);
        const uint64_t passUntil = resumeAt > 0 ? resumeAt : piece.Bytes;
        const uint64_t sync = resumeAt > 0 ? kResumeSyncBytes : firstTail;
        for (;;) {
            if (passing && nextRun < runs.size() && read == runs[nextRun].After.Offset) {
                ++nextRun; // the stream broke before the tail: it begins afresh there anyway
                continue;
            }
            if (nextRun < runs.size() && read == runs[nextRun].After.Offset) {
                // The stream broke inside the piece: what was carried is finished on its own, and
                // the piece goes on as a new stream, placed where its start would lie in it.
                ++nextRun;
                if (!Emit(Stream.Finish(Nodes.data(), room, MaxDistance, starts), Sink)) {
                    Reader.Close();
                    return false;
                }
                Stream.Reset();
                Recent.clear();
                Position = 0;
                Recent.push_back({Position - read, TTimeCursor(piece.Times), static_cast<int>(index)});
                if (Gap) Gap(piece);
            }
            const uint64_t toRun = nextRun < runs.size() ? runs[nextRun].After.Offset - read : kBlockSize;
            const int n = Reader.Read(Stream.BlockSpace(), static_cast<int>(std::min<uint64_t>(kBlockSize, toRun)));
            if (n < 0) {
                if (!Damage(piece, static_cast<int>(index), read)) return false;
                brokenBefore = true;
                break;
            }
            if (n == 0) break;
            if (passing) {
                if (read + static_cast<uint64_t>(n) + sync <= passUntil) {
                    read += static_cast<uint64_t>(n);
                    continue;
                }
                // The tail begins: the piece is placed where its start would lie in the stream.
                passing = false;
                Recent.back().Start = Position - read;
            }
            if (ResumeSink && read > 0 && (index > 0 || read >= DropBefore))
                PendingResume.emplace_back(static_cast<int>(index), read);
            read += static_cast<uint64_t>(n);
            Position += static_cast<uint64_t>(n);
            if (!Emit(Stream.Decode(n, Nodes.data(), room, MaxDistance, starts), Sink)) {
                Reader.Close();
                return false;
            }
        }
    }
    Reader.Close();
    return Emit(Stream.Finish(Nodes.data(), room, MaxDistance, starts), Sink);
}
