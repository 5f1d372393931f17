#pragma once
// The timeline row above the graph while a recording is browsed: the overview strip, the clock
// times of the recording's start and end, the "go to time" box, and the progress of a load with
// its cancel button (no dialog: the window stays the operator's). A timer takes the browser's
// finished work and tells the window.

#include "app/TimelineBrowser.h"

#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TOverviewStrip;

class TTimelinePanel : public QWidget {
public:
    static constexpr int kPollMs = 20;

    explicit TTimelinePanel(TTimelineBrowser& Browser, QWidget* Parent = nullptr);

    // A recording was opened: the row shows it. Closed: the row hides.
    void Opened();
    void Closed();
    // The graph shows other records: the strip's frame and the neighbours follow.
    void ViewShown();
    // The timer's work, also for tests; the timer stops once nothing is loading.
    void Poll();
    // Starts the timer again: the browser may have started loading.
    void Wake();
    // The "go to time" box's text was entered; false with the reason on the panel.
    bool GoTo(const QString& Text);
    void Seek(int64_t Ms);

    // A span arrived in the buffer, or the view jumped within it: the window redraws.
    std::function<void()> OnSpanAdopted;
    std::function<void()> OnViewJumped;
    // A load stopped early: the window warns (never a box).
    std::function<void(const QString&)> OnWarning;
    // The operator cancelled the load waited for: the window shows what the browser kept.
    std::function<void()> OnCancelled;
    // An export of the recording under way: its progress and its cancel button; hidden when done.
    void ShowExport(const QString& Text);
    void HideExport();
    std::function<void()> OnCancelExport;
    // Shows the browser's recording again (its times and overview), after a cancel.
    void Restored();

    TOverviewStrip* Strip;
    QLabel* LabelStart;
    QLabel* LabelEnd;
    QLineEdit* EditGoTo;
    QPushButton* btnGoTo;
    QLabel* LabelProgress;
    QPushButton* btnCancelLoad;
    QLabel* LabelExport;
    QPushButton* btnCancelExport;
    QTimer* tmrPoll;

private:
    void ShowProgress();
    void ShowTimes();

    TTimelineBrowser& Browser;
    bool ProgressShown = false; // the progress label shows progress, not a message
};
