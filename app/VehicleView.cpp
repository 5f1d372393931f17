#include "app/VehicleView.h"

#include "app/VehiclePanel.h"
#include "common/UserPrompts.h"
#include "files/CsvExport.h"
#include "vehicles/VehicleCsv.h"

#include <QKeySequence>
#include <QMainWindow>
#include <QShortcut>

TVehicleView::TVehicleView(QMainWindow& NewWindow, TAcquisitionCycle& NewCycle, TUserPrompts& NewPrompts,
                           std::function<void(int)> NewShowRecord)
    : Panel(new TVehiclePanel(&NewWindow)), Window(NewWindow), Cycle(NewCycle), Prompts(NewPrompts),
      ShowRecord(std::move(NewShowRecord)) {
    Window.addDockWidget(Qt::RightDockWidgetArea, Panel);
    Panel->OnChosen = [this](const TVehicleEntry& Entry) {
        const int index = Feed.BufferIndex(Entry.StartRecord(), Cycle.DroppedRecords);
        if (index >= 0 && index < Cycle.NodeCount) ShowRecord(index);
    };
    Panel->OnExport = [this] { Export(); };
    auto* previous = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), &Window);
    QObject::connect(previous, &QShortcut::activated, Panel, [this] { Panel->Step(-1); });
    auto* next = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Right), &Window);
    QObject::connect(next, &QShortcut::activated, Panel, [this] { Panel->Step(+1); });
    Feed.Restart(Cycle.DroppedRecords);
}

void TVehicleView::Follow(bool Live) {
    if (Cycle.LoadInProgress) return;
    if (Feed.Follow(Cycle.Nodes.Nodes(), Cycle.NodeCount, Cycle.DroppedRecords, Cycle.Times)) Show(Live);
}

void TVehicleView::Loaded() {
    Feed.Restart(Cycle.DroppedRecords);
    Feed.Follow(Cycle.Nodes.Nodes(), Cycle.NodeCount, Cycle.DroppedRecords, Cycle.Times);
    Feed.FinishFile();
    Show(false);
}

void TVehicleView::Show(bool Live) {
    Panel->ShowEntries(Feed.Entries(), Live);
}

void TVehicleView::Export() {
    const QString chosen = Prompts.SaveFileName(&Window, QStringLiteral("CSV (*.csv)"), QString());
    if (chosen.isEmpty()) return;
    std::string error;
    if (!ExportVehicleCsv(CsvFileName(chosen.toStdString()), Feed.Entries(), error))
        Prompts.ShowMessage(&Window, QString::fromStdString(error));
}
