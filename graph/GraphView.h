#pragma once
// Which records the time view shows and how the operator moves through them: the time zoom, the
// first record shown, dragging, the scroll bar's range, the wheel, keys, hovering, the reference
// point and fitting the distance range. No widgets: the main window forwards its events here and
// redraws when an answer says so.

#include "decode/LaserNode.h"
#include "graph/DistanceFit.h"
#include "graph/RecordSummaries.h"

#include <functional>
#include <QString>
#include <Qt>

class TLaserGraph;

// Where the records shown come from.
enum class TViewState { Live, Paused, File };
TViewState ViewStateOf(bool DisplayOn, bool ShowingFile);
QString ViewStateText(TViewState State);

// The records a redraw shows.
struct TViewWindow {
    int First = 0;
    int Count = 0;
};

// What the window has to do after an event.
enum class TViewAction {
    None,
    Redraw,         // the view moved or was rescaled
    Hover,          // show the readout of HoverIndex
    TogglePause,    // Space
    TimeZoomed,     // the time zoom changed (redraw, buttons, status)
    FitToggled,     // fit or unfit (the window fits with the records in view)
    Unfit,          // Escape: back to the range that starts at 0
    Menu,           // right click without moving, anywhere on the graph: the pop-up menu
    Reference,      // Shift+click set the reference point
    Selection,      // the right-button selection changed
};

class TGraphView {
public:
    static constexpr int kMinTimeZoom = -6;
    static constexpr int kMaxTimeZoom = 10;
    static constexpr int kWheelNotch = 120; // angle delta of one wheel notch
    static constexpr int kClickSlop = 3;    // pixels a click may move and still be a click

    int TimeZoom = 0;     // 2^TimeZoom records per pixel column (negative: pixels per record)
    int FirstNode = 0;    // index of the first record shown
    int VisibleNodes = 0; // records that fit across the strip at this zoom
    bool Dragging = false;
    int DragLastX = 0;
    int DragChannel = 0; // strip (from 1) in which the drag runs
    int HoverIndex = -1; // record under the mouse, -1 for none
    int ReferenceIndex = -1; // Shift+click reference point, -1 for none
    int WheelAngle = 0;  // wheel turn not acted on yet, in eighths of a degree
    bool Selecting = false; // a right-button drag selects records for the statistics
    int SelectFirst = -1, SelectLast = -1; // selected records, -1 for none
    int RightDownX = 0, RightDownY = 0; // where the right button went down: the menu opens there
    bool RightMoved = false; // the right button moved far enough to be a drag, not a click
    // The operator chose the time zoom: the live view no longer picks it from the record rate.
    bool UserTimeZoom = false;
    // The live fit of each strip: the range shown while live and auto-fit is on.
    TLiveFit LiveRange[4];

    // Seconds of live data the default time zoom shows at least.
    static constexpr double kDefaultSeconds = 5.0;
    // Seconds of live data the live fit looks at, at least the records in view.
    static constexpr double kLiveFitSeconds = 20.0;

    // The scroll bar: enabled only while paused with more records than fit; its maximum lets the
    // last record come to seven eighths of the strip. The page step is one screen.
    bool ScrollEnabled(bool Live, int NodeCount) const { return !Live && VisibleNodes < NodeCount; }
    int ScrollMaximum(int NodeCount) const;
    int PageStep() const { return VisibleNodes > 0 ? VisibleNodes : 1; }
    int SingleStep() const { return VisibleNodes >= 10 ? VisibleNodes / 10 : 1; }

    // The buffer dropped its Count oldest records: the indexes held follow the records.
    void Dropped(int Count);
    // Until the operator zooms, the time zoom that shows at least kDefaultSeconds of records at
    // RecordsPerSecond (the fewest records per column that do); true when the zoom changed.
    bool DefaultTimeZoom(double RecordsPerSecond, TLaserGraph& Graph, int NodeCount);
    // Records the live fit looks at, at RecordsPerSecond.
    int LiveFitRecords(double RecordsPerSecond) const;

    // Keeps FirstNode where the scroll bar can reach it: 0 when everything fits.
    void ClampFirst(int NodeCount);
    // The records to draw now; FirstNode is pulled below NodeCount.
    TViewWindow Window(int NodeCount);
    // The live view ends at the newest record.
    TViewWindow ShowNewest(int NodeCount);
    // Scroll bar position from the operator; true when the view moved.
    bool ScrollTo(int Position, int NodeCount);

    // Records covered by a horizontal mouse movement from From to To (negative to the left).
    int PixelsToNodes(int From, int To) const;
    // Record under x of the target, or -1 when there are no records; beyond the last record the
    // last one.
    int IndexAt(int X, int PlotLeft, int NodeCount) const;

    // One step of time zoom: In shows fewer records. Changes the graph's time shift; false at the
    // limit.
    bool ZoomTime(bool In, TLaserGraph& Graph, int NodeCount);
    // Moves the view by Records (negative: back to older records), clamped.
    void Pan(int Records, int NodeCount);

    // Mouse on the graph, in target coordinates.
    TViewAction MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers, int X, int Y,
                          const TLaserGraph& Graph, int NodeCount);
    TViewAction MouseMove(int X, int Y, const TLaserGraph& Graph, int NodeCount);
    // The record a strip shows at x of the target: the index under x, or in a strip of one laser
    // that laser's reading drawn in the column (the nearest one when the column holds none); -1
    // when there are no records. Reads the graph's summaries when they cover the buffer.
    int RecordAt(int X, int Strip, const TLaserGraph& Graph, int NodeCount) const;
    TViewAction MouseUp(Qt::MouseButton Button);
    // One wheel event over the window at X, Y of the target; a distance zoom step per notch on the
    // strip under the mouse.
    TViewAction Wheel(int AngleDelta, int X, int Y, TLaserGraph& Graph);
    // Whether Key is one of the graph's keys (Key acts on it).
    static bool HandlesKey(int Key);
    // A key; Qt key codes.
    TViewAction Key(int Key, Qt::KeyboardModifiers Modifiers, TLaserGraph& Graph, int NodeCount);

    // The selection when there is one, else the records in view.
    TViewWindow StatisticsWindow(int NodeCount);

    // Fit: strip Strip shows the range of the readings given (of its laser when it shows one);
    // false when there is none. Unfit returns to the range from 0 up to a little beyond the
    // farthest reading given (with no reading, the scale it had before the fit).
    bool Fit(TLaserGraph& Graph, int Strip, const TLaserNode* Records, int Count);
    void Unfit(TLaserGraph& Graph, int Strip, const TLaserNode* Records, int Count);
    // Fit and Unfit of every strip; FitStrips is true when any strip has a fit.
    bool FitStrips(TLaserGraph& Graph, const TLaserNode* Records, int Count);
    void UnfitStrips(TLaserGraph& Graph, const TLaserNode* Records, int Count);
    // The strips were laid out anew for other lasers: a fit the operator asked for goes on in
    // every strip, from the records given.
    void StripsChanged(TLaserGraph& Graph, const TLaserNode* Records, int Count);
    // The live fit of every strip over the newest records (Count records ending with the record
    // numbered EndNumber), each of its own laser's readings: the range grows at once to show every
    // reading and narrows only after a whole fit window of readings that fill less than half of
    // it. False when no strip has a reading.
    bool FitLive(TLaserGraph& Graph, const TLaserNode* Records, int Count, int64_t EndNumber);
    // The same over the records First to First + Count - 1 of a summarised buffer: the cost does
    // not grow with Count.
    bool FitLive(TLaserGraph& Graph, const TRecordSummaries& Summaries, int First, int Count, int64_t EndNumber);
    bool Fitted(int Strip) const { return Strip >= 0 && Strip < 4 && FittedStrip[Strip]; }

    // The statistics panel: of the selection or the records in view, and with strips of one laser
    // each, of each laser's readings. NumberBase: the number of the record at index 0. VehiclesIn,
    // when given, counts the vehicles found among records First..First + Count - 1 (otherwise
    // the vehicle records among them are counted).
    QString StatisticsPanelText(const TRecordSummaries& Summaries, const TLaserGraph& Graph, int NodeCount,
                                int64_t NumberBase, const std::function<int(int First, int Count)>& VehiclesIn = {});

private:
    void ShowLiveFit(TLaserGraph& Graph, int Strip, const TDistanceRange& Wanted, int64_t EndNumber, int Count);

    bool FittedStrip[4] = {false, false, false, false};
    float ScaleBeforeFit[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};
