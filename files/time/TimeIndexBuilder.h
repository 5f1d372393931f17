#pragma once
// Makes the time index of a segment while its bytes arrive: a point at the first byte, at least
// one a second while bytes arrive, a point at the last byte before and the first byte after
// every gap (no bytes for more than a second, a reconnect, a pause, bytes that could not be
// recorded), and one at the last byte. Points are made as bytes arrive, but each goes to the
// segment's side file only once the bytes it describes are in the segment file: a crash leaves
// an index that never reaches past the data.

#include "files/time/TimeIndex.h"
#include "files/time/TimeSideFile.h"

#include <cstdint>
#include <functional>
#include <string>

class TTimeIndexBuilder {
public:
    static constexpr int64_t kMaxStepMs = 1000;

    // Starts the index of a new segment; with a SidePath its points are also written there.
    // False (the index is still kept in memory) when the side file cannot be created.
    bool Begin(const std::string& SidePath = {});
    // Writes the points made so far and every later one to SidePath (the segment file came to be
    // after its first bytes arrived); false with SideFileError set when it cannot be written.
    bool AttachSideFile(const std::string& SidePath);
    // Bytes [Offset, Offset + Count) of the segment have been received, the last of them at NowMs.
    void Arrive(uint64_t Offset, uint64_t Count, int64_t NowMs);
    // The stream was interrupted (reconnect, pause): the next bytes begin a new run.
    void Break() { BreakPending = true; }
    // Bytes [0, End) of the segment are in its file: the points that describe them go to the side file.
    void Written(uint64_t End);
    // The bytes received from End on could not be written: their points are dropped, and the
    // next bytes (which the segment holds from End on) begin a new run.
    void Cut(uint64_t End);
    // No bytes came until NowMs: once that is more than kMaxStepMs after the last byte, the run
    // has ended there, and the point at its last byte (the one the next bytes would make) is made
    // now, so the times of the bytes before it are final without waiting for more bytes.
    void Idle(int64_t NowMs);
    // Told each point as it is made (Offset within the segment), and whether it begins a run
    // after a break inside the segment (where a reader of the recording ends the stream): whoever
    // times the same bytes elsewhere (the publisher) uses the very points of the recording.
    using TPointSink = std::function<void(const TTimePoint& Point, bool AfterBreak)>;
    void OnPoint(TPointSink Sink) { PointSink = std::move(Sink); }
    // The segment is complete: its last byte gets its point; the side file is closed.
    void Finish();

    const TTimeIndex& Index() const { return Points; }
    // The side file's last write error; empty when none.
    const std::string& SideFileError() const { return SideError; }

private:
    void Emit(uint64_t Offset, int64_t UtcMs, bool AfterBreak = false);
    void WriteSide(size_t Count);

    TTimeIndex Points;
    TTimeSideFile Side;
    TPointSink PointSink;
    std::string SideError;
    bool Started = false;
    bool BreakPending = false;
    size_t SideCount = 0;      // points already in the side file
    uint64_t LastByte = 0;     // offset of the last byte received
    int64_t LastArrivalMs = 0; // when it arrived
    int64_t LastPointMs = 0;
};
