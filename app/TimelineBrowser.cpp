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
    const int64_t index = static_cast<int64_t>(Block.StartOf(Anchor.Piece)) + Anchor.Offset;
    if (index < 0) return -1; // before the window
    return static_cast<int>(std::min<int64_t>(index, Block.Count - 1));
}

} // namespace

TTimelineBrowser::TTimelineBrowser(TAcquisitionCycle& Cycle)
    : Cycle(Cycle), Ov(std::make_unique<TRecordingOverview>()) {}

TTimelineBrowser::~TTimelineBrowser() {
    CancelLoader();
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
    CancelLoader();
    Loader.ForgetResumePoints(); // they are the pieces of the recording loaded before
    // The recording shown stays shown (overview, times, span) until this one's first span is in.
    NextRec = std::move(recording);
    NextOv = std::make_unique<TRecordingOverview>();
    NextOv->Build(NextRec);
    NextOv->StartSummaries(Cycle.MaxDistance);
    Opening = true;
    LoadError.clear();
    int start = 0; // the piece File names, or the first of its archive
    for (size_t i = 0; i < NextRec.Pieces().size(); ++i)
        if (NextRec.Pieces()[i].Path == File) {
            start = static_cast<int>(i);
            break;
        }
    Jump = TJump::Piece;
    JumpPiece = start;
    Load(start, TWindowAim{TWindowAim::PieceStart, start});
    return true;
}

void TTimelineBrowser::Close() {
    CancelLoader();
    Loader.ForgetResumePoints();
    ForgetOpening();
    StepPiece = -1;
    Opened = false;
    Jump = TJump::None;
    Current.First = Current.Last = -1;
    Current.PieceStarts.clear();
    Current.Breaks.clear();
}

void TTimelineBrowser::Load(int Piece, const TWindowAim& Aim) {
    const TRecording& recording = RecordingOpened();
    int first = 0, last = 0;
    TTimelineLoader::SpanAround(Piece, static_cast<int>(recording.Pieces().size()), first, last);
    // A load of the same span goes on: scrolling must not restart it at every step. A jump
    // elsewhere in it needs its own window.
    if (Loader.Busy() && Loader.LoadingFirst() == first && Loader.LoadingLast() == last &&
        (Jump == TJump::None || Loader.LoadingAim() == Aim))
        return;
    StopSummarising();
    Loader.Start(recording, first, last, Cycle.MaxDistance, Aim, WindowSize());
}

int TTimelineBrowser::WindowSize() const {
    // Three views at least, so the view is whole whatever the zoom and has a view each side; but
    // never more than the most held, so memory stays bounded on the widest plots.
    const int64_t views = 3 * static_cast<int64_t>(std::max(Cycle.View.VisibleNodes, 1));
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(WindowRecords, views), std::max(MaxWindowRecords, WindowRecords)));
}

int TTimelineBrowser::AimShift() const {
    // A quarter of the window ahead, but never so far that the view leaves half a view behind it.
    const int64_t window = WindowSize(), visible = std::max(Cycle.View.VisibleNodes, 1);
    return static_cast<int>(std::clamp<int64_t>(window / 2 - visible, 0, window / 4));
}

TWindowAim TTimelineBrowser::ViewAim() const {
    const int last = std::max(Current.Count - 1, 0);
    const int middle = std::clamp(Cycle.View.FirstNode + std::max(Cycle.View.VisibleNodes, 1) / 2, 0, last);
    // Within the records held, so that the record aimed at exists and the window holds the view.
    const int target = static_cast<int>(std::clamp<int64_t>(middle + static_cast<int64_t>(Heading) * AimShift(), 0, last));
    const int piece = Current.PieceOf(target);
    return TWindowAim{TWindowAim::PieceRecord, piece, std::max<int64_t>(static_cast<int64_t>(target) - Current.StartOf(piece), 0)};
}

int64_t TTimelineBrowser::Margin(int Side) const {
    const int64_t window = WindowSize(), visible = std::max(Cycle.View.VisibleNodes, 1);
    const int64_t shift = AimShift();
    const int64_t ahead = window / 2 + shift - visible / 2;  // after a window aimed ahead
    const int64_t behind = window / 2 - shift - visible / 2; // and behind the view then
    // Heading there: the next window is asked for soon after the last came in, and has the
    // records ahead to be decoded in. Heading away: only when the view is nearly at the edge.
    // Not heading: a quarter of a window centred on the view, as much on each side.
    if (Heading == Side) return std::max<int64_t>(std::min(window / 2, ahead - visible / 2), 1);
    if (Heading == -Side) return std::max<int64_t>(std::min(behind, visible) / 2, 1);
    return std::max<int64_t>((window - visible) / 4, 1);
}

bool TTimelineBrowser::NearSide(bool BeyondSpan) const {
    // A view as wide as the window cannot move inside it: a new window would be the same.
    if (Cycle.View.VisibleNodes >= Current.Count) return false;
    const int lastPiece = static_cast<int>(Rec.Pieces().size()) - 1;
    const bool moreBefore = Current.Skipped > 0 || (BeyondSpan && Current.First > 0);
    const bool moreAfter = Current.CutEnd || (BeyondSpan && Current.Last < lastPiece);
    const int64_t first = Cycle.View.FirstNode;
    const int64_t ahead = static_cast<int64_t>(Current.Count) - (first + std::max(Cycle.View.VisibleNodes, 1));
    return (moreBefore && first < Margin(-1)) || (moreAfter && ahead < Margin(1));
}

void TTimelineBrowser::NoteHeading() {
    const int first = Cycle.View.FirstNode;
    if (LastFirst >= 0 && first != LastFirst) Heading = first > LastFirst ? 1 : -1;
    LastFirst = first;
}

void TTimelineBrowser::CancelLoader() {
    StopSummarising();
    Loader.Cancel();
}

bool TTimelineBrowser::SpanSummarised() {
    if (!Summarising) {
        Summarising = true;
        SummaryDone = false;
        const TTimelineBlock& block = Loader.Result();
        SummaryWorker = std::thread([this, nodes = block.Nodes.Nodes(), count = block.Count] {
            NextSummaries.Reset();
            NextSummaries.Update(nodes, count, 0); // numbered from 0, as the buffer is once adopted
            SummaryDone = true;
        });
        return false;
    }
    if (!SummaryDone) return false;
    SummaryWorker.join();
    Summarising = false;
    return true;
}

void TTimelineBrowser::StopSummarising() {
    if (SummaryWorker.joinable()) SummaryWorker.join();
    Summarising = false;
}

void TTimelineBrowser::ShowOpened() {
    Rec = std::move(NextRec);
    Ov = std::move(NextOv);
    Opening = false;
    Opened = true;
    StepPiece = -1;
    Heading = 0;
    LastFirst = -1;
    // The span in the buffer belongs to the recording shown before: no piece of this one.
    Current.First = Current.Last = -1;
    Current.PieceStarts.clear();
    Current.Breaks.clear();
}

void TTimelineBrowser::ForgetOpening() {
    if (!Opening) return;
    Opening = false;
    Loader.ForgetResumePoints(); // the ones found were of the recording forgotten
    NextRec = TRecording();
    NextOv.reset(); // stops its summaries
}

unsigned TTimelineBrowser::Poll() {
    unsigned change = NoChange;
    if (Opened && Ov->TakeSummaries()) change |= SummariesAdded;
    if (!Opened && !Opening) return change;
    if (Loader.Finished() && Loader.Result().Count == 0 && !Loader.Result().Error.empty()) {
        LoadError = Loader.Result().Error; // nothing of the span could be read: the view stays
        CancelLoad();
        return change | SpanFailed;
    }
    if (Loader.Finished()) {
        if (!SpanSummarised()) return change; // adopted at a later poll
        if (Opening) {
            ShowOpened();
            Ov->TakeSummaries();
            change |= RecordingShown;
        }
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
    Loader.Take(Current); // the times of the span before are freed with its records below
    std::swap(Cycle.Nodes, Current.Nodes);
    TNodeBuffer shownBefore(0);
    std::swap(shownBefore, Current.Nodes);
    Loader.Discard(std::move(shownBefore)); // freed off this thread
    Cycle.NodeCount = Current.Count;
    Cycle.Nodes.RestartNumbers();
    // Summarised on the worker from the same records, which kept their address in the swaps.
    std::swap(Cycle.Summaries, NextSummaries);
    NextSummaries.Reset();
    Cycle.Times.UseRecordTimes(&Current.Times);
    if (!Current.Error.empty()) LoadError = Current.Error;

    const int visible = std::max(view.VisibleNodes, 1);
    int at = -1;
    if (Jump == TJump::Time) {
        at = Current.IndexAtTime(JumpMs) - visible / 2;
    } else if (Jump == TJump::Piece) {
        at = Current.StartOf(JumpPiece);
    } else if (Jump == TJump::End) {
        at = Current.Count - visible;
    } else {
        at = Find(Current, first);
    }
    view.FirstNode = std::max(at, 0);
    view.ClampFirst(Cycle.NodeCount);
    if (Jump != TJump::None) Heading = 0; // a jump heads nowhere yet
    if (Jump == TJump::Piece) StepTo(JumpPiece);
    else if (stepKept && Current.Holds(StepPiece)) StepFirst = view.FirstNode;
    else StepPiece = -1;
    Jump = TJump::None;
    view.ReferenceIndex = shown ? Find(Current, reference) : -1;
    view.SelectFirst = shown ? Find(Current, selectFirst) : -1;
    view.SelectLast = shown ? Find(Current, selectLast) : -1;
    if (view.SelectFirst < 0 || view.SelectLast < 0) view.SelectFirst = view.SelectLast = -1;
    view.HoverIndex = -1;
    LastFirst = view.FirstNode; // the same records as before, numbered anew
}

void TTimelineBrowser::ViewMoved() {
    if (!Opened || Current.First < 0 || Jump != TJump::None) return;
    NoteHeading();
    const int piece = PieceInView();
    int first = 0, last = 0;
    TTimelineLoader::SpanAround(piece, static_cast<int>(Rec.Pieces().size()), first, last);
    // A window of whole pieces follows the piece in view at once; one cut inside large pieces
    // only once the view nears its side (its records go on into the next piece).
    const bool spanMoved = first != Current.First || last != Current.Last;
    if (spanMoved ? Current.WholeSpan() || NearSide(true) : NearSide(false)) {
        Load(piece, ViewAim());
        return;
    }
    if (Loader.Busy()) CancelLoader(); // the view came back: the window in the buffer serves
}

bool TTimelineBrowser::GoToTime(int64_t Ms) {
    if (Opening) return false; // the recording shown is on its way out; its times no longer lead
    int piece = Ov->PieceAt(Ms);
    if (piece < 0) return false;
    StepPiece = -1;
    if (Current.Holds(piece)) {
        const int index = Current.IndexAtTime(Ms);
        // The window may begin after the moment, or end before it, while its pieces hold it.
        const bool before = index == 0 && Current.Skipped > 0;
        if (index < Current.Count && !before) {
            Cycle.View.FirstNode = std::max(index - std::max(Cycle.View.VisibleNodes, 1) / 2, 0);
            Cycle.View.ClampFirst(Cycle.NodeCount);
            ViewMoved();
            return true;
        }
        // In a break after the span's last piece: the first record after it is in the next.
        if (!before && !Current.CutEnd && piece + 1 < static_cast<int>(Rec.Pieces().size()) && piece == Current.Last)
            ++piece;
    }
    Jump = TJump::Time;
    JumpMs = Ms;
    Load(piece, TWindowAim{TWindowAim::Time, piece, 0, Ms});
    return false;
}

bool TTimelineBrowser::GoToPiece(int Piece) {
    if (Opening) return false;
    if (Piece < 0 || Piece >= static_cast<int>(Rec.Pieces().size())) return false;
    if (Current.HoldsStartOf(Piece) && Cycle.NodeCount == Current.Count) {
        Cycle.View.FirstNode = Current.StartOf(Piece);
        Cycle.View.ClampFirst(Cycle.NodeCount);
        StepTo(Piece);
        ViewMoved(); // its neighbours next
        return true;
    }
    Jump = TJump::Piece;
    JumpPiece = Piece;
    Load(Piece, TWindowAim{TWindowAim::PieceStart, Piece});
    return false;
}

bool TTimelineBrowser::GoToEnd() {
    const int last = static_cast<int>(Rec.Pieces().size()) - 1;
    if (Opening || last < 0) return false;
    StepPiece = -1;
    if (Current.Holds(last) && !Current.CutEnd && Cycle.NodeCount == Current.Count) {
        Cycle.View.FirstNode = Cycle.NodeCount - std::max(Cycle.View.VisibleNodes, 1);
        Cycle.View.ClampFirst(Cycle.NodeCount);
        ViewMoved();
        return true;
    }
    Jump = TJump::End;
    Load(last, TWindowAim{TWindowAim::End, last});
    return false;
}

void TTimelineBrowser::StepTo(int Piece) {
    StepPiece = Piece;
    StepFirst = Cycle.View.FirstNode;
}

int TTimelineBrowser::PieceInView() const {
    if (Jump == TJump::Piece && !Opening) return JumpPiece;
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
    CancelLoader();
    Jump = TJump::None;
    ForgetOpening();
}

std::string TTimelineBrowser::TakeLoadError() {
    return std::exchange(LoadError, std::string());
}
