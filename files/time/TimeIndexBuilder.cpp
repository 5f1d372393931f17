#include "files/time/TimeIndexBuilder.h"

bool TTimeIndexBuilder::Begin(const std::string& SidePath) {
    Side.Close();
    Points.Clear();
    SideError.clear();
    Started = BreakPending = false;
    if (SidePath.empty()) return true;
    if (Side.Create(SidePath)) return true;
    SideError = Side.ErrorText();
    return false;
}

bool TTimeIndexBuilder::AttachSideFile(const std::string& SidePath) {
    bool ok = Side.Create(SidePath);
    for (size_t i = 0; ok && i < Points.Size(); ++i)
        ok = Side.Append(Points.GetPoints()[i]);
    if (ok) return true;
    SideError = Side.ErrorText();
    Side.Close();
    return false;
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
    Side.Close();
}

void TTimeIndexBuilder::Emit(uint64_t Offset, int64_t UtcMs, bool AfterBreak) {
    if (!Points.Empty() && Points.GetPoints().back().Offset >= Offset) return; // already there
    Points.Add(Offset, UtcMs);
    LastPointMs = UtcMs;
    if (PointSink) PointSink({Offset, UtcMs}, AfterBreak);
    if (Side.IsOpen() && !Side.Append({Offset, UtcMs})) {
        SideError = Side.ErrorText();
        Side.Close(); // the index stays complete in memory; the packer still gets it
    }
}
