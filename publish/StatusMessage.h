#pragma once
// The JSON payloads of PREFIX/status and PREFIX/vehicles (PREFIX/alarms: AlarmMessage.h). Every payload carries "v", the payload
// version: fields are only ever added within a version; a field that changes meaning or goes
// away makes a new version.

#include <cstdint>
#include <string>

struct TLaserNode;
struct TVehicle;
struct TBeamMeasure;

inline constexpr int kPayloadVersion = 2;

// Messages the publisher could not queue or send, by topic.
struct TPublishLosses {
    int64_t Records = 0; // records (CSV lines)
    int64_t Vehicles = 0;
    int64_t Status = 0;
    int64_t Alarms = 0;
    bool Any() const { return Records > 0 || Vehicles > 0 || Status > 0 || Alarms > 0; }
};

// "12 records, 1 vehicle message, 3 status messages, 1 alarm message" for what was lost; empty when nothing.
std::string LossesText(const TPublishLosses& Losses);

// The road changes the vehicle detector found since publishing began: how many, and the newest.
struct TRoadNews {
    int64_t Changes = 0;
    int FromCm = 0, ToCm = 0;
    int64_t TimeMs = INT64_MIN; // when the new level began; INT64_MIN: unknown
    int Laser = 0;
    bool operator==(const TRoadNews&) const = default;
};

struct TDeviceStatus {
    std::string Device;        // device path or tcp://HOST:PORT
    int Baud = 0;
    std::string State;         // "connected", "away", "closed"
    std::string RecordingFile; // the archive being recorded into; empty when not recording
    int64_t ReceivedBytes = 0;
    double BytesPerSecond = 0;
    int64_t LostBytes = 0;     // received but not recorded
    int64_t UnpackedBytes = 0; // recorded but left outside the archives
    TPublishLosses PublishLost;
    TRoadNews Road;
    int64_t UtcMs = 0;

    // The fields that make a status worth sending at once when they change (the counters and
    // the rate go out with the regular status).
    bool SameState(const TDeviceStatus& Other) const;
};

std::string StatusJson(const TDeviceStatus& Status);
// The last will: what the broker sends in the publisher's name when it vanishes without a goodbye.
std::string OfflineStatusJson(const std::string& Device, int Baud);
// One vehicle record the device sent ("#CART..."), with its receive time.
std::string DeviceVehicleJson(const TLaserNode& Record, int64_t UtcMs, const std::string& Device);
// One vehicle the program's detector found in Laser's readings; speed, length, class and direction
// from Measure when two beams measured it, else null.
std::string DetectedVehicleJson(const TVehicle& Vehicle, int Laser, const std::string& Device,
                                const TBeamMeasure& Measure);
