#pragma once
// One run of vehicle detection over a stream of records (live, or the pieces of a recording one
// after the other): the detector and the pairing with the sensor's own vehicle records together,
// the road changes seen, and the stretches of time the records cover.

#include "vehicles/VehicleCounts.h"
#include "vehicles/VehicleMatcher.h"

#include <vector>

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
    // The road changes, in order.
    const std::vector<TRoadChange>& RoadChanges() const { return Changes; }
    const TDataSpans& Spans() const { return DataSpans; }
    const TVehicleDetector& GetDetector() const { return Detector; }
    const TVehicleSettings& Settings() const { return Detector.Settings(); }

private:
    bool TakeEvent();

    TVehicleDetector Detector;
    TVehicleMatcher Matcher;
    std::vector<TRoadChange> Changes;
    TDataSpans DataSpans;
};
