#include "vehicles/VehicleRun.h"

bool TVehicleRun::TakeEvent() {
    switch (Detector.Event()) {
    case TVehicleDetector::TEvent::Vehicle:
        Matcher.AddFound(Detector.Vehicle());
        return true;
    case TVehicleDetector::TEvent::DeviceRecord:
        Matcher.AddDevice(Detector.DeviceRecord());
        return true;
    case TVehicleDetector::TEvent::RoadChange:
        Changes.push_back(Detector.RoadChange());
        return true;
    case TVehicleDetector::TEvent::None:
        break;
    }
    return false;
}

bool TVehicleRun::Feed(const TLaserNode* Nodes, int Count, const int64_t* Times, TVehicleDetector::TBlockKinds Kinds) {
    if (Times) DataSpans.Add(Times, Count);
    bool changed = false;
    for (int done = 0; done < Count;) {
        done += Detector.Feed(Nodes + done, Count - done, Times ? Times + done : nullptr, Kinds);
        changed |= TakeEvent();
    }
    return changed;
}

bool TVehicleRun::Finish() {
    DataSpans.Break();
    bool changed = false;
    while (Detector.Finish())
        changed |= TakeEvent();
    return changed;
}
