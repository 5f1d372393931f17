#include "app/VehiclePanel.h"

#include "files/time/TimeIndex.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString SourceText(TVehicleSource Source) {
    switch (Source) {
    case TVehicleSource::Detected: return QStringLiteral("检测");
    case TVehicleSource::Device: return QStringLiteral("设备");
    case TVehicleSource::Both: return QStringLiteral("两者");
    }
    return {};
}

// Local clock time with milliseconds, or the record number where the time is unknown.
QString TimeText(int64_t UtcMs, int64_t Record) {
    if (UtcMs == kNoTime) return QStringLiteral("#%1").arg(Record);
    return QDateTime::fromMSecsSinceEpoch(UtcMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QTableWidget* MakeTable(const QStringList& Headers, QWidget* Parent) {
    auto* table = new QTableWidget(0, static_cast<int>(Headers.size()), Parent);
    table->setHorizontalHeaderLabels(Headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return table;
}

void SetRow(QTableWidget* Table, int Row, const QStringList& Cells) {
    for (int c = 0; c < Cells.size(); ++c) {
        auto* item = new QTableWidgetItem(Cells[c]);
        if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        Table->setItem(Row, c, item);
    }
}

} // namespace

TVehiclePanel::TVehiclePanel(QWidget* Parent) : QDockWidget(QStringLiteral("车辆"), Parent) {
    setObjectName(QStringLiteral("dockVehicles"));
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    List = MakeTable({QStringLiteral("时间"), QStringLiteral("时长 ms"), QStringLiteral("高度 cm"),
                      QStringLiteral("最低读数 cm"), QStringLiteral("来源")},
                     body);
    List->setObjectName(QStringLiteral("tblVehicles"));
    Totals = new QLabel(body);
    Totals->setWordWrap(true); // the dock stays as narrow as the operator makes it
    Totals->setObjectName(QStringLiteral("lblVehicleTotals"));
    Counts = MakeTable({QStringLiteral("区间开始"), QStringLiteral("仅检测"), QStringLiteral("仅设备"),
                        QStringLiteral("两者"), QStringLiteral("一致"), QStringLiteral("数据 s")},
                       body);
    Counts->setObjectName(QStringLiteral("tblVehicleCounts"));
    Export = new QPushButton(QStringLiteral("导出 CSV..."), body);
    Export->setObjectName(QStringLiteral("btnExportVehicles"));
    layout->addWidget(List, 3);
    layout->addWidget(Totals);
    layout->addWidget(Counts, 1);
    layout->addWidget(Export);
    setWidget(body);
    QObject::connect(List, &QTableWidget::cellClicked, List, [this](int Row, int) { Choose(Row); });
    QObject::connect(Export, &QPushButton::clicked, Export, [this] {
        if (OnExport) OnExport();
    });
}

void TVehiclePanel::ShowEntries(const std::vector<TVehicleEntry>& Entries, bool Live, const TDataSpans& Spans) {
    Shown = Entries;
    NewestFirst = Live;
    const int rows = static_cast<int>(Entries.size());
    List->setRowCount(rows);
    RowEntry.assign(Entries.size(), 0);
    for (int r = 0; r < rows; ++r) {
        const size_t e = Live ? Entries.size() - 1 - static_cast<size_t>(r) : static_cast<size_t>(r);
        RowEntry[static_cast<size_t>(r)] = e;
        const TVehicleEntry& v = Entries[e];
        const bool found = v.HasFound();
        SetRow(List, r,
               {(found && v.Found.BegunBefore ? QStringLiteral("≤ ") : QString()) + TimeText(v.StartMs(), v.StartRecord()),
                found ? QString::number(v.Found.DurationMs()) : QString(),
                found ? QString::number(v.Found.HeightCm()) : QString(),
                found ? QString::number(v.Found.LowestCm) : QString(), SourceText(v.Source)});
    }
    ShowCounts(Entries, Spans);
}

void TVehiclePanel::ShowCounts(const std::vector<TVehicleEntry>& Entries, const TDataSpans& Spans) {
    const std::vector<TVehicleCount> counts = CountVehicles(Entries, IntervalMs, Spans, TCountClock::Local);
    Counts->setRowCount(static_cast<int>(counts.size()));
    TVehicleCount total;
    for (int r = 0; r < static_cast<int>(counts.size()); ++r) {
        const TVehicleCount& c = counts[static_cast<size_t>(r)];
        total.Detected += c.Detected;
        total.Device += c.Device;
        total.Both += c.Both;
        const QString start = c.IntervalStartMs == kNoTime ? QStringLiteral("时间未知") : TimeText(c.IntervalStartMs, 0);
        const QString data = c.DataMs < 0 ? QString() : QString::number(static_cast<double>(c.DataMs) / 1000, 'f', 0);
        if (c.HoldsNoData()) // no data is not no traffic
            SetRow(Counts, r, {start, QString(), QString(), QString(), QStringLiteral("无数据"), data});
        else
            SetRow(Counts, r,
                   {start, QString::number(c.Detected), QString::number(c.Device), QString::number(c.Both),
                    QStringLiteral("%1%").arg(VehicleAgreement(c) * 100, 0, 'f', 0), data});
    }
    // No vehicle yet: nothing agrees or disagrees.
    const QString agreement = total.Total() == 0 ? QStringLiteral("—")
                                                 : QStringLiteral("%1%").arg(VehicleAgreement(total) * 100, 0, 'f', 1);
    Totals->setText(QStringLiteral("共 %1 辆：仅检测 %2，仅设备 %3，两者 %4，一致 %5")
                        .arg(total.Total())
                        .arg(total.Detected)
                        .arg(total.Device)
                        .arg(total.Both)
                        .arg(agreement));
}

void TVehiclePanel::Choose(int Row) {
    if (Row < 0 || Row >= static_cast<int>(RowEntry.size())) return;
    List->selectRow(Row);
    if (OnChosen) OnChosen(Shown[RowEntry[static_cast<size_t>(Row)]]);
}

void TVehiclePanel::Step(int Direction) {
    if (RowEntry.empty()) return;
    const int rowStep = NewestFirst ? -Direction : Direction; // rows run backwards in time while live
    const int current = List->currentRow();
    int row = current < 0 ? (rowStep > 0 ? 0 : static_cast<int>(RowEntry.size()) - 1) : current + rowStep;
    row = std::clamp(row, 0, static_cast<int>(RowEntry.size()) - 1);
    List->setCurrentCell(row, 0);
    Choose(row);
}
