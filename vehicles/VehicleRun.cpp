#include "vehicles/VehicleRun.h"

bool TVehicleRun::Feed(const TLaserNode* Nodes, int Count, const int64_t* Times, TVehicleDetector::TBlockKinds Kinds) {
    bool changed = false;
    for (int done = 0; done < Count;) {
        done += Detector.Feed(Nodes + done, Count - done, Times ? Times + done : nullptr, Kinds);
        if (Detector.Event() == TVehicleDetector::TEvent::Vehicle) {
            Matcher.AddFound(Detector.Vehicle());
            changed = true;
        } else if (Detector.Event() == TVehicleDetector::TEvent::DeviceRecord) {
            Matcher.AddDevice(Detector.DeviceRecord());
            changed = true;
        }
    }
    return changed;
}

bool TVehicleRun::Finish() {
    if (!Detector.Finish()) return false;
    Matcher.AddFound(Detector.Vehicle());
    return true;
}
