/*
 * Runs the row from which the operator moves through a recording and follows its loading. Requests
 * from the strip, the text box and the graph go to the browser, and a timer calls Poll to collect
 * what the browser has finished and pass it to the window through optional callbacks. Opened
 * starts the timer, Poll stops it once nothing is loading or pending, and Seek and ViewShown start
 * it again through Wake. Progress and messages share one label, and ProgressShown records whether
 * the text there may be cleared when the work ends.
 */
#include "app/TimelinePanel.h"

#include "app/OverviewStrip.h"
#include "decode/LaserNode.h"
#include "files/timeline/GoToTime.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TTimelinePanel::TTimelinePanel(TTimelineBrowser& Browser, QWidget* Parent) : QWidget(Parent), Browser(Browser) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 0);
    column->setSpacing(2);
    Strip = new TOverviewStrip(Browser);
    column->addWidget(Strip);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    LabelStart = new QLabel;
    LabelEnd = new QLabel;
    EditGoTo = new QLineEdit;
    EditGoTo->setPlaceholderText("HH:MM:SS");
    EditGoTo->setFixedWidth(160);
    EditGoTo->setToolTip("转到时间：HH:MM:SS 或 YYYY-MM-DD HH:MM:SS (go to time)");
    btnGoTo = new QPushButton("转到");
    // Without a focus policy, a click on the button leaves the keyboard focus where it was.
    btnGoTo->setFocusPolicy(Qt::NoFocus);
    LabelProgress = new QLabel;
    // A long message is cut here (its whole text in the tool tip), never widening the row and
    // squeezing the vehicle dock.
    LabelProgress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    LabelProgress->setMinimumWidth(0);
    btnCancelLoad = new QPushButton("取消");
    btnCancelLoad->setFocusPolicy(Qt::NoFocus);
    btnCancelLoad->hide();
    LabelExport = new QLabel;
    LabelExport->hide();
    btnCancelExport = new QPushButton("取消导出");
    btnCancelExport->setToolTip("cancel the export");
    btnCancelExport->setFocusPolicy(Qt::NoFocus);
    btnCancelExport->hide();
    row->addWidget(LabelStart);
    row->addStretch(1);
    row->addWidget(EditGoTo);
    row->addWidget(btnGoTo);
    // Against the two stretches of 1, the progress label gets about four sixths of the spare
    // width.
    row->addWidget(LabelProgress, 4);
    row->addWidget(btnCancelLoad);
    row->addWidget(LabelExport);
    row->addWidget(btnCancelExport);
    row->addStretch(1);
    row->addWidget(LabelEnd);
    // The row's widgets were created without a parent; adding the row to the panel's own layout
    // makes the panel their owner.
    column->addLayout(row);
    hide();

    tmrPoll = new QTimer(this);
    tmrPoll->setInterval(kPollMs);
    connect(tmrPoll, &QTimer::timeout, this, [this] { Poll(); });
    Strip->OnSeek = [this](int64_t Ms) { Seek(Ms); };
    connect(btnGoTo, &QPushButton::clicked, this, [this] { GoTo(EditGoTo->text()); });
    connect(EditGoTo, &QLineEdit::returnPressed, this, [this] {
        GoTo(EditGoTo->text());
        EditGoTo->clearFocus(); // the keys are the graph's again
    });
    connect(btnCancelExport, &QPushButton::clicked, this, [this] {
        if (OnCancelExport) OnCancelExport();
    });
    connect(btnCancelLoad, &QPushButton::clicked, this, [this] {
        // Plain Browser would name the constructor's parameter here, which the lambda does not
        // capture.
        this->Browser.CancelLoad();
        // Must come before the message is set, since it may rewrite or clear the label. With
        // ProgressShown false afterwards, a later call that has no progress to show leaves the
        // message alone.
        ShowProgress();
        LabelProgress->setText("已取消 cancelled"); // stays until the next message
        ProgressShown = false;
        if (OnCancelled) OnCancelled();
    });
}

void TTimelinePanel::Opened() {
    LabelProgress->clear();
    ShowTimes();
    show();
    // Runs at least until the first Poll, which stops it again if there is nothing to wait for.
    tmrPoll->start();
    ShowProgress();
}

void TTimelinePanel::ShowExport(const QString& Text) {
    LabelExport->setText(Text);
    LabelExport->show();
    btnCancelExport->show();
}

void TTimelinePanel::HideExport() {
    LabelExport->hide();
    btnCancelExport->hide();
}

void TTimelinePanel::Restored() {
    ShowTimes();
    Strip->update();
}

void TTimelinePanel::Closed() {
    tmrPoll->stop();
    hide();
}

void TTimelinePanel::ShowTimes() {
    const TRecordingOverview& ov = Browser.Overview();
    // Keeps only what stands before the first dot, so a time ending in 12:30:05.250 shows as
    // 12:30:05.
    LabelStart->setText(QString::fromStdString(FormatLocalTime(ov.StartMs())).section('.', 0, 0));
    LabelEnd->setText(QString::fromStdString(FormatLocalTime(ov.EndMs())).section('.', 0, 0));
}

// The browser answers with a set of flags, each tested on its own, so one call can handle several.
// The row's times are refreshed first, before any callback lets the window react.
void TTimelinePanel::Poll() {
    const unsigned change = Browser.Poll();
    if (change & TTimelineBrowser::RecordingShown) Restored();
    if (change & TTimelineBrowser::SpanFailed && OnWarning) OnWarning(QString::fromStdString(Browser.TakeLoadError()));
    if (change & TTimelineBrowser::SpanAdopted) {
        if (OnSpanAdopted) OnSpanAdopted();
        const std::string error = Browser.TakeLoadError(); // the records before the damage are shown
        if (!error.empty() && OnWarning) OnWarning(QString::fromStdString(error));
    }
    if (change & TTimelineBrowser::SummariesAdded) Strip->update();
    ShowProgress();
    if (!Browser.Loading() && Browser.Overview().SummariesPending() == 0) tmrPoll->stop(); // idle: no wake-ups
}

void TTimelinePanel::Wake() {
    // A hidden panel does not poll. A running timer is left alone because start() would begin its
    // interval anew, and frequent calls could keep putting the next Poll off.
    if (isVisible() && !tmrPoll->isActive()) tmrPoll->start();
}

void TTimelinePanel::ShowProgress() {
    const TRecordingOverview& ov = Browser.Overview();
    const int pending = ov.SummariesPending();
    QString text;
    // Integer division cuts to whole percent: a progress of 457 shows as 45%.
    if (Browser.Loading())
        text = QString("%1 %2%").arg(kDecodeProgressText).arg(Browser.LoadProgress() / 10);
    // Counts the finished summaries, so 3 pending of 10 wanted shows 7/10, set off by two spaces
    // when a load percentage stands before it.
    if (pending > 0)
        text += QString("%1概览 overview %2/%3").arg(text.isEmpty() ? "" : "  ")
                    .arg(ov.SummariesWanted() - pending).arg(ov.SummariesWanted());
    if (!text.isEmpty()) {
        LabelProgress->setText(text);
        ProgressShown = true;
    } else if (ProgressShown) {
        LabelProgress->clear(); // done: a message the operator should read stays
        ProgressShown = false;
    }
    // Only a load the operator waits for is offered to be cancelled; neighbours load unseen.
    btnCancelLoad->setVisible(Browser.Waiting());
}

void TTimelinePanel::ViewShown() {
    Browser.ViewMoved();
    Wake();
    Strip->update();
    ShowProgress();
}

bool TTimelinePanel::GoTo(const QString& Text) {
    const TRecordingOverview& ov = Browser.Overview();
    int64_t ms = kNoTime;
    std::string error;
    // On failure the view does not move, and the parser's reason goes to the label and its tool
    // tip.
    if (!ParseGoToTime(Text.toStdString(), ov.StartMs(), ov.EndMs(), ms, error)) {
        LabelProgress->setText(QString::fromStdString(error));
        LabelProgress->setToolTip(LabelProgress->text());
        return false;
    }
    // Removes an earlier message before Seek, whose ShowProgress may write new progress here.
    LabelProgress->clear();
    Seek(ms);
    return true;
}

void TTimelinePanel::Seek(int64_t Ms) {
    // When GoToTime returns false the window is not told here; Poll reports a span once it is
    // adopted.
    if (Browser.GoToTime(Ms) && OnViewJumped) OnViewJumped();
    Wake();
    Strip->update();
    ShowProgress();
}
