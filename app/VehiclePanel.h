#pragma once
// The dockable vehicle list: the vehicles of the records in the window (found in the readings,
// reported by the sensor, or both), newest first while live; the counts per interval with their
// totals and the share on which the sensor and the readings agree; the export of the list as CSV.
// A click on a vehicle, or the previous / next keys, asks the window to show it.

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

private:
    void ShowCounts(const std::vector<TVehicleEntry>& Entries, const TDataSpans& Spans);
    void Choose(int Row);

    std::vector<size_t> RowEntry; // entry of each row
    std::vector<TVehicleEntry> Shown;
    bool NewestFirst = false;
};
