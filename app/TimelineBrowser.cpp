#include "app/TimelineBrowser.h"


#include <algorithm>
#include <sys/stat.h>
#include <utility>

namespace {

// Where a record of the buffer stands, to find it again in the next span: by its time, and by
// its place in its piece for records without one.
struct TAnchor {
    TRecordPlace Place;
    int Piece = -1;
    int Offset = 0;
};

TAnchor AnchorOf(const TTimelineBlock& Block, int Index) {
    TAnchor anchor;
    if (Index < 0 || Index >= Block.Count) return anchor;
    anchor.Place = PlaceOf(Block, Index);
    anchor.Piece = Block.PieceOf(Index);
    anchor.Offset = Index - Block.StartOf(anchor.Piece);
    return anchor;
}

int Find(const TTimelineBlock& Block, const TAnchor& Anchor) {
    const int byTime = FindPlace(Block, Anchor.Place);
    if (byTime >= 0) return byTime;
    if (!Block.Holds(Anchor.Piece)) return -1;
    return std::min(Block.StartOf(Anchor.Piece) + Anchor.Offset, Block.Count - 1);
}

} // namespace

TTimelineBrowser::TTimelineBrowser(TAcquisitionCycle& Cycle) : Cycle(Cycle) {}

TTimelineBrowser::~TTimelineBrowser() {
    Loader.Cancel();
}

bool TTimelineBrowser::Open(const std::string& File, std::string& Error) {
    struct stat st {};
    if (::stat(File.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Error = File + ": " + (::stat(File.c_str(), &st) != 0 ? "no such file" : "not a file");
        return false;
    }
    TRecording recording;
    if (TRecording::BaseOf(File).empty() || !recording.OpenRecording(File)) {
        recording = TRecording();
        if (!recording.OpenFiles({File})) {
            Error = recording.ErrorText();
            return false;
        }
    }
    if (recording.Pieces().empty()) { // nothing to browse: what is shown stays
        Error.clear();
        for (const std::string& note : recording.Notes())
            Error += (Error.empty() ? "" : "\n") + note;
        return false;
    }
    Loader.Cancel();
    Rec = std::move(recording);
    Opened = true;
    Ov.Build(Rec);
    Ov.StartSummaries(Cycle.MaxDistance);
    // The span in the buffer belongs to the recording shown before: no piece of this one.
    Current.First = Current.Last = -1;
    Current.PieceStarts.clear();
    LoadError.clear();
    int start = 0; // the piece File names, or the first of its archive
    for (size_t i = 0; i < Rec.Pieces().size(); ++i)
        if (Rec.Pieces()[i].Path == File) {
            start = static_cast<int>(i);
            break;
        }
    Jump = TJump::Piece;
    JumpPiece = start;
    Load(start);
    return true;
}

void TTimelineBrowser::Close() {
    Loader.Cancel();
    StepPiece = -1;
    Opened = false;
    Jump = TJump::None;
    Current.First = Current.Last = -1;
    Current.PieceStarts.clear();
    Current.Breaks.clear();
}

void TTimelineBrowser::Load(int Piece) {
    int first = 0, last = 0;
    TTimelineLoader::SpanAround(Piece, static_cast<int>(Rec.Pieces().size()), first, last);
    if (Loader.Busy() && Loader.LoadingFirst() == first && Loader.LoadingLast() == last) return;
    Loader.Start(Rec, first, last, Cycle.MaxDistance);
}

unsigned TTimelineBrowser::Poll() {
    unsigned change = NoChange;
    if (Opened && Ov.TakeSummaries()) change |= SummariesAdded;
    if (Opened && Loader.Finished() && Loader.Result().Count == 0 && !Loader.Result().Error.empty()) {
        LoadError = Loader.Result().Error; // nothing of the span could be read: the view stays
        CancelLoad();
        return change | SpanFailed;
    }
    if (Opened && Loader.Finished()) {
        Adopt();
        change |= SpanAdopted;
        ViewMoved(); // the neighbours of a piece reached by a jump
    }
    return change;
}

void TTimelineBrowser::Adopt() {
    TGraphView& view = Cycle.View;
    // What the view shows now, to show it again from the new span.
    const bool shown = Current.First >= 0 && Cycle.NodeCount == Current.Count;
    const TAnchor first = shown ? AnchorOf(Current, view.FirstNode) : TAnchor();
    const TAnchor reference = shown ? AnchorOf(Current, view.ReferenceIndex) : TAnchor();
    const TAnchor selectFirst = shown ? AnchorOf(Current, view.SelectFirst) : TAnchor();
    const TAnchor selectLast = shown ? AnchorOf(Current, view.SelectLast) : TAnchor();

    const bool stepKept = shown && StepPiece >= 0 && view.FirstNode == StepFirst;
    Loader.Take(Current); // the buffers of the span before go back to the loader
    std::swap(Cycle.Nodes, Current.Nodes);
    TNodeBuffer shownBefore(0);
    std::swap(shownBefore, Current.Nodes);
    Loader.Discard(std::move(shownBefore)); // freed by the worker, not on this thread
    Cycle.NodeCount = Current.Count;
    Cycle.Nodes.RestartNumbers();
    Cycle.Summaries.Reset();
    Cycle.Times.UseRecordTimes(&Current.Times);
    if (!Current.Error.empty()) LoadError = Current.Error;

    const int visible = std::max(view.VisibleNodes, 1);
    int at = -1;
    if (Jump == TJump::Time) {
        at = Current.IndexAtTime(JumpMs) - visible / 2;
    } else if (Jump == TJump::Piece) {
        at = Current.StartOf(JumpPiece);
    } else {
        at = Find(Current, first);
    }
    view.FirstNode = std::max(at, 0);
    view.ClampFirst(Cycle.NodeCount);
    if (Jump == TJump::Piece) StepTo(JumpPiece);
    else if (stepKept && Current.Holds(StepPiece)) StepFirst = view.FirstNode;
    else StepPiece = -1;
    Jump = TJump::None;
    view.ReferenceIndex = shown ? Find(Current, reference) : -1;
    view.SelectFirst = shown ? Find(Current, selectFirst) : -1;
    view.SelectLast = shown ? Find(Current, selectLast) : -1;
    if (view.SelectFirst < 0 || view.SelectLast < 0) view.SelectFirst = view.SelectLast = -1;
    view.HoverIndex = -1;
}

void TTimelineBrowser::ViewMoved() {
    if (!Opened || Current.First < 0 || Jump != TJump::None) return;
    const int piece = PieceInView();
    int first = 0, last = 0;
    TTimelineLoader::SpanAround(piece, static_cast<int>(Rec.Pieces().size()), first, last);
    if (first == Current.First && last == Current.Last) {
        if (Loader.Busy()) Loader.Cancel(); // the view came back: the span in the buffer serves
        return;
    }
    Load(piece);
}

bool TTimelineBrowser::GoToTime(int64_t Ms) {
    int piece = Ov.PieceAt(Ms);
    if (piece < 0) return false;
    StepPiece = -1;
    if (Current.Holds(piece)) {
        const int index = Current.IndexAtTime(Ms);
        if (index < Current.Count) {
            Cycle.View.FirstNode = std::max(index - std::max(Cycle.View.VisibleNodes, 1) / 2, 0);
            Cycle.View.ClampFirst(Cycle.NodeCount);
            ViewMoved();
            return true;
        }
        // In a break after the span's last piece: the first record after it is in the next.
        if (piece + 1 < static_cast<int>(Rec.Pieces().size()) && piece == Current.Last) ++piece;
    }
    Jump = TJump::Time;
    JumpMs = Ms;
    Load(piece);
    return false;
}

bool TTimelineBrowser::GoToPiece(int Piece) {
    if (Piece < 0 || Piece >= static_cast<int>(Rec.Pieces().size())) return false;
    if (Current.Holds(Piece) && Cycle.NodeCount == Current.Count) {
        Cycle.View.FirstNode = Current.StartOf(Piece);
        Cycle.View.ClampFirst(Cycle.NodeCount);
        StepTo(Piece);
        ViewMoved(); // its neighbours next
        return true;
    }
    Jump = TJump::Piece;
    JumpPiece = Piece;
    Load(Piece);
    return false;
}

void TTimelineBrowser::StepTo(int Piece) {
    StepPiece = Piece;
    StepFirst = Cycle.View.FirstNode;
}

int TTimelineBrowser::PieceInView() const {
    if (Jump == TJump::Piece) return JumpPiece;
    if (Current.First < 0 || Cycle.NodeCount != Current.Count) return -1;
    // A piece stepped to stays the one in view until the view moves (a short piece may not
    // reach the middle of the view, or the view may not scroll at all).
    if (StepPiece >= 0 && Cycle.View.FirstNode == StepFirst && Current.Holds(StepPiece)) return StepPiece;
    if (Current.Count == 0) return Current.First;
    const int middle = std::min(Cycle.View.FirstNode + std::max(Cycle.View.VisibleNodes, 1) / 2, Current.Count - 1);
    return Current.PieceOf(std::max(middle, 0));
}

int64_t TTimelineBrowser::ViewFirstMs() const {
    return Current.TimeOf(Cycle.View.FirstNode);
}

int64_t TTimelineBrowser::ViewLastMs() const {
    return Current.TimeOf(std::min(Cycle.View.FirstNode + Cycle.View.VisibleNodes, Current.Count) - 1);
}

void TTimelineBrowser::CancelLoad() {
    Loader.Cancel();
    Jump = TJump::None;
}

std::string TTimelineBrowser::TakeLoadError() {
    return std::exchange(LoadError, std::string());
}
