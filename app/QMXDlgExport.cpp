// The main window's exports of records: the distance text and the CSV. Live data is exported
// from the buffer; a browsed recording as a whole, its visible range or its selection, as the
// operator chooses, decoded again from its files on a worker thread, with progress and cancel
// in the timeline row.

#include "app/QMXDlg.h"

#include "app/TimelinePanel.h"
#include "common/UserPrompts.h"
#include "files/export/CsvExport.h"
#include "files/export/TextExport.h"

#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

namespace {

// Where record Index of the span stands in the recording.
TRecordMark MarkOf(const TTimelineBlock& Span, int Index) {
    TRecordMark mark;
    // PieceOf must be asked first, as StartOf needs the piece it finds. With a piece that starts
    // at span index 500, Index 620 gives Offset 120.
    mark.Piece = Span.PieceOf(Index);
    mark.Offset = Index - Span.StartOf(mark.Piece);
    return mark;
}

} // namespace

void TfrmQMX::mniN3Click() {
    ExportRecords(TExportJob::TForm::Text);
}

void TfrmQMX::mniCsvClick() {
    ExportRecords(TExportJob::TForm::Csv);
}

bool TfrmQMX::BrowsingWholeSpan() const {
    // The counts must agree so that a buffer index, such as the view's or the selection's, is also
    // an index into the span. When this is false, ExportRecords writes what the buffer holds, even
    // with a file on show.
    return ShowingFile && Timeline.HasSpan() && !Timeline.OpeningNext() && Cycle.NodeCount == Timeline.Span().Count;
}

void TfrmQMX::ExportRecords(TExportJob::TForm Form, int Scope) {
    if (Cycle.NodeCount <= 0) {
        Prompts.ShowMessage(this, "无数据");
        return;
    }
    const bool csv = Form == TExportJob::TForm::Csv;
    TExportJob job;
    if (BrowsingWholeSpan()) {
        // Exporter takes one job at a time, so a second request is turned away before the operator
        // has answered any question. Exports from the buffer don't use it.
        if (Exporter.Running()) {
            Prompts.ShowMessage(this, "正在导出 " + QString::fromStdString(Exporter.Path()) + "\nan export is under way");
            return;
        }
        if (Scope < 0) {
            QStringList choices{"整个记录 whole recording", "可见范围 visible range"};
            // The position in this list becomes Scope, so the order must stay 0, 1, 2. The
            // selection comes last, and leaving it out doesn't shift the others.
            if (Cycle.View.SelectFirst >= 0) choices << "选择 selection";
            Scope = Prompts.Choose(this, "导出哪些记录？ Export which records?", choices);
            if (Scope < 0) return;
        }
        if (!ChooseExportRange(Scope, job)) return;
    }
    const QString chosen = csv ? Prompts.SaveFileName(this, "CSV 文件 (*.csv)", QFileInfo(LaserPath).absolutePath())
                               : Prompts.SaveFileName(this, "文本距离文件 (*.txt)", QFileInfo(LaserPath).absolutePath());
    if (chosen.isEmpty()) return;
    const QString path = QString::fromStdString(csv ? CsvFileName(chosen.toStdString()) : ExportFileName(chosen.toStdString()));
    // The name helpers may return another name than the one picked, and the save dialog saw only
    // the picked one. An existing file under the changed name therefore needs its own question.
    if (path != chosen && QFileInfo::exists(path) && !Prompts.AskYesNo(this, path + " 已经存在，是否替换？"))
        return;
    if (BrowsingWholeSpan()) {
        job.Form = Form;
        job.Path = path.toStdString();
        job.MaxDistance = Cycle.MaxDistance;
        job.Recording = Timeline.Recording();
        // Returns while the worker is still running; PollExport reports the outcome. The buffer
        // route below writes the file before it returns.
        StartExport(std::move(job));
        return;
    }
    std::string error;
    const bool ok = csv ? ExportCsv(path.toStdString(), Cycle.Nodes.Nodes(), Cycle.NodeCount, Cycle.Times, error)
                        : ExportDistances(path.toStdString(), Cycle.Nodes.Nodes(), Cycle.NodeCount, error);
    if (!ok) {
        Prompts.ShowMessage(this, "导出文件失败！ export failed\n" + QString::fromStdString(error));
        return;
    }
    ShowNotice("已导出 exported " + path);
    Prompts.OpenDocument(path);
}

// Scope 0 leaves the range fields of Job at their defaults. Any value but 0 and 1 is taken as the
// selection.
bool TfrmQMX::ChooseExportRange(int Scope, TExportJob& Job) {
    if (Scope == 0) return true; // the whole recording
    const TTimelineBlock& span = Timeline.Span();
    int first = 0, last = 0;
    if (Scope == 1) {
        const TViewWindow window = Cycle.View.Window(Cycle.NodeCount);
        first = window.First;
        // Both ends are inclusive: First 200 with Count 50 ends at 249. An empty window gives last
        // below first and is refused below.
        last = window.First + window.Count - 1;
    } else {
        // The ends may be stored in either order: 90 and 40 become 40 to 90. A missing selection
        // has a negative SelectFirst, which the range check refuses.
        first = std::min(Cycle.View.SelectFirst, Cycle.View.SelectLast);
        last = std::max(Cycle.View.SelectFirst, Cycle.View.SelectLast);
    }
    if (first < 0 || last < first || last >= span.Count) {
        Prompts.ShowMessage(this, "无数据");
        return false;
    }
    Job.DecodeFrom = span.First;
    Job.From = MarkOf(span, first);
    Job.To = MarkOf(span, last);
    return true;
}

void TfrmQMX::StartExport(TExportJob Job) {
    Exporter.Start(std::move(Job));
    // The timer is made and connected once, then reused; connecting it for each export would poll
    // several times per tick.
    if (!tmrExport) {
        tmrExport = new QTimer(this);
        tmrExport->setInterval(100);
        connect(tmrExport, &QTimer::timeout, this, [this] { PollExport(); });
    }
    tmrExport->start();
    // Shows the progress at once instead of after the first 100 ms.
    PollExport();
}

void TfrmQMX::PollExport() {
    const QString name = QFileInfo(QString::fromStdString(Exporter.Path())).fileName();
    if (Exporter.Running()) {
        // Progress counts in thousandths, and the integer division drops the rest: 437 shows as
        // 43%.
        pnlTimeline->ShowExport(QString("导出 exporting %1 %2%").arg(name).arg(Exporter.Progress() / 10));
        return;
    }
    // Stopped before the result is taken, so that no later tick handles the same export again.
    if (tmrExport) tmrExport->stop();
    pnlTimeline->HideExport();
    if (!Exporter.Finished()) return; // cancelled
    const QString path = QString::fromStdString(Exporter.Path());
    const TExportResult result = Exporter.Take();
    // The notes come before the check of Ok, so skipped parts are told for a failed export too.
    for (const std::string& note : result.Notes)
        Warn("导出时跳过 skipped in the export: " + QString::fromStdString(note));
    if (!result.Ok) {
        const QString text = "导出文件失败 export failed: " + QString::fromStdString(result.Error);
        AddEvent(text);
        ShowNotice(text);
        return;
    }
    const QString text = QString("已导出 exported %1 (%2 条 records)").arg(path).arg(result.Records);
    AddEvent(text);
    ShowNotice(text);
    Prompts.OpenDocument(path);
}

void TfrmQMX::CancelExport() {
    if (!Exporter.Running()) return;
    // Copied before the cancel, for the notice at the end.
    const QString path = QString::fromStdString(Exporter.Path());
    Exporter.Cancel(); // its partial file is removed
    // Polling now stops the timer and clears the progress row without waiting for a tick.
    PollExport();
    ShowNotice("已取消导出 export cancelled: " + path);
}
