/*
 * Carries the records of the node buffer through the vehicle feed to the panel, the graph's
 * shading and the CSV export. Records come in by a tick (Follow), by a whole load (Loaded), or by
 * a load announced with LoadedLater and then fed by repeated FeedLoaded calls until one returns
 * false. Vehicles hold record numbers, which Feed.BufferIndex turns into buffer indexes with
 * Cycle.DroppedRecords before the graph can use them. New results reach the panel through Show,
 * which also tells the road changes not told yet.
 */
#include "app/VehicleView.h"

#include "app/VehiclePanel.h"
#include "common/UserPrompts.h"
#include "files/export/CsvExport.h"
#include "files/time/TimeIndex.h"
#include "vehicles/VehicleCsv.h"

#include <QDateTime>
#include <QKeySequence>
#include <algorithm>
#include <chrono>
#include <QMainWindow>
#include <QShortcut>

// The window is the panel's Qt parent and deletes it; Panel here is a plain pointer. The callbacks
// and shortcuts capture this, so the view must not move or end while the window can still deliver
// them.
TVehicleView::TVehicleView(QMainWindow& NewWindow, TAcquisitionCycle& NewCycle, TUserPrompts& NewPrompts,
                           std::function<void(int)> NewShowRecord)
    : Panel(new TVehiclePanel(&NewWindow)), Window(NewWindow), Cycle(NewCycle), Prompts(NewPrompts),
      ShowRecord(std::move(NewShowRecord)) {
    Window.addDockWidget(Qt::RightDockWidgetArea, Panel);
    Panel->OnChosen = [this](const TVehicleEntry& Entry) {
        // The vehicle's first record may no longer be in the buffer; a choice whose index falls
        // outside 0 to NodeCount - 1 does nothing.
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
    // While a load is in progress the buffer is not read here; otherwise the panel is refilled
    // only when the feed returns true.
    if (Cycle.LoadInProgress) return;
    if (Feed.Follow(Cycle.Nodes.Nodes(), Cycle.NodeCount, Cycle.DroppedRecords, Cycle.Times)) Show(Live);
}

void TVehicleView::Loaded(const std::vector<int>& Breaks) {
    // Drops a sliced feed still waiting from LoadedLater, so that FeedLoaded does not go on with
    // records this call feeds whole.
    LoadFed = -1;
    LoadBreaks = Breaks;
    Feed.Restart(Cycle.DroppedRecords);
    Feed.Follow(Cycle.Nodes.Nodes(), Cycle.NodeCount, Cycle.DroppedRecords, Cycle.Times, &LoadBreaks);
    Feed.FinishFile();
    Show(false);
}

void TVehicleView::LoadedLater(const std::vector<int>& Breaks) {
    LoadBreaks = Breaks;
    Feed.Restart(Cycle.DroppedRecords);
    // Zero means waiting, even for an empty buffer: FeedLoaded then skips its loop, finishes and
    // shows the empty result. The panel is not refreshed here.
    LoadFed = 0;
}

bool TVehicleView::FeedLoaded(int BudgetMs) {
    if (LoadFed < 0) return false;
    // 262,144 records. A buffer of 600,000 is fed up to 262,144, then 524,288, then 600,000. The
    // clock is read only between slices, so a call can overrun its budget by one slice, and a
    // budget of 0 still makes progress.
    constexpr int kSlice = 1 << 18;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(BudgetMs);
    if (LoadFed > Cycle.NodeCount) LoadFed = 0; // the buffer changed under it
    while (LoadFed < Cycle.NodeCount) { // a slice at least
        LoadFed = std::min(LoadFed + kSlice, Cycle.NodeCount);
        Feed.Follow(Cycle.Nodes.Nodes(), LoadFed, Cycle.DroppedRecords, Cycle.Times, &LoadBreaks);
        if (std::chrono::steady_clock::now() >= end) break;
    }
    if (LoadFed < Cycle.NodeCount) return true;
    // Cleared before finishing, so FinishFile runs once for each load and later calls return false
    // at once.
    LoadFed = -1;
    Feed.FinishFile();
    Show(false);
    return false;
}

void TVehicleView::Show(bool Live) {
    Panel->ShowEntries(Feed.Entries(), Live, Feed.Spans());
    TellRoadChanges();
}

void TVehicleView::TellRoadChanges() {
    const std::vector<TRoadChange>& changes = Feed.RoadChanges();
    if (changes.size() < ToldChanges) ToldChanges = 0; // a new run
    // The count goes on even when OnRoadChange is not set, so changes passed over then are not
    // told later.
    for (; ToldChanges < changes.size(); ++ToldChanges) {
        const TRoadChange& c = changes[ToldChanges];
        const QString when = c.TimeMs == kNoTime
                                 ? QStringLiteral("record %1").arg(c.Record)
                                 : QDateTime::fromMSecsSinceEpoch(c.TimeMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        // With a beam pair the change is told under the first laser; otherwise under the laser of
        // the settings, where a negative number leaves the suffix out.
        const int laser = Feed.GetBeams().On() ? Feed.GetBeams().FirstLaser : Feed.GetSettings().Laser;
        if (OnRoadChange)
            OnRoadChange(QStringLiteral("road level moved from %1 cm to %2 cm at %3%4: vehicles are measured "
                                        "against the new level")
                             .arg(c.FromCm)
                             .arg(c.ToCm)
                             .arg(when)
                             .arg(laser < 0 ? QString() : QStringLiteral(" (laser %1)").arg(laser)));
    }
}

void TVehicleView::Export() {
    const QString chosen = Prompts.SaveFileName(&Window, QStringLiteral("CSV (*.csv)"), QString());
    if (chosen.isEmpty()) return;
    std::string error;
    // Writes the feed's entries, not the panel's rows, so a sorting chosen in the list does not
    // reach the file.
    if (!ExportVehicleCsv(CsvFileName(chosen.toStdString()), Feed.Entries(), error))
        Prompts.ShowMessage(&Window, QString::fromStdString(error));
}

// Walks from the newest vehicle back and stops at the first that ended before FirstIndex. With
// FirstIndex 1000 and Count 500, a vehicle at 1600 to 1700 is passed over, one at 1400 to 1600 is
// shaded, and one at 900 to 950 ends the walk.
void TVehicleView::Shade(const TLaserGraph& Graph, QImage& Target, int FirstIndex, int Count) {
    Spans.clear();
    const std::vector<TVehicleEntry>& entries = Feed.Entries();
    const TBeamSettings& beams = Feed.GetBeams();
    // Entries are in time order: only the newest few can reach the records shown while live.
    for (size_t i = entries.size(); i-- > 0;) {
        const TVehicleEntry& e = entries[i];
        if (!e.HasFound()) continue;
        if (!e.Beams.Asked) { // one laser's detector, or every reading's
            if (!AddSpan({e.Found.StartRecord, e.Found.EndRecord, e.Found.HeightCm()}, Feed.GetSettings().Laser,
                         FirstIndex, Count))
                break;
            continue;
        }
        // Each beam as it saw the vehicle, on its own laser's strip.
        const bool first = AddSpan(e.Beams.Beam[0], beams.FirstLaser, FirstIndex, Count);
        // Both beams are added before the test, since one may reach the records shown when the
        // other does not. The walk ends only when both ended too early.
        const bool second = AddSpan(e.Beams.Beam[1], beams.SecondLaser, FirstIndex, Count);
        if (!first && !second) break;
    }
    ShadeVehicles(Target, Graph, FirstIndex, Count, Spans);
}

// False when the sighting ended before the records shown (so do those before it).
bool TVehicleView::AddSpan(const TBeamSighting& Seen, int Laser, int FirstIndex, int Count) {
    // A beam that did not see the vehicle says nothing about older ones, so the walk must go on.
    if (!Seen.Seen()) return true;
    const int first = Feed.BufferIndex(Seen.First, Cycle.DroppedRecords);
    const int last = Feed.BufferIndex(Seen.Last, Cycle.DroppedRecords);
    if (last < FirstIndex) return false;
    // A vehicle whose start has a negative index is shaded from the buffer's first record.
    if (first <= FirstIndex + Count) Spans.push_back({std::max(first, 0), last, Seen.HeightCm, Laser});
    return true;
}

void TVehicleView::Configure(const TVehicleSettings& Settings, const TBeamSettings& Beams, int NewIntervalMinutes,
                             int Baud) {
    TVehicleSettings settings = Settings;
    // At 115200 baud this gives 3840 records a second; the lower bound of 1 keeps the pace from
    // becoming 0 below 30 baud.
    settings.RecordsPerSecond = std::max(Baud / 30, 1); // 3-byte frames of 10 bits a byte
    Feed.SetBeams(Beams, Cycle.DroppedRecords);
    Feed.SetSettings(settings, Cycle.DroppedRecords);
    Panel->ShowClasses(Beams.On());
    IntervalMinutes = NewIntervalMinutes;
    // Widened before multiplying, as an int product would overflow from 35,792 minutes on. It is
    // set before Show so that the refill finds the new interval.
    Panel->IntervalMs = int64_t{IntervalMinutes} * 60'000;
    Show(Cycle.DisplayOn);
}
