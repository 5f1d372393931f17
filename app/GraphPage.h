#pragma once
// The graph page's handlers: drawing the records in view, the history scroll bar, the time and
// distance zoom buttons, the mouse, wheel and keys on the graph, the hover readout, fit, the
// statistics panel, the LIVE / PAUSED / FILE badge and the pop-up menu's picture and export
// items. The view's decisions are TGraphView's; this class shows them on the window's controls.

#include "app/AcquisitionCycle.h"
#include "graph/LaserGraph.h"

#include <QPoint>
#include <QString>
#include <Qt>
#include <functional>
#include <memory>

class QWidget;
class TMainControls;
class TUserPrompts;

class TGraphPage {
public:
    // Window: the parent of dialogs; Graph: the window's graph (made later, replaced never);
    // LaserPath: the folder the file dialogs start in.
    TGraphPage(QWidget& Window, TMainControls& Controls, TAcquisitionCycle& Cycle,
               const std::unique_ptr<TLaserGraph>& Graph, TUserPrompts& Prompts, const QString& LaserPath);

    // Connects the graph page's buttons, menu items, scroll bar and the graph's mouse.
    void Connect();

    // Draws Count records from Records on (FirstIndex is the index of Records[0]); fits first
    // when auto-fit is on while live.
    void Plot(const TLaserNode* Records, int FirstIndex, int Count);
    void RedrawView();
    // The graph follows the page's size.
    void Resize();
    void UpdateScrollBar();
    void ShowZoomStatus();

    // Handlers.
    void ScrollBarMoved(int Position);
    void ZoomTime(bool In);
    void ZoomDistance(bool In);
    void MouseDown(Qt::MouseButton Button, int X, int Y);
    void MouseMove(int X, int Y);
    void MouseUp(Qt::MouseButton Button);
    // One wheel event (angle delta in eighths of a degree) at a screen position.
    void Wheel(int AngleDelta, const QPoint& ScreenPos);
    void Key(int Key, Qt::KeyboardModifiers Modifiers);
    // The mouse left the graph, or the record under it is gone: no readout.
    void ClearHover();
    void ToggleFit();
    // Back to the range from 0 that shows the farthest reading in view; the live fit stops.
    void Unfit();
    void SaveImage();
    void ExportVisible();

    // The vehicles of the list that begin among Count records from buffer index First on, for the
    // statistics panel.
    std::function<int(int First, int Count)> VehiclesIn;
    // Handles a key of the graph itself when it returns true (Home and End of a browsed
    // recording go to its ends, not to those of the records held).
    std::function<bool(int Key)> KeyElsewhere;
    // Exports the visible range itself when it returns true (a browsed recording is decoded
    // again from its files off the main thread).
    std::function<bool()> ExportVisibleElsewhere;
    // After every redraw of the records in view (a browsed recording follows the view).
    std::function<void()> AfterRedraw;

private:
    void ApplyViewAction(TViewAction Action, const QPoint& At);
    void TimeZoomChanged();
    // The time zoom buttons and status panel after a change of zoom.
    void ShowTimeZoom();
    void ShowReadout();
    void ShowStatistics();
    void ShowRangeStatus(int First, int End);

    QWidget& Window;
    TMainControls& Controls;
    TAcquisitionCycle& Cycle;
    const std::unique_ptr<TLaserGraph>& Graph;
    TUserPrompts& Prompts;
    const QString& LaserPath;
    bool ScrollSync = false; // the scroll bar's moves are the operator's, not the page's own
};
