/*
 * Builds the JSON texts for the status and vehicle topics, and the words for what was lost on the
 * way. Each payload is put together as a QJsonObject and written on one line; the regular status
 * and the last will share their first fields. A value that is not known goes out as null under its
 * usual key, so a subscriber finds the same keys whether or not it was measured.
 */
#include "publish/StatusMessage.h"

#include "common/Version.h"
#include "decode/LaserNode.h"
#include "files/time/TimeIndex.h"
#include "vehicles/BeamPairing.h"
#include "vehicles/VehicleDetector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

QString Utf8(const std::string& Text) {
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

// FormatUtcTime returns the end of what it wrote. An end equal to the start means that it wrote
// nothing, and the time becomes null.
QJsonValue TimeValue(int64_t UtcMs) {
    char text[32];
    const char* end = FormatUtcTime(UtcMs, text);
    if (end == text) return QJsonValue::Null;
    return QString::fromLatin1(text, end - text);
}

// QJsonObject keeps its keys sorted, so the order of the assignments does not show in the payload.
std::string Compact(const QJsonObject& Object) {
    return QJsonDocument(Object).toJson(QJsonDocument::Compact).toStdString();
}

// Shared by the status and the last will, so a subscriber can read both with the same code and
// tell them apart by "state".
QJsonObject Header(const std::string& State, const std::string& Device, int Baud) {
    QJsonObject o;
    o["v"] = kPayloadVersion;
    o["state"] = Utf8(State);
    o["device"] = Utf8(Device);
    o["baud"] = Baud;
    o["program"] = QString("qmx ") + QmxVersionText();
    return o;
}

std::string Counted(int64_t Count, const char* One, const char* Many) {
    return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

} // namespace

std::string LossesText(const TPublishLosses& Losses) {
    std::string text;
    // A zero count adds nothing, not even a comma; the separator depends on text already holding a
    // part.
    auto add = [&](int64_t Count, const char* One, const char* Many) {
        if (Count == 0) return;
        if (!text.empty()) text += ", ";
        text += Counted(Count, One, Many);
    };
    add(Losses.Records, "record", "records");
    add(Losses.Vehicles, "vehicle message", "vehicle messages");
    add(Losses.Status, "status message", "status messages");
    add(Losses.Alarms, "alarm message", "alarm messages");
    return text;
}

// Bytes received, their rate and the time are left out: they change while data flows and would
// make each status look new. The losses are compared one by one, so a new member of TPublishLosses
// has to be added here, while Road's own comparison takes in new members by itself.
bool TDeviceStatus::SameState(const TDeviceStatus& Other) const {
    return Device == Other.Device && Baud == Other.Baud && State == Other.State &&
           RecordingFile == Other.RecordingFile && LostBytes == Other.LostBytes &&
           UnpackedBytes == Other.UnpackedBytes && PublishLost.Records == Other.PublishLost.Records &&
           PublishLost.Vehicles == Other.PublishLost.Vehicles && PublishLost.Status == Other.PublishLost.Status &&
           PublishLost.Alarms == Other.PublishLost.Alarms && Road == Other.Road;
}

std::string StatusJson(const TDeviceStatus& Status) {
    QJsonObject o = Header(Status.State, Status.Device, Status.Baud);
    o["time"] = TimeValue(Status.UtcMs);
    o["recording"] = Status.RecordingFile.empty() ? QJsonValue(QJsonValue::Null) : Utf8(Status.RecordingFile);
    // The casts pick QJsonValue's qint64 constructor; where int64_t is a long, the call would
    // otherwise be ambiguous.
    o["received_bytes"] = static_cast<qint64>(Status.ReceivedBytes);
    // Adding a half before the cast cuts off the fraction rounds a rate that is not negative:
    // 959.6 becomes 960.1 and goes out as 960.
    o["bytes_per_second"] = static_cast<qint64>(Status.BytesPerSecond + 0.5);
    o["lost_bytes"] = static_cast<qint64>(Status.LostBytes);
    o["unpacked_bytes"] = static_cast<qint64>(Status.UnpackedBytes);
    QJsonObject lost;
    lost["records"] = static_cast<qint64>(Status.PublishLost.Records);
    lost["vehicles"] = static_cast<qint64>(Status.PublishLost.Vehicles);
    lost["status"] = static_cast<qint64>(Status.PublishLost.Status);
    lost["alarms"] = static_cast<qint64>(Status.PublishLost.Alarms);
    o["publish_lost"] = lost;
    o["road_changes"] = static_cast<qint64>(Status.Road.Changes);
    // Without a change the members of Road hold only their defaults, which would read as a change
    // from 0 to 0 on laser 0, so null is sent instead.
    if (Status.Road.Changes > 0) {
        QJsonObject road;
        road["time"] = TimeValue(Status.Road.TimeMs);
        road["from"] = Status.Road.FromCm;
        road["to"] = Status.Road.ToCm;
        road["laser"] = Status.Road.Laser < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(Status.Road.Laser); // null: every reading
        o["road_change"] = road;
    } else {
        o["road_change"] = QJsonValue::Null;
    }
    return Compact(o);
}

// Carries no time and no counters: the broker gets this text in advance and sends it at a moment
// nobody can know then.
std::string OfflineStatusJson(const std::string& Device, int Baud) {
    return Compact(Header("offline", Device, Baud));
}

// "source" tells these messages from the detected ones. The record's numbers go out as they are,
// without names or units.
std::string DeviceVehicleJson(const TLaserNode& Record, int64_t UtcMs, const std::string& Device) {
    QJsonObject o;
    o["v"] = kPayloadVersion;
    o["source"] = "device";
    o["device"] = Utf8(Device);
    o["time"] = TimeValue(UtcMs);
    o["code"] = Record.Kind;
    // The record's numbers in the order of the CSV line's distance, param2, param3, param4.
    o["values"] = QJsonArray{Record.Distance, Record.Param2, Record.Param3, Record.Param4};
    return Compact(o);
}

// First sets what the detection always gives, then nulls for the measured fields, then overwrites
// those that Measure can fill. The nulls must come before the values, or they would wipe them out.
std::string DetectedVehicleJson(const TVehicle& Vehicle, int Laser, const std::string& Device,
                                const TBeamMeasure& Measure) {
    QJsonObject o;
    o["v"] = kPayloadVersion;
    o["source"] = "detected";
    o["device"] = Utf8(Device);
    o["time"] = TimeValue(Vehicle.StartMs);
    o["end"] = TimeValue(Vehicle.EndMs);
    o["duration_ms"] = static_cast<qint64>(Vehicle.DurationMs());
    o["laser"] = Laser < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(Laser); // null: every reading
    o["height"] = Vehicle.HeightCm();
    o["lowest"] = Vehicle.LowestCm;
    o["road"] = Vehicle.RoadCm;
    // Measured only where two beams are paired and both saw the vehicle; never made up.
    for (const char* field : {"speed_kmh", "length_m", "class", "direction"})
        o[field] = QJsonValue::Null;
    // Class, speed with length, and direction each depend on a condition of their own, so one can
    // be given while another stays null.
    if (Measure.Asked) o["class"] = VehicleClassName(Measure.Class);
    if (Measure.HasSpeed) {
        // One decimal for the speed and two for the length: 83.46 becomes 835 / 10 = 83.5, and
        // 4.567 becomes 457 / 100 = 4.57.
        o["speed_kmh"] = std::round(Measure.SpeedKmh * 10) / 10;
        o["length_m"] = std::round(Measure.LengthM * 100) / 100;
    }
    if (Measure.Travel != TTravel::Unknown) o["direction"] = TravelName(Measure.Travel);
    return Compact(o);
}
