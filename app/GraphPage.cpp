/*
 * Turns new records and the operator's input into a drawn graph and matching controls. Most
 * handlers pass the input to Cycle.View, which changes its own state and answers with a bool or an
 * action; the page then redraws and brings buttons, scroll bar and labels in line with it.
 * RedrawView cuts the window of records out of the buffer and hands it to Plot, which refreshes
 * the summaries before the strips, the live fit and the statistics read them. ScrollSync is shared
 * by the methods that set the scroll bar, so that the page's own moves are not taken for the
 * operator's.
 */
#include "app/GraphPage.h"

#include "app/ImageView.h"
#include "app/MainControls.h"
#include "app/StatusPanels.h"
#include "common/UserPrompts.h"
#include "files/export/TextExport.h"
#include "graph/ViewReadout.h"

#include <QAction>
#include <QFrame>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>
#include <algorithm>

// The members are references, so what is passed in must outlive the page. Graph refers to the
// owning pointer itself: a graph made after this constructor is still seen here. LaserPath is read
// anew for each dialog, so a later change of folder counts.
TGraphPage::TGraphPage(QWidget& Window, TMainControls& Controls, TAcquisitionCycle& Cycle,
                       const std::unique_ptr<TLaserGraph>& Graph, TUserPrompts& Prompts, const QString& LaserPath)
    : Window(Window), Controls(Controls), Cycle(Cycle), Graph(Graph), Prompts(Prompts), LaserPath(LaserPath) {}

// Call once, after the controls are built. A second call would connect every signal twice, and one
// click on the fit button would then fit and unfit again.
void TGraphPage::Connect() {
    TMainControls& c = Controls;
    auto clicked = [this](QAbstractButton* Button, auto Handler) {
        QObject::connect(Button, &QAbstractButton::clicked, &Window, Handler);
    };
    // clicked comes from a click, not from setChecked, so the places below that set btnFit's state
    // do not run ToggleFit again.
    clicked(c.btnFit, [this] { ToggleFit(); });
    clicked(c.ButtonTimeZoomUp, [this] { ZoomTime(true); });
    clicked(c.ButtonTimeZoomDown, [this] { ZoomTime(false); });
    clicked(c.btnZoomUpDis1, [this] { ZoomDistance(true); });
    clicked(c.btnZoomDownDis1, [this] { ZoomDistance(false); });
    QObject::connect(c.mniSaveImage, &QAction::triggered, &Window, [this] { SaveImage(); });
    QObject::connect(c.mniExportVisible, &QAction::triggered, &Window, [this] { ExportVisible(); });
    QObject::connect(c.mniStatistics, &QAction::toggled, &Window, [this] { ShowStatistics(); });
    QObject::connect(c.mniEnvelope, &QAction::toggled, &Window, [this](bool On) {
        Graph->Envelope = On;
        RedrawView();
    });
    // valueChanged also fires when code sets the value; ScrollBarMoved tells the two apart by
    // ScrollSync.
    QObject::connect(c.scrlbrHisLog, &QScrollBar::valueChanged, &Window, [this](int v) { ScrollBarMoved(v); });
    c.Image2->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { MouseDown(b, x, y); };
    c.Image2->OnMouseMove = [this](int x, int y) { MouseMove(x, y); };
    c.Image2->OnMouseUp = [this](Qt::MouseButton b, int, int) { MouseUp(b); };
    c.Image2->OnMouseLeave = [this] { ClearHover(); };
}

// Drawing

void TGraphPage::Plot(const TLaserNode* Records, int FirstIndex, int Count) {
    TGraphView& view = Cycle.View;
    // While live the records move on under a still mouse: its readout would name a record no
    // longer there.
    if (Cycle.DisplayOn && view.HoverIndex >= 0) ClearHover();
    // Must come first: LasersSeen, FitLive and the graph itself read these summaries.
    Cycle.Summaries.Update(Cycle.Nodes.Nodes(), Cycle.NodeCount, Cycle.Nodes.Dropped());
    // A strip per laser seen: a multi-beam unit's beams are never drawn into one comb.
    if (Graph->ShowLasers(StripLasersOf(Cycle.Summaries.LasersSeen()))) view.StripsChanged(*Graph, Records, Count);
    const double recordsPerSecond = static_cast<double>(Cycle.NodeRate) * 1000.0; // the rate is in K/s
    if (Cycle.DisplayOn && view.DefaultTimeZoom(recordsPerSecond, *Graph, Cycle.NodeCount)) {
        ShowTimeZoom();
        const TViewWindow window = view.ShowNewest(Cycle.NodeCount); // the newest records at the new zoom
        // The caller cut its range for the old zoom. All three values are replaced together,
        // because Records must keep pointing at buffer index FirstIndex.
        Records = Cycle.Nodes.Nodes() + window.First;
        FirstIndex = window.First;
        Count = window.Count;
    }
    if (Cycle.DisplayOn && Controls.mniAutoFit->isChecked()) {
        // The live fit looks further back than the view, so that a vehicle entering finds its
        // height already in range most of the time.
        const int end = std::min(FirstIndex + Count, Cycle.NodeCount);
        // With 5000 records held, a view that ends at 5000 and 8000 records to look back over,
        // first is max(-3000, 0) = 0 and the fit covers all 5000.
        const int first = std::max(end - view.LiveFitRecords(recordsPerSecond), 0);
        // Only a true result touches the button; a false one leaves it as it was.
        if (view.FitLive(*Graph, Cycle.Summaries, first, end - first, Cycle.Nodes.NumberOf(end - 1)))
            Controls.btnFit->setChecked(true);
    }
    // The lambda captures nothing: the times reach it through the pointer given beside it. The
    // graph keeps that pointer after this call, so Cycle.Times must stay where it is.
    Graph->Clock = {[](const void* Times, int Index) { return static_cast<const TNodeTimes*>(Times)->TimeOf(Index); },
                    &Cycle.Times};
    Graph->NumberBase = Cycle.Nodes.Dropped();
    Graph->Summaries = &Cycle.Summaries;
    // A reference past the records held is given to the graph as -1, none: with 300 records, 299
    // stays and 300 becomes -1. The view's own index is left alone.
    Graph->ReferenceIndex = view.ReferenceIndex < Cycle.NodeCount ? view.ReferenceIndex : -1;
    Graph->SelectFirst = view.SelectFirst;
    Graph->SelectLast = view.SelectLast;
    Graph->Plot(Records, FirstIndex, Count);
    // update() only schedules a paint, so several plots in one turn of the event loop cost one
    // repaint.
    Controls.Image2->update();
    ShowStatistics();
}

// Without records the old picture, the range status and the hook are all left alone. AfterRedraw
// runs last, when picture and status are done; a hook that calls RedrawView unconditionally would
// never end.
void TGraphPage::RedrawView() {
    if (Cycle.NodeCount < 1) return;
    const TViewWindow window = Cycle.View.Window(Cycle.NodeCount);
    Plot(Cycle.Nodes.Nodes() + window.First, window.First, window.Count);
    ShowRangeStatus(window.First, window.First + window.Count);
    if (AfterRedraw) AfterRedraw();
}

namespace {
constexpr int kMessageLeft = 19, kMessageWidest = 470, kMessageNarrowest = 150, kGap = 6;
constexpr int kReadoutNarrowest = 200;
} // namespace

void TGraphPage::Resize() {
    // The message line, the badge and the readout side by side: the badge keeps its width; the
    // distance line gives up room first, down to its narrowest (then its letters shrink), then the
    // readout.
    const int panelWidth = Controls.pnlDisplayMessage->width();
    QLabel* badge = Controls.LabelViewState;
    // With a badge 190 wide, a panel of 1200 leaves 773, held to 470; a panel of 800 gives 373; a
    // panel of 500 leaves 73, raised to 150.
    const int messageWidth = std::clamp(panelWidth - kMessageLeft - badge->width() - kReadoutNarrowest - 3 * kGap,
                                        kMessageNarrowest, kMessageWidest);
    QLabel* message = Controls.LabelGraphData;
    message->setGeometry(kMessageLeft, message->y(), messageWidth, message->height());
    // Only after setGeometry, since the font is fitted to the label's new width.
    Controls.FitMessageFont();
    badge->move(kMessageLeft + messageWidth + kGap, badge->y());
    QLabel* readout = Controls.LabelReadout;
    const int readoutLeft = badge->x() + badge->width() + kGap;
    // At a panel of 500 and a badge of 190 the readout starts at 371 and gets 123; on a still
    // narrower panel the width stops at 0 instead of turning negative.
    readout->setGeometry(readoutLeft, readout->y(), std::max(panelWidth - readoutLeft - kGap, 0), readout->height());
    TImageView* image = Controls.Image2;
    image->setGeometry(0, 0, Controls.pnlGragh->width(), Controls.pnlGragh->height());
    // A new QImage holds undefined pixels, hence the fill. An unchanged size keeps the picture
    // already drawn.
    if (image->Picture.size() != image->size()) {
        image->Picture = QImage(image->size(), QImage::Format_RGB32);
        image->Picture.fill(ToRgb(clBtnFace));
    }
    // Before the graph is made, only the labels and the blank picture are set up.
    if (!Graph) return;
    Graph->Layout(gvTime, Graph->StripCount, image->width(), image->height()); // as many strips as lasers
    // The number of records that fit follows from the layout just made, and the view needs it
    // before RedrawView asks for its window.
    Cycle.View.VisibleNodes = Graph->GetVisibleNodes();
    RedrawView();
    // RedrawView returns early when there are no records; the freshly filled picture still has to
    // be painted.
    image->update();
}

// Three cases: live, the bar is off and at 0; a history longer than the view, it is on; everything
// fits, it is off again. ScrollSync is down throughout because setValue, and a setMaximum that
// cuts the value, emit valueChanged. It ends true whatever it was, so the first call is also what
// opens the bar to the operator.
void TGraphPage::UpdateScrollBar() {
    TGraphView& view = Cycle.View;
    QScrollBar* bar = Controls.scrlbrHisLog;
    ScrollSync = false;
    if (Cycle.DisplayOn) {
        bar->setEnabled(false);
        bar->setValue(0);
    } else if (view.ScrollEnabled(false, Cycle.NodeCount)) {
        bar->setEnabled(true);
        // The maximum goes before the value, because a scroll bar limits its value to the range:
        // with an old maximum of 100, a FirstNode of 500 would end up at 100.
        bar->setMaximum(view.ScrollMaximum(Cycle.NodeCount));
        bar->setPageStep(view.PageStep());
        bar->setSingleStep(view.SingleStep());
        view.ClampFirst(Cycle.NodeCount);
        bar->setValue(view.FirstNode);
    } else {
        bar->setEnabled(false);
        bar->setMaximum(view.VisibleNodes);
        bar->setValue(0);
        view.ClampFirst(Cycle.NodeCount); // everything fits: from the first record on
    }
    ScrollSync = true;
}

void TGraphPage::ShowZoomStatus() {
    Controls.statMain->SetText(1, QString::asprintf("%d,%d", Cycle.View.TimeZoom, 0));
}

// End is one past the last record: for First 100 and End 300 the clock time is that of index 299.
// At least one record is needed.
void TGraphPage::ShowRangeStatus(int First, int End) {
    Controls.statMain->SetText(2, RangeStatusText(Cycle.Nodes.NumberOf(First), Cycle.Nodes.NumberOf(End),
                                                  Cycle.Times.TimeOf(End - 1)));
}

// Navigation: the view class decides, the page draws and updates its controls.

void TGraphPage::ScrollBarMoved(int Position) {
    // Without this test the page's own setValue would come back as a scroll and start a second
    // redraw.
    if (!ScrollSync) return;
    if (Cycle.View.ScrollTo(Position, Cycle.NodeCount)) RedrawView();
}

void TGraphPage::ZoomTime(bool In) {
    if (Cycle.View.ZoomTime(In, *Graph, Cycle.NodeCount)) TimeZoomChanged();
}

// The scroll bar goes first: updating it clamps FirstNode to the new zoom, and the redraw starts
// from there.
void TGraphPage::TimeZoomChanged() {
    UpdateScrollBar();
    RedrawView();
    ShowTimeZoom();
}

// A smaller TimeZoom is a closer view, so zooming in is barred at the minimum and zooming out at
// the maximum.
void TGraphPage::ShowTimeZoom() {
    Controls.ButtonTimeZoomUp->setEnabled(Cycle.View.TimeZoom > TGraphView::kMinTimeZoom);
    Controls.ButtonTimeZoomDown->setEnabled(Cycle.View.TimeZoom < TGraphView::kMaxTimeZoom);
    ShowZoomStatus();
}

// All strips take the same step, and the graph is asked directly, not the view.
void TGraphPage::ZoomDistance(bool In) {
    for (int strip = 0; strip < Graph->StripCount; ++strip) {
        if (In)
            Graph->ZoomDistanceIn(strip);
        else
            Graph->ZoomDistanceOut(strip);
    }
    RedrawView();
}

void TGraphPage::MouseDown(Qt::MouseButton Button, int X, int Y) {
    // The image's callback carries no modifier keys, so their state is read while the press is
    // handled.
    ApplyViewAction(Cycle.View.MouseDown(Button, QGuiApplication::keyboardModifiers(), X, Y, *Graph,
                                         Cycle.NodeCount),
                    QPoint(X, Y));
}

void TGraphPage::MouseMove(int X, int Y) {
    ApplyViewAction(Cycle.View.MouseMove(X, Y, *Graph, Cycle.NodeCount), QPoint(X, Y));
    // ReadoutShown keeps the label from being set again on each move outside the strips.
    if (Cycle.View.HoverIndex < 0 && Controls.ReadoutShown) Controls.ShowReadout(QString()); // off the strips
}

// The empty text does more than clear the label: it brings back the last notice.
void TGraphPage::ClearHover() {
    Cycle.View.HoverIndex = -1;
    Controls.ShowReadout(QString());
}

void TGraphPage::MouseUp(Qt::MouseButton Button) {
    // The menu opens where the right button went down, even if the mouse has moved since.
    ApplyViewAction(Cycle.View.MouseUp(Button), QPoint(Cycle.View.RightDownX, Cycle.View.RightDownY));
}

void TGraphPage::Wheel(int AngleDelta, const QPoint& ScreenPos) {
    // The view works in image coordinates, while the wheel reports a place on the screen; the
    // point may lie outside the image.
    const QPoint p = Controls.Image2->mapFromGlobal(ScreenPos);
    ApplyViewAction(Cycle.View.Wheel(AngleDelta, p.x(), p.y(), *Graph), p);
}

void TGraphPage::Key(int Key, Qt::KeyboardModifiers Modifiers) {
    // The hook is asked first, and true keeps the key from the view.
    if (KeyElsewhere && KeyElsewhere(Key)) return;
    ApplyViewAction(Cycle.View.Key(Key, Modifiers, *Graph, Cycle.NodeCount), QPoint());
}

// The view has already changed its state when the action arrives; what is left is to show it. At
// is read for Menu only, which is why Key can pass an empty point.
void TGraphPage::ApplyViewAction(TViewAction Action, const QPoint& At) {
    switch (Action) {
    case TViewAction::None:
        return;
    case TViewAction::Redraw:
        // While the bar is disabled, as it is live, it stays at 0 and is not moved along with the
        // view.
        if (Controls.scrlbrHisLog->isEnabled()) {
            ScrollSync = false;
            Controls.scrlbrHisLog->setValue(Cycle.View.FirstNode);
            ScrollSync = true;
        }
        RedrawView();
        return;
    case TViewAction::Hover:
        ShowReadout();
        return;
    case TViewAction::Reference:
        ShowReadout();
        RedrawView(); // the reference mark
        return;
    case TViewAction::TogglePause:
        Controls.btnPauseDisplay->click(); // as the button does, and not while it is disabled
        return;
    case TViewAction::TimeZoomed:
        TimeZoomChanged();
        return;
    case TViewAction::FitToggled:
        ToggleFit();
        return;
    case TViewAction::Unfit:
        Unfit();
        return;
    case TViewAction::Menu:
        Controls.pm1->popup(Controls.Image2->mapToGlobal(At));
        return;
    case TViewAction::Selection:
        RedrawView(); // the selection's marks, and its statistics
        return;
    }
}

// Readouts

void TGraphPage::ShowReadout() {
    const int index = Cycle.View.HoverIndex;
    // The hover index can be left over from a longer buffer; the label then keeps its text.
    if (index < 0 || index >= Cycle.NodeCount) return;
    const int reference = Cycle.View.ReferenceIndex < Cycle.NodeCount ? Cycle.View.ReferenceIndex : -1;
    Controls.ShowReadout(ReadoutText(Cycle.Nodes.Nodes(), index, reference, Cycle.NodeRate,
                                               Cycle.Times.TimeOf(index), Cycle.Times.TimeOf(reference),
                                               Cycle.Nodes.Dropped()));
}

// Strip 0 stands for all of them, as strips are fitted and unfitted together.
void TGraphPage::ToggleFit() {
    if (Cycle.View.Fitted(0)) {
        Unfit();
        return;
    }
    const TViewWindow window = Cycle.View.Window(Cycle.NodeCount);
    // While live, fitting turns the live fit back on: the strip keeps following the road.
    if (Cycle.View.FitStrips(*Graph, Cycle.Nodes.Nodes() + window.First, window.Count) && Cycle.DisplayOn)
        Controls.mniAutoFit->setChecked(true);
    // The click has already flipped the checkable button, so its state is set from the view again;
    // if nothing could be fitted, it comes back up.
    Controls.btnFit->setChecked(Cycle.View.Fitted(0));
    RedrawView();
}

// The live fit must be off before RedrawView, or Plot would fit the strips again at once while
// live.
void TGraphPage::Unfit() {
    const TViewWindow window = Cycle.View.Window(Cycle.NodeCount);
    Cycle.View.UnfitStrips(*Graph, Cycle.Nodes.Nodes() + window.First, window.Count);
    Controls.mniAutoFit->setChecked(false); // the operator wants the range from 0, live too
    Controls.btnFit->setChecked(false);
    RedrawView();
}

void TGraphPage::ShowStatistics() {
    QLabel* panel = Controls.pnlStatistics;
    panel->setVisible(Controls.mniStatistics->isChecked() && Cycle.NodeCount > 0);
    // isVisible is also false while the set-up page covers the graph, so no statistics are worked
    // out for a panel nobody sees.
    if (!panel->isVisible()) return;
    // The menu item can bring us here without a Plot before, so the summaries are brought up to
    // date here as well.
    Cycle.Summaries.Update(Cycle.Nodes.Nodes(), Cycle.NodeCount, Cycle.Nodes.Dropped());
    // "车辆" are the vehicles the list shows, not the vehicle records among the readings.
    panel->setText(Cycle.View.StatisticsPanelText(Cycle.Summaries, *Graph, Cycle.NodeCount, Cycle.Nodes.NumberOf(0), VehiclesIn));
    panel->adjustSize();
    // The width is known only after adjustSize. A graph 1000 wide and a panel of 220 put the panel
    // at x = 750.
    panel->move(Controls.pnlGragh->width() - panel->width() - 30, 24);
    panel->raise();
}

// The pop-up menu's picture and export

void TGraphPage::SaveImage() {
    const QString chosen = Prompts.SaveFileName(&Window, "PNG 图像 (*.png)", QFileInfo(LaserPath).absolutePath());
    if (chosen.isEmpty()) return;
    // A chosen "road" becomes "road.png", while "Road.PNG" stays as it is. Only the image's own
    // picture is saved; the statistics panel is a separate label and is not in it.
    const QString path = chosen.endsWith(".png", Qt::CaseInsensitive) ? chosen : chosen + ".png";
    if (!Controls.Image2->Picture.save(path, "PNG")) Prompts.ShowMessage(&Window, "保存图像失败！\n" + path);
}

void TGraphPage::ExportVisible() {
    // Asked before the record count, so the hook can export even when no records are held here.
    if (ExportVisibleElsewhere && ExportVisibleElsewhere()) return;
    if (Cycle.NodeCount <= 0) {
        Prompts.ShowMessage(&Window, "无数据");
        return;
    }
    const QString chosen =
        Prompts.SaveFileName(&Window, "文本距离文件 (*.txt)", QFileInfo(LaserPath).absolutePath());
    if (chosen.isEmpty()) return;
    const QString path = QString::fromStdString(ExportFileName(chosen.toStdString()));
    // The window and the record pointer are both taken after the dialog has closed, so they belong
    // to the same state of the buffer even if records came in meanwhile.
    const TViewWindow window = Cycle.View.Window(Cycle.NodeCount);
    std::string error;
    if (!ExportDistances(path.toStdString(), Cycle.Nodes.Nodes() + window.First, window.Count, error)) {
        Prompts.ShowMessage(&Window, "导出文件失败！\n" + QString::fromStdString(error));
        return;
    }
    Controls.ShowNotice("已导出 exported " + path);
    Prompts.OpenDocument(path);
}
