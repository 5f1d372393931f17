#include "files/timeline/RecordingStream.h"

#include <algorithm>

TRecordingStream::TRecordingStream()
    : Stream(kBlockSize), Nodes(static_cast<size_t>(Stream.NodesNeeded(kBlockSize))) {}

void TRecordingStream::WithTimes() {
    TimesWanted = true;
    FrameStarts.resize(Nodes.size());
    BlockTimes.resize(Nodes.size());
}

const TRecordingStream::TPlaced* TRecordingStream::PlacedAt(uint64_t StreamOffset) const {
    for (auto it = Recent.rbegin(); it != Recent.rend(); ++it)
        if (static_cast<int64_t>(StreamOffset - it->Start) >= 0) return &*it;
    return nullptr;
}

bool TRecordingStream::Emit(int Made, const TSink& Sink) {
    const int64_t vehicleRecords = Stream.VehicleRecordsMade();
    BlockVehicleRecords = vehicleRecords != VehicleRecordsSeen;
    VehicleRecordsSeen = vehicleRecords;
    if (Made <= 0) return true;
    if (TimesWanted) {
        // Frame starts count from the stream's start and wrap at 4 GiB; a frame starts at most a
        // carry and a block before the current position, so the full offset is found from it.
        const uint32_t position = static_cast<uint32_t>(Position);
        for (int i = 0; i < Made; ++i) {
            const uint64_t at = Position - static_cast<uint32_t>(position - FrameStarts[static_cast<size_t>(i)]);
            const TPlaced* placed = PlacedAt(at);
            BlockTimes[static_cast<size_t>(i)] = placed ? placed->Times->TimeAt(at - placed->Start) : kNoTime;
            if (PieceSink && placed && placed->Piece != LastPiece) {
                LastPiece = placed->Piece;
                PieceSink(LastPiece, Emitted + i);
            }
        }
    }
    Emitted += Made;
    return Sink(Nodes.data(), Made, TimesWanted ? BlockTimes.data() : nullptr);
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
    uint32_t* const starts = TimesWanted ? FrameStarts.data() : nullptr;
    const int room = static_cast<int>(Nodes.size());
    bool first = true;
    const std::vector<TRecordingPiece>& pieces = Recording.Pieces();
    for (size_t index = 0; index < pieces.size(); ++index) {
        const TRecordingPiece& piece = pieces[index];
        if (piece.GapBefore && !first) {
            if (!Emit(Stream.Finish(Nodes.data(), room, MaxDistance, starts), Sink)) return false;
            Stream.Reset();
            Recent.clear();
            Position = 0;
            if (Gap) Gap(piece);
        }
        first = false;
        if (!Reader.Open(piece.AsPiece())) {
            Error = Reader.ErrorText();
            Failed = static_cast<int>(index);
            return false;
        }
        Recent.push_back({Position, &piece.Times, static_cast<int>(index)});
        // Older pieces lie wholly more than a carry behind: no frame still to come began there.
        while (Recent.size() > 1 &&
               static_cast<int64_t>(Position - Recent[1].Start) > TStreamDecode::kMaxCarry + 16)
            Recent.pop_front();
        const std::vector<TTimeIndex::TBreak> runs = piece.Times.Breaks();
        size_t nextRun = 0;
        uint64_t read = 0; // bytes of the piece read so far
        for (;;) {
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
                Recent.push_back({Position - read, &piece.Times, static_cast<int>(index)});
                if (Gap) Gap(piece);
            }
            const uint64_t toRun = nextRun < runs.size() ? runs[nextRun].After.Offset - read : kBlockSize;
            const int n = Reader.Read(Stream.BlockSpace(), static_cast<int>(std::min<uint64_t>(kBlockSize, toRun)));
            if (n < 0) {
                Error = Reader.ErrorText();
                Failed = static_cast<int>(index);
                Reader.Close();
                return false;
            }
            if (n == 0) break;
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
