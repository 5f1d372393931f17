/*
 * Holds the state of a scrolling view over a list of records, such as its first record, time zoom,
 * selection and fitted distance ranges, and turns mouse, wheel and key input into changes of it.
 * The input handlers return a TViewAction that tells the caller what is left to do, such as redraw
 * or open the menu. Pixels become record indexes through TimeZoom, a power of two of records per
 * pixel, and TLaserGraph supplies the matching VisibleNodes. Indexes count from the oldest record
 * held, so Dropped has to run when records leave the front, before the indexes are used again. The
 * fit methods choose a distance range for each strip and write it into the graph.
 */
#include "graph/GraphView.h"

#include "graph/LaserGraph.h"
#include "graph/ViewReadout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A negative shift means several pixels per record: 100 pixels are 800 records at shift 3 and 25
// at shift -2. Both callers pass a value of 0 or more and handle the sign themselves.
int Shifted(int Value, int Shift) {
    return Shift >= 0 ? Value << Shift : Value >> -Shift;
}

} // namespace

TViewState ViewStateOf(bool DisplayOn, bool ShowingFile) {
    // A running display wins over an open file.
    if (DisplayOn) return TViewState::Live;
    return ShowingFile ? TViewState::File : TViewState::Paused;
}

QString ViewStateText(TViewState State) {
    switch (State) {
    case TViewState::Live:
        return "实时 LIVE";
    case TViewState::Paused:
        return "暂停 PAUSED";
    case TViewState::File:
        return "文件 FILE";
    }
    // Reached just by a value outside the enumeration; the text is then empty.
    return {};
}

// Lets the view scroll past the last full page until about an eighth of it is blank. With 800
// records visible of 10000 the result is 10000 - 700 = 9300, and ClampFirst keeps the start below
// that.
int TGraphView::ScrollMaximum(int NodeCount) const {
    if (VisibleNodes >= NodeCount) return VisibleNodes;
    return NodeCount - 7 * (VisibleNodes >> 3);
}

// Moves the stored indexes along after Count records were removed from the front, so they go on
// naming the same records. With 100 dropped, index 120 becomes 20, while index 99 is gone and
// becomes -1.
void TGraphView::Dropped(int Count) {
    if (Count <= 0) return;
    auto follow = [Count](int& Index) {
        if (Index >= 0) Index = Index >= Count ? Index - Count : -1;
    };
    follow(ReferenceIndex);
    follow(HoverIndex);
    if (SelectFirst >= 0 && SelectLast >= 0) {
        // A selection partly dropped keeps its part still held.
        const int last = std::max(SelectFirst, SelectLast);
        // The ends may stand in either order, as a selection can be dragged leftwards. With 100
        // dropped, 50 to 150 becomes 0 to 50, and a selection that ended before record 100 is
        // cleared.
        if (last < Count) {
            SelectFirst = SelectLast = -1;
        } else {
            SelectFirst = std::max(std::min(SelectFirst, SelectLast) - Count, 0);
            SelectLast = last - Count;
        }
    }
    // The same records stay in view as long as they are held; after that the view starts at the
    // oldest one left.
    FirstNode = std::max(FirstNode - Count, 0);
}

// Picks the smallest zoom at which the plot holds kDefaultSeconds of records, within the zoom
// limits. For 5000 records on 1000 pixels, zoom 2 covers 4000, so zoom 3 is taken. A zoom set by
// the operator is left alone, and a rate of zero or NaN changes nothing.
bool TGraphView::DefaultTimeZoom(double RecordsPerSecond, TLaserGraph& Graph, int NodeCount) {
    if (UserTimeZoom || !(RecordsPerSecond > 0)) return false;
    const double wanted = RecordsPerSecond * kDefaultSeconds;
    int zoom = kMinTimeZoom;
    while (zoom < kMaxTimeZoom && std::ldexp(static_cast<double>(Graph.PlotWidth), zoom) < wanted)
        ++zoom;
    if (zoom == TimeZoom) return false;
    TimeZoom = zoom;
    // VisibleNodes has to match the new zoom before ClampFirst, which works out the furthest start
    // from it.
    VisibleNodes = Graph.SetTimeShift(TimeZoom);
    ClampFirst(NodeCount);
    return true;
}

int TGraphView::LiveFitRecords(double RecordsPerSecond) const {
    const double records = RecordsPerSecond > 0 ? RecordsPerSecond * kLiveFitSeconds : 0.0;
    // At least the visible records are fitted, even at an unknown rate, and the upper limit keeps
    // the conversion to int in range.
    return static_cast<int>(std::clamp(records, static_cast<double>(std::max(VisibleNodes, 1)), 1.0e8));
}

void TGraphView::ClampFirst(int NodeCount) {
    // When all records fit in the view there is nothing to scroll, so the view starts at the first
    // one.
    if (VisibleNodes >= NodeCount || FirstNode < 0) {
        FirstNode = 0;
        return;
    }
    const int maximum = ScrollMaximum(NodeCount);
    if (FirstNode >= maximum) FirstNode = std::max(maximum - 1, 0);
}

// Also corrects FirstNode itself, so a start left beyond the end by a shrunken list is repaired
// here.
TViewWindow TGraphView::Window(int NodeCount) {
    if (NodeCount < 1) return {};
    if (FirstNode >= NodeCount) FirstNode = NodeCount - 1;
    if (FirstNode < 0) FirstNode = 0;
    // Near the end the window is cut short: start 950 with 100 visible of 1000 records gives 50.
    const int count = FirstNode + VisibleNodes < NodeCount ? VisibleNodes : NodeCount - FirstNode;
    return {FirstNode, count};
}

TViewWindow TGraphView::ShowNewest(int NodeCount) {
    if (NodeCount < 1) return {};
    if (NodeCount > VisibleNodes) {
        FirstNode = NodeCount - VisibleNodes;
        return {FirstNode, VisibleNodes};
    }
    FirstNode = 0;
    return {0, NodeCount};
}

// A position out of range is refused, not clamped. False means the view did not move.
bool TGraphView::ScrollTo(int Position, int NodeCount) {
    if (Position >= NodeCount || Position < 0 || Position == FirstNode) return false;
    FirstNode = Position;
    return true;
}

int TGraphView::PixelsToNodes(int From, int To) const {
    // The distance is shifted without its sign, so moves to the left and right round alike: 3
    // pixels at zoom -2 are 0 records either way, where shifting -3 would give -1.
    const int nodes = Shifted(std::abs(To - From), TimeZoom);
    return To < From ? -nodes : nodes;
}

// A pixel left of the plot counts as its first column, and one beyond the data gives the last
// record. The result is -1 just when there are no records.
int TGraphView::IndexAt(int X, int PlotLeft, int NodeCount) const {
    if (NodeCount <= 0) return -1;
    const int offset = Shifted(std::max(X - PlotLeft, 0), TimeZoom);
    return std::clamp(FirstNode + offset, 0, NodeCount - 1);
}

bool TGraphView::ZoomTime(bool In, TLaserGraph& Graph, int NodeCount) {
    // Zooming in lowers the shift by one, which halves the records per pixel. At a limit the zoom
    // stays as it is, and the operator's choice is not recorded either.
    const int zoom = std::clamp(TimeZoom + (In ? -1 : 1), kMinTimeZoom, kMaxTimeZoom);
    if (zoom == TimeZoom) return false;
    TimeZoom = zoom;
    UserTimeZoom = true; // kept from now on, live too
    VisibleNodes = Graph.SetTimeShift(TimeZoom);
    ClampFirst(NodeCount); // zooming out never leaves the start out of reach
    return true;
}

void TGraphView::Pan(int Records, int NodeCount) {
    FirstNode += Records;
    ClampFirst(NodeCount);
}

TViewAction TGraphView::MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers, int X, int Y,
                                  const TLaserGraph& Graph, int NodeCount) {
    // Strips count from 1 here and 0 means outside them; the graph's per-strip methods and arrays
    // count from 0.
    const int strip = Graph.StripAt(X, Y);
    if (Button == Qt::RightButton) {
        RightDownX = X;
        RightDownY = Y;
        RightMoved = false;
        // Outside the strips there is nothing to select: the click is for the menu.
        if (strip == 0 || NodeCount <= 0) return TViewAction::Menu;
        // Both ends start on the clicked record. MouseMove then moves SelectLast, and MouseUp
        // clears the selection if the mouse hardly moved.
        Selecting = true;
        SelectFirst = SelectLast = IndexAt(X, Graph.GetPlotLeft(), NodeCount);
        return TViewAction::Selection;
    }
    if (Button == Qt::LeftButton && (Modifiers & Qt::ShiftModifier)) {
        Dragging = false;
        if (strip == 0 || NodeCount <= 0) return TViewAction::None;
        ReferenceIndex = RecordAt(X, strip, Graph, NodeCount);
        HoverIndex = ReferenceIndex;
        return TViewAction::Reference;
    }
    // Other presses start a drag, which stays bound to the strip it began in.
    DragChannel = strip;
    Dragging = DragChannel > 0;
    if (Dragging) DragLastX = X;
    return TViewAction::None;
}

TViewAction TGraphView::MouseMove(int X, int Y, const TLaserGraph& Graph, int NodeCount) {
    const int strip = Graph.StripAt(X, Y);
    // Leaving the strips ends a drag and the hover, but not a selection: Selecting stays set, so
    // it goes on when the mouse comes back.
    if (strip == 0) {
        Dragging = false;
        DragChannel = 0;
        HoverIndex = -1;
        return TViewAction::None;
    }
    if (Selecting) {
        // Once set, RightMoved stays set until the next right press, so returning to the starting
        // point does not turn a selection back into a click.
        if (std::abs(X - RightDownX) > kClickSlop || std::abs(Y - RightDownY) > kClickSlop) RightMoved = true;
        if (NodeCount <= 0 || !RightMoved) return TViewAction::None;
        SelectLast = IndexAt(X, Graph.GetPlotLeft(), NodeCount);
        return TViewAction::Selection;
    }
    if (!Dragging) {
        HoverIndex = RecordAt(X, strip, Graph, NodeCount);
        return HoverIndex < 0 ? TViewAction::None : TViewAction::Hover;
    }
    if (strip != DragChannel) {
        Dragging = false;
        DragChannel = 0;
        return TViewAction::None;
    }
    TViewAction action = TViewAction::None;
    if (NodeCount > 0) {
        // Moving 10 pixels to the right at zoom 3 takes the start back by 80 records.
        FirstNode -= PixelsToNodes(DragLastX, X); // the records follow the mouse
        ClampFirst(NodeCount);
        action = TViewAction::Redraw;
    }
    DragLastX = X;
    return action;
}

// Finds the record meant by a pixel in a strip that may show a single laser, where the record
// right under the pixel can belong to another one.
int TGraphView::RecordAt(int X, int Strip, const TLaserGraph& Graph, int NodeCount) const {
    const int index = IndexAt(X, Graph.GetPlotLeft(), NodeCount);
    const int laser = Graph.LaserOfStrip(Strip - 1);
    const TRecordSummaries* summaries = Graph.Summaries;
    if (index < 0 || laser == kEveryLaser || !summaries || !summaries->Records()) return index;
    // The column's first reading of the laser, as the strip draws it; in a column of one record
    // or of none of the laser's, the laser's nearest reading.
    const int column = TimeZoom > 0 ? 1 << TimeZoom : 1;
    // Bounds the search both ways, so a laser without readings nearby does not cause a walk
    // through the whole list.
    const int reach = std::max(column, 2 * kMaxLasers);
    const int ahead = summaries->FirstDrawn(index, std::min(index + reach, NodeCount), true, laser);
    // When a column covers several records, a reading found inside it wins even if an earlier one
    // lies closer to index.
    if (column > 1 && ahead >= 0 && ahead < index + column) return ahead;
    const TLaserNode* records = summaries->Records();
    int behind = -1;
    for (int i = index - 1; i >= std::max(index - reach, 0) && behind < 0; --i)
        if (ReadingLaser(records[i]) == laser) behind = i;
    // With no reading of the laser on either side, the plain index is returned, so the result may
    // be another laser's record.
    if (ahead < 0) return behind >= 0 ? behind : index;
    if (behind < 0) return ahead;
    // For index 100, a reading at 98 beats one at 105; on a tie the later one is taken.
    return ahead - index <= index - behind ? ahead : behind;
}

TViewAction TGraphView::MouseUp(Qt::MouseButton Button) {
    if (Button == Qt::RightButton && Selecting) {
        Selecting = false;
        if (!RightMoved) { // a click: the menu, and the selection is cleared
            SelectFirst = SelectLast = -1;
            return TViewAction::Menu;
        }
        return TViewAction::Selection;
    }
    // Reached by other releases too, including a right one with no selection under way.
    Dragging = false;
    DragChannel = 0;
    return TViewAction::None;
}

TViewAction TGraphView::Wheel(int AngleDelta, int X, int Y, TLaserGraph& Graph) {
    if (AngleDelta == 0) return TViewAction::None;
    if ((WheelAngle < 0) != (AngleDelta < 0)) WheelAngle = 0; // a turn back starts afresh
    WheelAngle += AngleDelta;
    // Devices may report parts of a notch. The division drops the fraction and the next line keeps
    // it, so two half notches in the same direction zoom once.
    const int notches = WheelAngle / kWheelNotch;
    WheelAngle -= notches * kWheelNotch;
    if (notches == 0) return TViewAction::None;
    // Full notches are already used up at this point, so turning the wheel outside the strips does
    // not save up zoom steps for later.
    const int strip = Graph.StripAt(X, Y);
    if (strip <= 0) return TViewAction::None;
    for (int i = 0; i < std::abs(notches); ++i) {
        if (notches < 0)
            Graph.ZoomDistanceIn(strip - 1); // turned towards the operator
        else
            Graph.ZoomDistanceOut(strip - 1);
    }
    return TViewAction::Redraw;
}

// Has to list the same keys as the switch in Key: one missing here is reported as unhandled
// although Key would act on it.
bool TGraphView::HandlesKey(int Key) {
    switch (Key) {
    case Qt::Key_Space:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus:
    case Qt::Key_F:
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}

// Scrolling and time zoom are carried out here, while pause, fit and unfit are just reported and
// change nothing in the view.
TViewAction TGraphView::Key(int Key, Qt::KeyboardModifiers, TLaserGraph& Graph, int NodeCount) {
    switch (Key) {
    case Qt::Key_Space:
        return TViewAction::TogglePause;
    case Qt::Key_Left:
        Pan(-SingleStep(), NodeCount);
        return TViewAction::Redraw;
    case Qt::Key_Right:
        Pan(SingleStep(), NodeCount);
        return TViewAction::Redraw;
    case Qt::Key_PageUp:
        Pan(-PageStep(), NodeCount);
        return TViewAction::Redraw;
    case Qt::Key_PageDown:
        Pan(PageStep(), NodeCount);
        return TViewAction::Redraw;
    case Qt::Key_Home:
        FirstNode = 0;
        return TViewAction::Redraw;
    case Qt::Key_End:
        // Negative when fewer records are held than fit in the view; ClampFirst then makes it 0.
        FirstNode = NodeCount - VisibleNodes;
        ClampFirst(NodeCount);
        return TViewAction::Redraw;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        return ZoomTime(true, Graph, NodeCount) ? TViewAction::TimeZoomed : TViewAction::None;
    case Qt::Key_Minus:
        return ZoomTime(false, Graph, NodeCount) ? TViewAction::TimeZoomed : TViewAction::None;
    case Qt::Key_F:
        return TViewAction::FitToggled;
    case Qt::Key_Escape:
        return TViewAction::Unfit;
    default:
        return TViewAction::None;
    }
}

TViewWindow TGraphView::StatisticsWindow(int NodeCount) {
    if (SelectFirst >= 0 && SelectLast >= 0 && NodeCount > 0) {
        // Both ends belong to the selection: one dragged from 300 back to 100 gives first 100 and
        // count 201.
        const int first = std::clamp(std::min(SelectFirst, SelectLast), 0, NodeCount - 1);
        const int last = std::clamp(std::max(SelectFirst, SelectLast), 0, NodeCount - 1);
        return {first, last - first + 1};
    }
    return Window(NodeCount);
}

bool TGraphView::Fit(TLaserGraph& Graph, int Strip, const TLaserNode* Records, int Count) {
    TDistanceRange range;
    // The strip number is checked first, since it indexes arrays of four. Without a reading the
    // strip keeps its range and its fitted state.
    if (Strip < 0 || Strip >= 4 || !FitDistanceRange(Records, Count, range, Graph.LaserOfStrip(Strip))) return false;
    // Saved on the first fit alone; a repeated fit would otherwise store a fitted scale as the one
    // to go back to.
    if (!FittedStrip[Strip]) ScaleBeforeFit[Strip] = Graph.DistanceScale[Strip];
    FittedStrip[Strip] = true;
    LiveRange[Strip].Reset(); // a live fit goes on from the readings, not an older range
    Graph.SetDistanceRange(Strip, range.Lower, range.Upper);
    return true;
}

void TGraphView::Unfit(TLaserGraph& Graph, int Strip, const TLaserNode* Records, int Count) {
    if (Strip < 0 || Strip >= 4) return;
    LiveRange[Strip].Reset();
    TDistanceRange range;
    // Rescales from 0 to the farthest readings, whether or not the strip was fitted. The saved
    // scale serves when there are no readings to go by.
    if (RangeFromZero(Records, Count, range, Graph.LaserOfStrip(Strip))) {
        Graph.SetDistanceRange(Strip, range.Lower, range.Upper);
    } else if (FittedStrip[Strip]) {
        Graph.DistanceLower[Strip] = 0;
        Graph.DistanceScale[Strip] = ScaleBeforeFit[Strip];
    }
    FittedStrip[Strip] = false;
}

bool TGraphView::FitStrips(TLaserGraph& Graph, const TLaserNode* Records, int Count) {
    bool any = false;
    // Fit stands to the left of the || so that it still runs for the later strips once one has
    // succeeded.
    for (int strip = 0; strip < Graph.StripCount; ++strip)
        any = Fit(Graph, strip, Records, Count) || any;
    return any;
}

void TGraphView::UnfitStrips(TLaserGraph& Graph, const TLaserNode* Records, int Count) {
    // Covers all four strips, not just those shown, so a hidden one does not stay marked as
    // fitted.
    for (int strip = 0; strip < 4; ++strip)
        Unfit(Graph, strip, Records, Count);
}

void TGraphView::StripsChanged(TLaserGraph& Graph, const TLaserNode* Records, int Count) {
    // The first strip decides for the others. It is also handled first, so strips that copy its
    // scale get the newly fitted one.
    const bool fitted = Fitted(0);
    for (int strip = 0; strip < 4; ++strip) {
        LiveRange[strip].Reset(); // another laser's range is no start for this one
        if (fitted && strip < Graph.StripCount) {
            Fit(Graph, strip, Records, Count);
        } else if (strip > 0) { // a new strip starts at the first one's scale
            Graph.DistanceScale[strip] = Graph.DistanceScale[0];
            Graph.DistanceLower[strip] = Graph.DistanceLower[0];
        }
    }
}

bool TGraphView::FitLive(TLaserGraph& Graph, const TLaserNode* Records, int Count, int64_t EndNumber) {
    bool any = false;
    for (int strip = 0; strip < Graph.StripCount; ++strip) {
        TDistanceRange wanted;
        // A strip without readings is skipped and keeps the range it shows.
        if (!FitDistanceRange(Records, Count, wanted, Graph.LaserOfStrip(strip))) continue;
        ShowLiveFit(Graph, strip, wanted, EndNumber, Count);
        any = true;
    }
    return any;
}

// Works like the overload above, but takes the readings from the summaries, for Count records
// starting at First.
bool TGraphView::FitLive(TLaserGraph& Graph, const TRecordSummaries& Summaries, int First, int Count,
                         int64_t EndNumber) {
    bool any = false;
    for (int strip = 0; strip < Graph.StripCount; ++strip) {
        TDistanceRange wanted;
        if (!FitDistanceRange(Summaries, First, Count, wanted, Graph.LaserOfStrip(strip))) continue;
        ShowLiveFit(Graph, strip, wanted, EndNumber, Count);
        any = true;
    }
    return any;
}

void TGraphView::ShowLiveFit(TLaserGraph& Graph, int Strip, const TDistanceRange& Wanted, int64_t EndNumber,
                             int Count) {
    if (!FittedStrip[Strip]) {
        ScaleBeforeFit[Strip] = Graph.DistanceScale[Strip];
        // After the reset, Update takes the wanted range as it is instead of growing the old one.
        LiveRange[Strip].Reset(); // a fit from now on, not from an earlier live run
    }
    FittedStrip[Strip] = true;
    // Count also serves as the hold. If 0 to 1000 is shown and 200 to 600 is wanted from record
    // 50000 on, with a Count of 3000, the range narrows at the first update numbered 53000 or
    // more.
    LiveRange[Strip].Update(Wanted, EndNumber, Count);
    Graph.SetDistanceRange(Strip, LiveRange[Strip].Shown().Lower, LiveRange[Strip].Shown().Upper);
}

QString TGraphView::StatisticsPanelText(const TRecordSummaries& Summaries, const TLaserGraph& Graph, int NodeCount,
                                        int64_t NumberBase, const std::function<int(int First, int Count)>& VehiclesIn) {
    const bool selection = SelectFirst >= 0;
    // Without a selection this is the visible window, and the call may correct FirstNode.
    const TViewWindow window = StatisticsWindow(NodeCount);
    TRecordStatistics all = Summaries.Statistics(window.First, window.Count);
    // When a vehicle counter is given, its count replaces the one from the summaries.
    if (VehiclesIn) all.Vehicles = VehiclesIn(window.First, window.Count);
    if (Graph.LaserOfStrip(0) == kEveryLaser) return StatisticsText(all, NumberBase + window.First, selection);
    // The beams' distances mixed mean nothing: each laser's own.
    QString text = StatisticsHeader(all, NumberBase + window.First, selection);
    // The header covers the whole window; each strip then adds a block computed from its own
    // laser's records in that same window.
    for (int strip = 0; strip < Graph.StripCount; ++strip) {
        const int laser = Graph.LaserOfStrip(strip);
        text += "\n" + LaserStatisticsText(laser, Summaries.Statistics(window.First, window.Count, laser));
    }
    return text;
}
