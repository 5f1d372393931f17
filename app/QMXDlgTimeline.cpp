// The main window's browsing of recordings: opening one, the timeline row above the graph, and
// stepping by entry.

#include "app/QMXDlg.h"

#include "app/StatusPanels.h"
#include "app/TimelinePanel.h"
#include "common/UserPrompts.h"
#include "files/timeline/HistoryLoader.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QStackedWidget>
#include <utility>

namespace {
const char* const kHistoryFilter = "激光压缩数据文件 (*.[Zz][Ii][Pp]);;激光数据文件 (*.000)";
} // namespace

void TfrmQMX::BuildTimelinePanel() {
    pnlTimeline = new TTimelinePanel(Timeline);
    auto* column = static_cast<QVBoxLayout*>(centralWidget()->layout());
    column->insertWidget(column->indexOf(nbMain), pnlTimeline); // above the graph
    pnlTimeline->OnSpanAdopted = [this] { TimelineSpanShown(); };
    pnlTimeline->OnViewJumped = [this] { TimelineViewShown(); };
    pnlTimeline->OnWarning = [this](const QString& Text) {
        if (!std::exchange(AwaitingRecording, false)) return Warn(Text);
        // Nothing of the recording opened could be read: what was shown stays (a recording
        // browsed before stays browsable). The operator who opened it waits for it; while a port
        // is open data may flow: no box then.
        KeepShownRecording();
        if (ComPort)
            Warn(Text);
        else
            Prompts.ShowMessage(this, LoadProblemText("文件打开失败！", {TLoadOutcome::CannotOpen, 0, Text.toStdString()}));
    };
    pnlTimeline->OnCancelExport = [this] { CancelExport(); };
    Page->KeyElsewhere = [this](int Key) {
        if ((Key != Qt::Key_Home && Key != Qt::Key_End) || !BrowsingWholeSpan()) return false;
        if (Key == Qt::Key_Home ? Timeline.GoToStart() : Timeline.GoToEnd()) TimelineViewShown(); // else once its span is in
        pnlTimeline->Wake();
        return true;
    };
    Page->ExportVisibleElsewhere = [this] {
        if (!BrowsingWholeSpan()) return false;
        ExportRecords(TExportJob::TForm::Text, 1);
        return true;
    };
    pnlTimeline->OnCancelled = [this] {
        if (std::exchange(AwaitingRecording, false)) KeepShownRecording();
    };
    Page->AfterRedraw = [this] {
        if (!Timeline.HasSpan() || !ShowingFile) return;
        pnlTimeline->ViewShown();
        ShowPieceInView();
    };
}

void TfrmQMX::MarkTimelineBreaks(QImage& Target, int First, int Count) {
    const TTimelineBlock& span = Timeline.Span();
    if (!ShowingFile || !Timeline.HasSpan() || Cycle.NodeCount != span.Count) return;
    QPainter painter(&Target);
    painter.setPen(QPen(QColor(220, 0, 0), 2));
    const int shift = Graph->TimeShift;
    for (int at : span.Breaks) {
        if (at < First || at >= First + Count) continue;
        const int64_t offset = at - First;
        const int x = Graph->GetPlotLeft() + static_cast<int>(shift >= 0 ? offset >> shift : offset << -shift);
        painter.drawLine(x, Graph->StripTop[0], x, Graph->StripTop[0] + Graph->StripHeight);
    }
}

void TfrmQMX::btnOpenFileClick() {
    if (!Cycle.Nodes.Nodes()) {
        Prompts.ShowMessage(this, "内存申请失败，请重新启动电脑再试一试！");
        return;
    }
    const QString chosen = Prompts.OpenFileName(this, kHistoryFilter, QFileInfo(LaserPath).absolutePath());
    if (chosen.isEmpty()) return;
    LaserPath = chosen;
    OpenRecording(chosen);
}

void TfrmQMX::OpenRecording(const QString& File) {
    if (!QFileInfo::exists(File)) {
        Prompts.ShowMessage(this, "文件不存在！");
        return;
    }
    std::string error;
    if (!Timeline.Open(File.toStdString(), error)) {
        if (error.empty()) // a recording of no pieces (a recorder killed before its first pack): nothing to show
            HisEntryCount = 0;
        else
            Prompts.ShowMessage(this, LoadProblemText("文件打开失败！", {TLoadOutcome::CannotOpen, 0, error}));
        return;
    }
    QStringList damaged;
    for (const std::string& note : Timeline.RecordingOpened().Notes()) {
        AddEvent(QString::fromStdString(note));
        if (note.find(": damaged") != std::string::npos) damaged << QString::fromStdString(note);
    }
    if (!damaged.isEmpty()) Prompts.ShowMessage(this, "存档已损坏 " + damaged.join("\n"));
    AwaitingRecording = true;
    pnlTimeline->Opened();
}

void TfrmQMX::KeepShownRecording() {
    if (!Timeline.IsOpen()) { // nothing was browsed before: the row goes
        CloseTimeline();
        if (!ShowingFile) HisEntryCount = HisEntryIndex = 0;
        return;
    }
    pnlTimeline->Restored();
    ShowPieceInView();
}

void TfrmQMX::CloseTimeline() {
    Timeline.Close();
    pnlTimeline->Closed();
}

void TfrmQMX::TimelineSpanShown() {
    const bool opened = std::exchange(AwaitingRecording, false);
    // The operator waits for a recording opened; a span swapped in while scrolling must not hold
    // the window up, so its vehicles are found in slices on the window's ticks.
    if (opened)
        Vehicles->Loaded(Timeline.Span().Breaks);
    else
        Vehicles->LoadedLater(Timeline.Span().Breaks);
    FeedingVehicles = !opened;
    if (Cycle.NodeCount == 0 && opened) {
        CloseTimeline();
        Cycle.Times.Clear();
        if (ComPort)
            Warn("文件无数据！");
        else
            Prompts.ShowMessage(this, "文件无数据！");
        return;
    }
    if (opened) { // the first records of a recording opened
        ShowingFile = true;
        ClearHover(); // its record belonged to what was shown before
        SetMessageText(QString()); // and so did the live distance and rate
        Cycle.DisplayOn = false;
        UpdatePauseButton();
        ShowOpenedAtDefaults();
    }
    Cycle.View.VisibleNodes = Graph->GetVisibleNodes();
    TimelineViewShown();
}

void TfrmQMX::ShowOpenedAtDefaults() {
    // A window that never chose a time zoom (never live, never zoomed) shows the recording at the
    // default zoom for its own record rate, measured before its first break, and fitted: not a
    // few milliseconds of it on a range that may cut its readings off.
    const auto& breaks = Timeline.Span().Breaks;
    int last = std::min(Cycle.NodeCount - 1, 200000);
    for (const int b : breaks)
        if (b > 1) last = std::min(last, b - 1);
    const int64_t firstMs = Cycle.Times.TimeOf(0), lastMs = Cycle.Times.TimeOf(last);
    if (last > 0 && firstMs != kNoTime && lastMs != kNoTime && lastMs > firstMs &&
        Cycle.View.DefaultTimeZoom(last * 1000.0 / static_cast<double>(lastMs - firstMs), *Graph, Cycle.NodeCount))
        Page->ShowZoomStatus();
    if (Cycle.View.Fitted(0)) return;
    Cycle.View.VisibleNodes = Graph->GetVisibleNodes();
    const TViewWindow window = Cycle.View.Window(Cycle.NodeCount);
    if (Cycle.View.Fit(*Graph, 0, Cycle.Nodes.Nodes() + window.First, window.Count)) btnFit->setChecked(true);
}

void TfrmQMX::TimelineViewShown() {
    RedrawView();
    UpdateScrollBar();
    ShowPieceInView();
}

void TfrmQMX::ShowPieceInView() {
    const int piece = Timeline.PieceInView();
    const auto& pieces = Timeline.Recording().Pieces();
    if (piece < 0 || piece >= static_cast<int>(pieces.size())) return;
    HisEntryIndex = piece;
    HisEntryCount = static_cast<int>(pieces.size());
    const TRecordingPiece& p = pieces[static_cast<size_t>(piece)];
    statMain->SetText(4, p.Entry < 0 && HisEntryCount == 1
                             ? QString::fromStdString(p.Path)
                             : QString("%1 , %2/%3:%4")
                                   .arg(QString::fromStdString(p.Path))
                                   .arg(piece)
                                   .arg(HisEntryCount)
                                   .arg(QString::fromStdString(p.Name)));
    btnLogNext->setEnabled(piece + 1 < HisEntryCount);
    btnLogPrev->setEnabled(piece > 0);
}

void TfrmQMX::btnLogPrevClick() {
    if (!Timeline.HasSpan() || Timeline.OpeningNext() || HisEntryIndex <= 0) return;
    if (Timeline.GoToPiece(--HisEntryIndex)) TimelineViewShown(); // else once its span is in
    pnlTimeline->Wake();
}

void TfrmQMX::btnLogNextClick() {
    if (!Timeline.HasSpan() || Timeline.OpeningNext() || HisEntryIndex + 1 >= HisEntryCount) return;
    if (Timeline.GoToPiece(++HisEntryIndex)) TimelineViewShown(); // else once its span is in
    pnlTimeline->Wake();
}
