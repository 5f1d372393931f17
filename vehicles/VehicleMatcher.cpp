#include "vehicles/VehicleMatcher.h"

#include "vehicles/VehicleCounts.h"

#include "files/time/TimeIndex.h"

#include <algorithm>
#include <cstdlib>
#include <map>

const char* VehicleSourceName(TVehicleSource Source) {
    switch (Source) {
    case TVehicleSource::Detected: return "detected";
    case TVehicleSource::Device: return "device";
    case TVehicleSource::Both: return "both";
    }
    return "";
}

bool TVehicleMatcher::InWindow(const TVehicle& Vehicle, int64_t Moment) const {
    return Moment >= Vehicle.StartMoment - WindowUs && Moment <= Vehicle.EndMoment + WindowUs;
}

size_t TVehicleMatcher::Insert(const TVehicleEntry& Entry) {
    size_t at = List.size();
    while (at > 0 && List[at - 1].StartMoment() > Entry.StartMoment())
        --at;
    List.insert(List.begin() + static_cast<std::ptrdiff_t>(at), Entry);
    return at;
}

// Entries are in time order, so only the last few can lie within a window of a new arrival:
// a search stops at starts too early for even the longest vehicle so far to reach.
size_t TVehicleMatcher::AddFound(const TVehicle& Vehicle, const TBeamMeasure& Beams) {
    LongestUs = std::max(LongestUs, Vehicle.EndMoment - Vehicle.StartMoment);
    // The record nearest the vehicle's start among those in its window.
    size_t best = List.size();
    int64_t bestDistance = INT64_MAX;
    for (size_t i = List.size(); i-- > 0;) {
        const TVehicleEntry& e = List[i];
        if (e.StartMoment() < Vehicle.StartMoment - WindowUs) break;
        if (e.Source != TVehicleSource::Device || !InWindow(Vehicle, e.Device.Moment)) continue;
        const int64_t distance = std::llabs(e.Device.Moment - Vehicle.StartMoment);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    if (best == List.size()) return Insert({TVehicleSource::Detected, Vehicle, {}, Beams});
    TVehicleEntry entry = List[best];
    List.erase(List.begin() + static_cast<std::ptrdiff_t>(best));
    entry.Source = TVehicleSource::Both;
    entry.Found = Vehicle;
    entry.Beams = Beams;
    return Insert(entry);
}

size_t TVehicleMatcher::AddDevice(const TDeviceVehicle& Record) {
    // The unpaired vehicle whose start is nearest the record, among those whose window holds it.
    size_t best = List.size();
    int64_t bestDistance = INT64_MAX;
    for (size_t i = List.size(); i-- > 0;) {
        const TVehicleEntry& e = List[i];
        if (e.StartMoment() < Record.Moment - WindowUs - LongestUs) break;
        if (e.Source != TVehicleSource::Detected || !InWindow(e.Found, Record.Moment)) continue;
        const int64_t distance = std::llabs(e.Found.StartMoment - Record.Moment);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    if (best == List.size()) return Insert({TVehicleSource::Device, {}, Record, {}});
    List[best].Source = TVehicleSource::Both;
    List[best].Device = Record;
    return best;
}

std::vector<TVehicleCount> CountVehicles(const std::vector<TVehicleEntry>& Entries, int64_t IntervalMs) {
    return CountVehicles(Entries, IntervalMs, TDataSpans{}, TCountClock::Utc);
}

double VehicleAgreement(const TVehicleCount& Count) {
    return Count.Total() == 0 ? 1.0 : static_cast<double>(Count.Both) / Count.Total();
}
