#pragma once
// One run of vehicle detection over a stream of records (live, or the pieces of a recording one
// after the other): the detector and the pairing with the sensor's own vehicle records together,
// the road changes seen, and the stretches of time the records cover. With two beams paired, a
// detector reads each beam and the vehicles go into the list once the beams are paired, with their
// speed, length, class and direction.

#include "vehicles/BeamPairing.h"
#include "vehicles/VehicleCounts.h"
#include "vehicles/VehicleMatcher.h"

#include <memory>
#include <vector>

class TVehicleRun {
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
    const TVehicleDetector& GetDetector() const { return Detector; }
    const TVehicleSettings& Settings() const { return Detector.Settings(); }
    const TBeamSettings& BeamSettings() const { return Beams; }

private:
    static constexpr int kStepRecords = 256;
    bool FeedBeam(TVehicleDetector& Beam, int BeamNo, const TLaserNode* Nodes, int Count, const int64_t* Times,
                  TVehicleDetector::TBlockKinds Kinds);
    bool TakeEvent(TVehicleDetector& Beam, int BeamNo);
    void FollowClock(int Count, const int64_t* Times);
    bool TakePaired();

    TBeamSettings Beams;
    TVehicleDetector Detector;
    std::unique_ptr<TVehicleDetector> Second; // the second beam's, when paired
    std::unique_ptr<TBeamPairing> Pairing;
    TVehicleMatcher Matcher;
    // The moment of the last record fed, as the detectors reckon it, for the pairing's windows.
    int64_t ClockMoment = 0, ClockRecord = 0, Records = 0;
    double PaceUs;
    // The record pace from the clock times, over 30 to 60 s (5 s and more at the start): two marks
    // that leapfrog, so a pause in the stream upsets it for a minute at most.
    struct TMark {
        int64_t Record = -1, Ms = 0;
    };
    TMark Older, Newer;
    void MeasurePace(int64_t Record, int64_t Ms);
    std::vector<TRoadChange> Changes;
    TDataSpans DataSpans;
};
