#pragma once
// The window's vehicles: follows the node buffer with the vehicle detector after every tick and
// load, fills the vehicle list, moves the graph to a chosen vehicle and exports the list.

#include "app/AcquisitionCycle.h"
#include "vehicles/VehicleFeed.h"

#include <functional>

class QMainWindow;
class TUserPrompts;
class TVehiclePanel;

class TVehicleView {
public:
    // ShowRecord: shows the records from a buffer index on in the graph, the live display paused.
    TVehicleView(QMainWindow& Window, TAcquisitionCycle& Cycle, TUserPrompts& Prompts,
                 std::function<void(int)> ShowRecord);

    // After a tick: the records it added.
    void Follow(bool Live);
    // After a file was loaded into the buffer: its vehicles, from its first record to its last.
    void Loaded();
    void Export();

    TVehiclePanel* Panel;
    TVehicleFeed Feed;

private:
    void Show(bool Live);

    QMainWindow& Window;
    TAcquisitionCycle& Cycle;
    TUserPrompts& Prompts;
    std::function<void(int)> ShowRecord;
};
