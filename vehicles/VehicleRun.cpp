/*
 * Passes records to the detection, which reports back through the sink methods at the end; these
 * hand vehicles and device records to the matcher for pairing and keep road changes in the order
 * they arrive.
 */
#include "vehicles/VehicleRun.h"

TVehicleRun::TVehicleRun(const TVehicleSettings& Settings, const TBeamSettings& Beams)
    : Matcher(Settings.MatchWindowMs), Detection(Settings, Beams, *this) {}

bool TVehicleRun::Feed(const TLaserNode* Nodes, int Count, const int64_t* Times, TVehicleDetector::TBlockKinds Kinds) {
    // Records without times are still detected on but add nothing to the spans.
    if (Times) DataSpans.Add(Times, Count);
    return Detection.Feed(Nodes, Count, Times, Kinds);
}

bool TVehicleRun::Finish() {
    DataSpans.Break();
    return Detection.Finish();
}

void TVehicleRun::FoundVehicle(const TVehicle& Vehicle, const TBeamMeasure& Measure) {
    Matcher.AddFound(Vehicle, Measure);
}

void TVehicleRun::FoundDeviceRecord(const TDeviceVehicle& Record) {
    Matcher.AddDevice(Record);
}

void TVehicleRun::FoundRoadChange(const TRoadChange& Change) {
    Changes.push_back(Change);
}
