#include "files/time/TimeIndexBuilder.h"

bool TTimeIndexBuilder::Begin(const std::string& SidePath) {
    Side.Close();
    Points.Clear();
    SideError.clear();
    Started = BreakPending = false;
    SideCount = 0;
    if (SidePath.empty()) return true;
    if (Side.Create(SidePath)) return true;
    SideError = Side.ErrorText();
    return false;
}

bool TTimeIndexBuilder::AttachSideFile(const std::string& SidePath) {
    SideCount = 0; // the points written so far are written again, as their bytes reach the file
    if (Side.Create(SidePath)) return true;
    SideError = Side.ErrorText();
    return false;
}

void TTimeIndexBuilder::Written(uint64_t End) {
    const std::vector<TTimePoint>& points = Points.GetPoints();
    size_t count = SideCount;
    while (count < points.size() && points[count].Offset < End)
        ++count;
    WriteSide(count);
}

void TTimeIndexBuilder::Cut(uint64_t End) {
    if (End == 0) { // nothing of the segment was written: its index starts afresh
        Points.Clear();
        Started = BreakPending = false;
        SideCount = 0;
        return;
    }
    if (!Started || LastByte < End) return;
    const int64_t lastKept = Points.TimeAt(End - 1);
    while (!Points.Empty() && Points.GetPoints().back().Offset >= End)
        Points.DropLast();
    LastByte = End - 1;
    if (lastKept != kNoTime) LastArrivalMs = lastKept;
    if (SideCount > Points.Size()) SideCount = Points.Size();
    BreakPending = true;
}

void TTimeIndexBuilder::WriteSide(size_t Count) {
    for (; SideCount < Count; ++SideCount) {
        if (!Side.IsOpen()) continue;
        if (!Side.Append(Points.GetPoints()[SideCount])) {
            SideError = Side.ErrorText();
            Side.Close(); // the index stays complete in memory; the packer still gets it
        }
    }
}

void TTimeIndexBuilder::Arrive(uint64_t Offset, uint64_t Count, int64_t NowMs) {
    if (Count == 0) return;
    // A wall clock set back counts as a gap: times never run backwards inside a run.
    const bool gap = NowMs - LastArrivalMs > kMaxStepMs || NowMs < LastArrivalMs;
    if (!Started || BreakPending || gap) {
        if (Started) Emit(LastByte, LastArrivalMs); // the run before the gap ends here
        Emit(Offset, NowMs, Started);
        Started = true;
        BreakPending = false;
    }
    LastByte = Offset + Count - 1;
    LastArrivalMs = NowMs;
    if (NowMs - LastPointMs >= kMaxStepMs) Emit(LastByte, NowMs);
}

void TTimeIndexBuilder::Idle(int64_t NowMs) {
    if (Started && (NowMs - LastArrivalMs > kMaxStepMs || NowMs < LastArrivalMs)) Emit(LastByte, LastArrivalMs);
}

void TTimeIndexBuilder::Finish() {
    if (Started) Emit(LastByte, LastArrivalMs);
    WriteSide(Points.Size()); // the segment's bytes are all written by now
    Side.Close();
}

void TTimeIndexBuilder::Emit(uint64_t Offset, int64_t UtcMs, bool AfterBreak) {
    if (!Points.Empty() && Points.GetPoints().back().Offset >= Offset) return; // already there
    Points.Add(Offset, UtcMs);
    LastPointMs = UtcMs;
    if (PointSink) PointSink({Offset, UtcMs}, AfterBreak);
}
