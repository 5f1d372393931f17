#pragma once
// One run of vehicle detection over a stream of records (live, or the pieces of a recording one
// after the other): the detection (one laser, or two beams paired) and the pairing with the
// sensor's own vehicle records together, the road changes seen, and the stretches of time the
// records cover. With two beams paired, the vehicles go into the list once the beams are paired,
// with their speed, length, class and direction.

#include "vehicles/BeamDetection.h"
#include "vehicles/VehicleCounts.h"
#include "vehicles/VehicleMatcher.h"

#include <vector>

class TVehicleRun final : private TDetectionSink {
public:
    explicit TVehicleRun(const TVehicleSettings& Settings = {}, const TBeamSettings& Beams = {});

    // Records with their clock times (Times null: unknown). True when the list changed.
    bool Feed(const TLaserNode* Nodes, int Count, const int64_t* Times,
              TVehicleDetector::TBlockKinds Kinds = TVehicleDetector::TBlockKinds::MayHoldVehicleRecords);
    // The records ended (a vehicle still under the sensor ends). True when the list changed.
    bool Finish();

    const std::vector<TVehicleEntry>& Entries() const { return Matcher.Entries(); }
    // The road changes, in order.
    const std::vector<TRoadChange>& RoadChanges() const { return Changes; }
    const TDataSpans& Spans() const { return DataSpans; }
    const TVehicleDetector& GetDetector() const { return Detection.FirstBeam(); }
    const TVehicleSettings& Settings() const { return Detection.Settings(); }
    const TBeamSettings& BeamSettings() const { return Detection.BeamSettings(); }

private:
    void FoundVehicle(const TVehicle& Vehicle, const TBeamMeasure& Measure) override;
    void FoundDeviceRecord(const TDeviceVehicle& Record) override;
    void FoundRoadChange(const TRoadChange& Change) override;

    TVehicleMatcher Matcher;
    TBeamDetection Detection;
    std::vector<TRoadChange> Changes;
    TDataSpans DataSpans;
};
