#pragma once
// The over-height alarm: a vehicle higher above the road than the limit (a tunnel's or a low
// bridge's clearance) raises it at once, while its readings show it, not when it has passed. A
// reading is over the limit when it is closer than the road level by more than the limit; the
// alarm is raised when a laser's readings stay over it for ConfirmMs (no-echo readings neither
// break nor count), so a bird or a drop of rain crossing the beam raises nothing. After the
// readings have been back under the limit for RearmMs, the next vehicle over it raises a new one.
// The road level is the vehicle detector's, given with each block. Nothing is allocated.

#include "decode/LaserNode.h"
#include "vehicles/VehicleDetector.h"

#include <cstdint>

struct TOverheightSettings {
    int LimitCm = 0;            // 0: off
    int Laser = kAnyLaser;      // the laser whose readings are watched; kAnyLaser: every reading
    int ConfirmMs = 20;         // over the limit this long raises the alarm
    int RearmMs = 1000;         // back under it this long before a new alarm
    int RecordsPerSecond = 3840; // the pace taken for records without clock times
};

// False with Error set when a setting is out of range.
bool CheckOverheightSettings(const TOverheightSettings& Settings, const char*& Error);

struct TOverheightAlarm {
    int64_t FirstOverMs = 0;     // clock time of the first reading over the limit, or kNoTime
    int64_t FirstOverRecord = 0; // counted from the first record fed
    int64_t RaisedRecord = 0;    // the record that raised it
    int HeightCm = 0;            // the highest so far, above the road
    int RoadCm = 0;
    int LimitCm = 0;
    int Laser = kAnyLaser;       // the laser watched, or kAnyLaser
};

class TOverheightWatch {
public:
    explicit TOverheightWatch(const TOverheightSettings& Settings = {});

    // Feeds up to Count records with their clock times (Times null or kNoTime entries: unknown),
    // RoadCm the road level now (0: not known yet, nothing is raised). Returns how many were
    // taken: it stops after the record that raises an alarm, and Raised() then tells so.
    int Feed(const TLaserNode* Nodes, int Count, const int64_t* Times, int RoadCm);
    bool Raised() const { return JustRaised; }
    const TOverheightAlarm& Alarm() const { return Last; }
    const TOverheightSettings& Settings() const { return Config; }

private:
    int64_t MomentOf(const int64_t* Times, int i) const;

    TOverheightSettings Config;
    double PaceUs;
    int64_t Fed = 0;
    bool JustRaised = false;
    bool Over = false, Alarmed = false;
    int64_t OverSinceUs = 0, UnderSinceUs = 0;
    int64_t LastKnownUs = 0, LastKnownRecord = -1;
    TOverheightAlarm Open, Last;
};
