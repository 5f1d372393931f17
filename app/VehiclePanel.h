#pragma once
// The dockable vehicle list: the vehicles of the records in the window (found in the readings,
// reported by the sensor, or both), newest first while live, or sorted by any column the operator
// clicks; with two beams paired their speed, length, class and direction. The counts per interval
// with their totals, the share on which the sensor and the readings agree and, with two beams, the
// counts by class; the export of the list as CSV. A click on a vehicle, or the previous / next
// keys, asks the window to show it.

#include "vehicles/VehicleCounts.h"
#include "vehicles/VehicleMatcher.h"

#include <QDockWidget>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

class TVehiclePanel : public QDockWidget {
public:
    explicit TVehiclePanel(QWidget* Parent);

    // Shows the list and the counts (with the data each interval holds, from Spans); Live: newest first.
    void ShowEntries(const std::vector<TVehicleEntry>& Entries, bool Live, const TDataSpans& Spans = {});
    // Selects the previous (-1) or next (+1) vehicle in time and asks for it to be shown.
    void Step(int Direction);

    std::function<void(const TVehicleEntry&)> OnChosen;
    std::function<void()> OnExport;

    QTableWidget* List;
    QTableWidget* Counts;
    QLabel* Totals;
    QPushButton* Export;
    int64_t IntervalMs = 15 * 60 * 1000;
    // Two beams are paired: the list shows their measures, the counts the classes too.
    void ShowClasses(bool On);

private:
    void ShowCounts(const std::vector<TVehicleEntry>& Entries, const TDataSpans& Spans);
    void Choose(int Row);
    void RemoveRowsFrom(size_t Entry);
    void AddRow(size_t Entry);
    void WidenFor(int Column, const QString& Text);
    bool RowsRunBackInTime() const;
    int ListWidth() const;

    std::vector<TVehicleEntry> Shown;
    bool OperatorSorted = false; // a header was clicked: its order stays
    bool ByClass = false;
    bool WithDates = false; // the vehicles' times fall on several dates
};
