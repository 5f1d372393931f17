#pragma once
// The vehicles of a run: those the detector found and the sensor's own vehicle records, paired by
// time. A sensor record within the match window of a vehicle found (from its start minus the
// window to its end plus the window) is that vehicle; where several could pair, the one whose
// start is nearest wins. Each vehicle found and each record pairs at most once.

#include "vehicles/BeamPairing.h"
#include "vehicles/VehicleDetector.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum class TVehicleSource { Detected, Device, Both };

// "detected", "device", "both".
const char* VehicleSourceName(TVehicleSource Source);

struct TVehicleEntry {
    TVehicleSource Source = TVehicleSource::Detected;
    TVehicle Found;         // when Source is Detected or Both
    TDeviceVehicle Device;  // when Source is Device or Both
    TBeamMeasure Beams;     // speed, length, class and direction, when two beams are paired

    bool HasFound() const { return Source != TVehicleSource::Device; }
    bool HasDevice() const { return Source != TVehicleSource::Detected; }
    // The vehicle's start: that of the vehicle found, else the record's.
    int64_t StartMs() const { return HasFound() ? Found.StartMs : Device.TimeMs; }
    int64_t StartMoment() const { return HasFound() ? Found.StartMoment : Device.Moment; }
    int64_t StartRecord() const { return HasFound() ? Found.StartRecord : Device.Record; }
};

class TVehicleMatcher {
public:
    explicit TVehicleMatcher(int WindowMs = TVehicleSettings{}.MatchWindowMs) : WindowUs(int64_t{WindowMs} * 1000) {}

    // Each returns the index of the entry it made or completed; entries stay in order of start,
    // so an index may move when a later call inserts before it.
    size_t AddFound(const TVehicle& Vehicle, const TBeamMeasure& Beams = {});
    size_t AddDevice(const TDeviceVehicle& Record);
    void Clear() { List.clear(); }

    const std::vector<TVehicleEntry>& Entries() const { return List; }

private:
    bool InWindow(const TVehicle& Vehicle, int64_t Moment) const;
    size_t Insert(const TVehicleEntry& Entry);

    int64_t WindowUs;
    int64_t LongestUs = 0; // the longest vehicle found so far
    std::vector<TVehicleEntry> List;
};

// Vehicles of one interval of clock time, by source.
struct TVehicleCount {
    int64_t IntervalStartMs = 0; // kNoTime: the vehicles whose time is unknown
    int Detected = 0, Device = 0, Both = 0;
    // Every vehicle by its class (one a beam pair did not measure, or only the sensor reported: unknown).
    int Classes[kVehicleClassCount] = {};
    int64_t DataMs = -1;         // the time of data the interval holds; -1: not known
    int64_t EndMs = 0;           // where the interval ends (the next one's start)
    bool HoldsNoData() const { return DataMs == 0 && Total() == 0; }
    int Total() const { return Detected + Device + Both; }
};

// Counts per interval of IntervalMs (intervals start on whole multiples of it since 1970 UTC), in
// time order; intervals without vehicles between the first and last are listed with zeros, and
// the vehicles without a time come last in one count of their own.
std::vector<TVehicleCount> CountVehicles(const std::vector<TVehicleEntry>& Entries, int64_t IntervalMs);

// Vehicles on which the sensor and the detector agree, as a share of all vehicles (1 when none).
double VehicleAgreement(const TVehicleCount& Count);
