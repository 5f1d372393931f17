#pragma once
// One run of vehicle detection over a stream of records (live, or the pieces of a recording one
// after the other): the detector and the pairing with the sensor's own vehicle records together.

#include "vehicles/VehicleMatcher.h"

class TVehicleRun {
public:
    explicit TVehicleRun(const TVehicleSettings& Settings = {})
        : Detector(Settings), Matcher(Settings.MatchWindowMs) {}

    // Records with their clock times (Times null: unknown). True when the list changed.
    bool Feed(const TLaserNode* Nodes, int Count, const int64_t* Times,
              TVehicleDetector::TBlockKinds Kinds = TVehicleDetector::TBlockKinds::MayHoldVehicleRecords);
    // The records ended (a vehicle still under the sensor ends). True when the list changed.
    bool Finish();

    const std::vector<TVehicleEntry>& Entries() const { return Matcher.Entries(); }
    const TVehicleDetector& GetDetector() const { return Detector; }
    const TVehicleSettings& Settings() const { return Detector.Settings(); }

private:
    TVehicleDetector Detector;
    TVehicleMatcher Matcher;
};
