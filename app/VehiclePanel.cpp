#include "app/VehiclePanel.h"

#include "files/time/TimeIndex.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

// The columns of the list; those after the source are measured by a beam pair.
enum TColumn { kTime, kDuration, kHeight, kLowest, kSource, kSpeed, kLength, kClass, kDirection, kColumns };
constexpr int kCountColumns = 6; // before the classes
constexpr int kSortRole = Qt::UserRole + 1;
constexpr int kEntryRole = Qt::UserRole + 2;

QString SourceText(TVehicleSource Source) {
    switch (Source) {
    case TVehicleSource::Detected: return QStringLiteral("检测");
    case TVehicleSource::Device: return QStringLiteral("设备");
    case TVehicleSource::Both: return QStringLiteral("两者");
    }
    return {};
}

QString ClassText(TVehicleClass Class) {
    switch (Class) {
    case TVehicleClass::Motorcycle: return QStringLiteral("摩托车");
    case TVehicleClass::Car: return QStringLiteral("小汽车");
    case TVehicleClass::Van: return QStringLiteral("厢式车");
    case TVehicleClass::TruckBus: return QStringLiteral("货车/客车");
    case TVehicleClass::Long: return QStringLiteral("长车");
    case TVehicleClass::Unknown: break;
    }
    return QStringLiteral("未知");
}

QString TravelText(TTravel Travel) {
    switch (Travel) {
    case TTravel::Forward: return QStringLiteral("正向");
    case TTravel::WrongWay: return QStringLiteral("逆行");
    case TTravel::Unknown: break;
    }
    return QString();
}

// Local clock time with milliseconds, or the record number where the time is unknown; the date
// only when WithDate.
QString TimeText(int64_t UtcMs, int64_t Record, bool WithDate = true) {
    if (UtcMs == kNoTime) return QStringLiteral("#%1").arg(Record);
    return QDateTime::fromMSecsSinceEpoch(UtcMs).toString(WithDate ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                                   : QStringLiteral("HH:mm:ss.zzz"));
}

// Whether the vehicles' times fall on more than one local date: those of the earliest and the
// latest differ (one date conversion each, however many vehicles the day holds).
bool SeveralDates(const std::vector<TVehicleEntry>& Entries) {
    int64_t earliest = kNoTime, latest = kNoTime;
    for (const TVehicleEntry& e : Entries) {
        const int64_t ms = e.StartMs();
        if (ms == kNoTime) continue;
        if (earliest == kNoTime || ms < earliest) earliest = ms;
        if (latest == kNoTime || ms > latest) latest = ms;
    }
    return earliest != kNoTime &&
           QDateTime::fromMSecsSinceEpoch(earliest).date() != QDateTime::fromMSecsSinceEpoch(latest).date();
}

// The widest text each column of the list holds (the time of day without its date).
const char* const kWidestCells[] = {"≤ 00:00:00.000", "00000", "000", "000", "两者", "000.0", "00.00",
                                    "货车/客车", "正向"};

// A cell that sorts by its number (kSortRole) where it has one, an empty one first.
class TSortItem : public QTableWidgetItem {
public:
    TSortItem(const QString& Text, double Key) : QTableWidgetItem(Text) { setData(kSortRole, Key); }
    bool operator<(const QTableWidgetItem& Other) const override {
        const QVariant a = data(kSortRole), b = Other.data(kSortRole);
        if (a.isValid() && b.isValid()) return a.toDouble() < b.toDouble();
        return QTableWidgetItem::operator<(Other);
    }
};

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

// A cell whose text stays is left alone: each changed cell makes the list measure its columns again.
void SetRow(QTableWidget* Table, int Row, const QStringList& Cells) {
    for (int c = 0; c < Cells.size(); ++c) {
        if (QTableWidgetItem* shown = Table->item(Row, c)) {
            shown->setText(Cells[c]);
            continue;
        }
        auto* item = new QTableWidgetItem(Cells[c]);
        if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        Table->setItem(Row, c, item);
    }
}

constexpr double kNone = -1; // the sort key of an empty cell

// The dock's body, whose width the dock asks for when the window lays it out.
class TPanelBody : public QWidget {
public:
    TPanelBody(QWidget* Parent, std::function<QSize(QSize)> Hint) : QWidget(Parent), Hint(std::move(Hint)) {}
    QSize sizeHint() const override { return Hint(QWidget::sizeHint()); }

private:
    std::function<QSize(QSize)> Hint;
};

} // namespace

TVehiclePanel::TVehiclePanel(QWidget* Parent) : QDockWidget(QStringLiteral("车辆"), Parent) {
    setObjectName(QStringLiteral("dockVehicles"));
    auto* body = new TPanelBody(this, [this](QSize Hint) { return QSize(ListWidth(), Hint.height()); });
    auto* layout = new QVBoxLayout(body);
    // The units under the names, so that a narrow dock shows every column.
    List = MakeTable({QStringLiteral("时间"), QStringLiteral("时长\nms"), QStringLiteral("高度\ncm"),
                      QStringLiteral("最低读数\ncm"), QStringLiteral("来源"), QStringLiteral("速度\nkm/h"),
                      QStringLiteral("长度\nm"), QStringLiteral("车型"), QStringLiteral("方向")},
                     body);
    List->setObjectName(QStringLiteral("tblVehicles"));
    // Widened by each new row's cells (a pass over every row at each new cell would cost the
    // whole list at every vehicle); the operator may drag a column wider or narrower.
    List->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    List->resizeColumnsToContents();
    List->horizontalHeader()->setSortIndicatorShown(true);
    List->horizontalHeader()->setSortIndicator(kTime, Qt::AscendingOrder);
    List->setSortingEnabled(true);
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
    ShowClasses(false);
    QObject::connect(List, &QTableWidget::cellClicked, List, [this](int Row, int) { Choose(Row); });
    QObject::connect(List->horizontalHeader(), &QHeaderView::sectionClicked, List, [this](int) { OperatorSorted = true; });
    QObject::connect(Export, &QPushButton::clicked, Export, [this] {
        if (OnExport) OnExport();
    });
}

void TVehiclePanel::ShowClasses(bool On) {
    ByClass = On;
    for (int c : {kSpeed, kLength, kClass, kDirection}) // measured by a beam pair only
        List->setColumnHidden(c, !On);
    updateGeometry();
    QStringList headers = {QStringLiteral("区间开始"), QStringLiteral("仅检测"), QStringLiteral("仅设备"),
                           QStringLiteral("两者"), QStringLiteral("一致"), QStringLiteral("数据 s")};
    if (On)
        for (int c = 0; c < kVehicleClassCount; ++c)
            headers << ClassText(static_cast<TVehicleClass>(c));
    Counts->setColumnCount(static_cast<int>(headers.size()));
    Counts->setHorizontalHeaderLabels(headers);
}

namespace {

// What a row of the list shows of an entry: a row is filled again only when this changed.
auto RowFields(const TVehicleEntry& Entry) {
    const TVehicle& f = Entry.Found;
    const TBeamMeasure& m = Entry.Beams;
    return std::make_tuple(Entry.Source, Entry.StartMs(), Entry.StartRecord(), f.BegunBefore, f.StartMs, f.EndMs,
                           f.StartMoment, f.EndMoment, f.LowestCm, f.RoadCm, m.Asked, m.HasSpeed, m.SpeedKmh,
                           m.LengthM, m.Class, m.Travel);
}

// The number of leading entries Shown and Entries show alike.
size_t SameRowsBefore(const std::vector<TVehicleEntry>& Shown, const std::vector<TVehicleEntry>& Entries) {
    const size_t common = std::min(Shown.size(), Entries.size());
    size_t same = 0;
    while (same < common && RowFields(Shown[same]) == RowFields(Entries[same]))
        ++same;
    return same;
}

} // namespace

void TVehiclePanel::ShowEntries(const std::vector<TVehicleEntry>& Entries, bool Live, const TDataSpans& Spans) {
    // Only the rows of new or changed entries are filled, each in its sorted place, and columns
    // widen to the new cells alone: a list of a day's vehicles costs what the newest cost. When
    // the times come to span several dates (or no longer do), every row shows its time anew.
    const bool withDates = SeveralDates(Entries); // else the date is in the counts below
    if (!OperatorSorted) List->horizontalHeader()->setSortIndicator(kTime, Live ? Qt::DescendingOrder : Qt::AscendingOrder);
    const size_t same = withDates == WithDates ? SameRowsBefore(Shown, Entries) : 0;
    WithDates = withDates;
    RemoveRowsFrom(same);
    Shown.resize(same);
    Shown.insert(Shown.end(), Entries.begin() + static_cast<long>(same), Entries.end());
    for (size_t e = same; e < Shown.size(); ++e)
        AddRow(e);
    ShowCounts(Entries, Spans);
}

void TVehiclePanel::RemoveRowsFrom(size_t Entry) {
    if (Entry >= Shown.size()) return;
    if (Entry == 0) { // another run: every row goes at once
        List->setRowCount(0);
        return;
    }
    for (int r = List->rowCount(); r-- > 0;) {
        const QTableWidgetItem* time = List->item(r, kTime);
        if (!time || time->data(kEntryRole).toULongLong() >= Entry) List->removeRow(r);
    }
}

void TVehiclePanel::AddRow(size_t Entry) {
    const TVehicleEntry& v = Shown[Entry];
    const bool found = v.HasFound();
    const TBeamMeasure& m = v.Beams;
    auto number = [](bool Known, double Value, int Decimals) {
        return Known ? std::make_pair(QString::number(Value, 'f', Decimals), Value) : std::make_pair(QString(), kNone);
    };
    const std::pair<QString, double> cells[kColumns] = {
        {(found && v.Found.BegunBefore ? QStringLiteral("≤ ") : QString()) +
             TimeText(v.StartMs(), v.StartRecord(), WithDates),
         static_cast<double>(Entry)},
        number(found, found ? static_cast<double>(v.Found.DurationMs()) : 0, 0),
        number(found, v.Found.HeightCm(), 0),
        number(found, v.Found.LowestCm, 0),
        {SourceText(v.Source), static_cast<int>(v.Source)},
        number(m.HasSpeed, m.SpeedKmh, 1),
        number(m.HasSpeed, m.LengthM, 2),
        {m.Asked ? ClassText(m.Class) : QString(), m.Asked ? static_cast<int>(m.Class) : kNone},
        {TravelText(m.Travel), static_cast<int>(m.Travel)},
    };
    // The sorted column's cell goes in last: the list then moves the whole row to its place.
    const int sorted = List->horizontalHeader()->sortIndicatorSection();
    const int row = List->rowCount();
    List->insertRow(row);
    QTableWidgetItem* last = nullptr;
    for (int c = 0; c < kColumns; ++c) {
        auto* item = new TSortItem(cells[c].first, cells[c].second);
        if (c != kTime && c != kSource && c != kClass && c != kDirection)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (c == kTime) {
            item->setData(kEntryRole, static_cast<qulonglong>(Entry));
            item->setToolTip(TimeText(v.StartMs(), v.StartRecord()));
        }
        if (c == kDirection && m.Travel == TTravel::WrongWay) item->setForeground(Qt::red);
        WidenFor(c, cells[c].first);
        if (c == sorted)
            last = item;
        else
            List->setItem(row, c, item);
    }
    if (last) List->setItem(row, sorted, last);
}

void TVehiclePanel::WidenFor(int Column, const QString& Text) {
    // As wide as the cell's text with the margins the list draws around it.
    const int margin = List->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, List) + 1;
    const int width = List->fontMetrics().horizontalAdvance(Text) + 2 * margin + (List->showGrid() ? 1 : 0);
    if (width > List->columnWidth(Column)) List->setColumnWidth(Column, width);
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
        for (int k = 0; k < kVehicleClassCount; ++k)
            total.Classes[k] += c.Classes[k];
        const QString start = c.IntervalStartMs == kNoTime ? QStringLiteral("时间未知") : TimeText(c.IntervalStartMs, 0);
        const QString data = c.DataMs < 0 ? QString() : QString::number(static_cast<double>(c.DataMs) / 1000, 'f', 0);
        QStringList cells;
        if (c.HoldsNoData()) // no data is not no traffic
            cells = {start, QString(), QString(), QString(), QStringLiteral("无数据"), data};
        else
            cells = {start, QString::number(c.Detected), QString::number(c.Device), QString::number(c.Both),
                     QStringLiteral("%1%").arg(VehicleAgreement(c) * 100, 0, 'f', 0), data};
        for (int k = 0; ByClass && k < kVehicleClassCount; ++k)
            cells << (c.HoldsNoData() ? QString() : QString::number(c.Classes[k]));
        SetRow(Counts, r, cells);
    }
    // No vehicle yet: nothing agrees or disagrees.
    const QString agreement = total.Total() == 0 ? QStringLiteral("—")
                                                 : QStringLiteral("%1%").arg(VehicleAgreement(total) * 100, 0, 'f', 1);
    QString text = QStringLiteral("共 %1 辆：仅检测 %2，仅设备 %3，两者 %4，一致 %5")
                       .arg(total.Total())
                       .arg(total.Detected)
                       .arg(total.Device)
                       .arg(total.Both)
                       .arg(agreement);
    if (ByClass) {
        QStringList classes;
        for (int k = 0; k < kVehicleClassCount; ++k)
            classes << QStringLiteral("%1 %2").arg(ClassText(static_cast<TVehicleClass>(k))).arg(total.Classes[k]);
        text += QStringLiteral("；") + classes.join(QStringLiteral("，"));
    }
    Totals->setText(text);
}

// Wide enough for every column the list shows, with its widest cells: a window 1366 px wide
// keeps the rest for the graph.
int TVehiclePanel::ListWidth() const {
    const QHeaderView* header = List->horizontalHeader();
    const QFontMetrics metrics = List->fontMetrics();
    int width = 0;
    for (int c = 0; c < kColumns; ++c)
        if (!List->isColumnHidden(c))
            width += std::max(header->sectionSizeHint(c), metrics.horizontalAdvance(QString::fromUtf8(kWidestCells[c])) + 12);
    width += 2 * List->frameWidth() + List->verticalScrollBar()->sizeHint().width();
    const QMargins margins = widget()->layout()->contentsMargins();
    return width + margins.left() + margins.right();
}

void TVehiclePanel::Choose(int Row) {
    if (Row < 0 || Row >= List->rowCount() || !List->item(Row, kTime)) return;
    const size_t entry = List->item(Row, kTime)->data(kEntryRole).toULongLong();
    if (entry >= Shown.size()) return;
    List->selectRow(Row);
    if (OnChosen) OnChosen(Shown[entry]);
}

// Rows run backwards in time when sorted by time, newest first (as while live).
bool TVehiclePanel::RowsRunBackInTime() const {
    const QHeaderView* header = List->horizontalHeader();
    return header->sortIndicatorSection() == kTime && header->sortIndicatorOrder() == Qt::DescendingOrder;
}

void TVehiclePanel::Step(int Direction) {
    const int rows = List->rowCount();
    if (rows == 0) return;
    const int rowStep = RowsRunBackInTime() ? -Direction : Direction;
    const int current = List->currentRow();
    int row = current < 0 ? (rowStep > 0 ? 0 : rows - 1) : current + rowStep;
    row = std::clamp(row, 0, rows - 1);
    List->setCurrentCell(row, 0);
    Choose(row);
}
