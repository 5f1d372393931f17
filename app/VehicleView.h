#pragma once
// The window's vehicles: follows the node buffer with the vehicle detector after every tick and
// load, fills the vehicle list, moves the graph to a chosen vehicle and exports the list.

#include "app/AcquisitionCycle.h"
#include "graph/VehicleShading.h"
#include "vehicles/VehicleFeed.h"

#include <QString>
#include <functional>
#include <vector>

class QImage;
class QMainWindow;
class TLaserGraph;
class TUserPrompts;
class TVehiclePanel;

class TVehicleView {
public:
    // ShowRecord: shows the records from a buffer index on in the graph, the live display paused.
    TVehicleView(QMainWindow& Window, TAcquisitionCycle& Cycle, TUserPrompts& Prompts,
                 std::function<void(int)> ShowRecord);

    // The detection's settings and the beam pair (none: one laser); the record pace for records
    // without times from the baud rate.
    void Configure(const TVehicleSettings& Settings, const TBeamSettings& Beams, int NewIntervalMinutes, int Baud);
    // After a tick: the records it added.
    void Follow(bool Live);
    // After a file was loaded into the buffer: its vehicles, from its first record to its last.
    // Breaks: buffer indexes of the first records after breaks in the stream (a vehicle ends
    // before each).
    void Loaded(const std::vector<int>& Breaks = {});
    // After a span of a browsed recording replaced the buffer: its vehicles are found a slice at a
    // time by FeedLoaded, so that no step holds the window up.
    void LoadedLater(const std::vector<int>& Breaks = {});
    // Feeds records of the buffer loaded later for about BudgetMs at most; false once all are fed
    // (the list then shows them) or none wait.
    bool FeedLoaded(int BudgetMs);
    void Export();
    // Shades the vehicles found among the records the graph has just drawn.
    void Shade(const TLaserGraph& Graph, QImage& Target, int FirstIndex, int Count);

    TVehiclePanel* Panel;
    TVehicleFeed Feed;
    // Told each road change the detection finds (its text for the events list).
    std::function<void(const QString&)> OnRoadChange;
    int IntervalMinutes = 15;

private:
    void Show(bool Live);
    void TellRoadChanges();
    bool AddSpan(const TBeamSighting& Seen, int Laser, int FirstIndex, int Count);

    QMainWindow& Window;
    TAcquisitionCycle& Cycle;
    TUserPrompts& Prompts;
    std::function<void(int)> ShowRecord;
    std::vector<TVehicleSpan> Spans; // reused from drawing to drawing
    int LoadFed = -1; // records of the buffer loaded later fed so far; -1 when none wait
    std::vector<int> LoadBreaks; // of the records loaded
    size_t ToldChanges = 0;      // road changes of the run told so far
};
