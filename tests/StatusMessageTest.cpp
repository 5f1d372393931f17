// The status payload: which changes make a status worth sending at once, and the rounded rate;
// the alarm payload and what a one-laser vehicle says of speed and length.

#include "files/time/TimeIndex.h"
#include "publish/AlarmMessage.h"
#include "publish/StatusMessage.h"
#include "vehicles/BeamPairing.h"
#include "vehicles/OverheightWatch.h"
#include "vehicles/VehicleDetector.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Builds statuses, alarms and vehicles by hand, turns them into JSON payloads and looks for the
// exact field text in the result. The status tests start from this connected device with 4 lost
// bytes and change one or two fields, so a failed check points at what was changed. The alarm and
// vehicle tests fill their own structs. Most checks look for a piece of the text and leave the
// rest free; the alarm payload is compared whole. Each test builds its own data, so they can run
// in any order.
TDeviceStatus BaseStatus() {
    TDeviceStatus s;
    s.Device = "/dev/ttyUSB0";
    s.Baud = 115200;
    s.State = "connected";
    s.RecordingFile = "/data/a.zip";
    s.ReceivedBytes = 1000;
    s.BytesPerSecond = 300;
    s.LostBytes = 4;
    s.UnpackedBytes = 0;
    s.UtcMs = 1765850400000;
    return s;
}

// One edit to a status and the answer expected after it: Change alters a copy in place, and
// SameState is true when the edit should not count as a new state.
struct TChangeCase {
    const char* What;
    std::function<void(TDeviceStatus&)> Change;
    bool SameState;
};

TEST(StatusMessage, ChangesOfStateAreToldFromCounterUpdates) {
    // Values that move during normal running (received bytes, rate, clock) leave the state the
    // same. Loss counters are counters too, but one more lost byte or record is already a new
    // state. A field added to the status needs a row here, or its side of this split goes
    // unchecked.
    const TChangeCase cases[] = {
        {"nothing", [](TDeviceStatus&) {}, true},
        {"received bytes", [](TDeviceStatus& s) { s.ReceivedBytes += 500; }, true},
        {"rate", [](TDeviceStatus& s) { s.BytesPerSecond = 1200; }, true},
        {"clock", [](TDeviceStatus& s) { s.UtcMs += 1000; }, true},
        {"state", [](TDeviceStatus& s) { s.State = "away"; }, false},
        {"device", [](TDeviceStatus& s) { s.Device = "/dev/ttyUSB1"; }, false},
        {"baud", [](TDeviceStatus& s) { s.Baud = 9600; }, false},
        {"recording file", [](TDeviceStatus& s) { s.RecordingFile.clear(); }, false},
        {"lost bytes", [](TDeviceStatus& s) { s.LostBytes += 1; }, false},
        {"unpacked bytes", [](TDeviceStatus& s) { s.UnpackedBytes = 17; }, false},
        {"lost records", [](TDeviceStatus& s) { s.PublishLost.Records = 3; }, false},
        {"lost vehicles", [](TDeviceStatus& s) { s.PublishLost.Vehicles = 1; }, false},
        {"lost status", [](TDeviceStatus& s) { s.PublishLost.Status = 1; }, false},
        {"lost alarms", [](TDeviceStatus& s) { s.PublishLost.Alarms = 1; }, false},
        {"a road change", [](TDeviceStatus& s) { s.Road.Changes = 1; }, false},
        {"the newest road level", [](TDeviceStatus& s) { s.Road.ToCm = 580; }, false},
    };
    for (const TChangeCase& c : cases) {
        const TDeviceStatus before = BaseStatus();
        TDeviceStatus after = before;
        c.Change(after);
        // Asked both ways round: a comparison that noticed only growth, such as LostBytes going
        // from 4 to 5, would pass one line and fail the other.
        EXPECT_EQ(after.SameState(before), c.SameState) << c.What;
        EXPECT_EQ(before.SameState(after), c.SameState) << c.What;
    }
}

TEST(StatusMessage, TheRateIsRoundedToWholeBytes) {
    // The rows sit on both sides of the half: 0.49 gives 0 and 0.5 gives 1. Cutting off the
    // fraction instead would turn 1499.6 into 1499 and fail its row.
    const struct {
        double Rate;
        const char* Field;
    } cases[] = {
        {0, "\"bytes_per_second\":0"},         {0.49, "\"bytes_per_second\":0"},
        {0.5, "\"bytes_per_second\":1"},       {1499.4, "\"bytes_per_second\":1499"},
        {1499.6, "\"bytes_per_second\":1500"}, {11519.99, "\"bytes_per_second\":11520"},
    };
    for (const auto& c : cases) {
        TDeviceStatus s = BaseStatus();
        s.BytesPerSecond = c.Rate;
        const std::string json = StatusJson(s);
        EXPECT_NE(json.find(c.Field), std::string::npos) << c.Rate << ": " << json;
    }
}

TEST(StatusMessage, LostAlarmsAreCountedInTheStatusAndNamed) {
    TDeviceStatus s = BaseStatus();
    s.PublishLost.Alarms = 2;
    const std::string json = StatusJson(s);
    EXPECT_NE(json.find("\"alarms\":2"), std::string::npos) << json;
    EXPECT_TRUE(s.PublishLost.Any());
    // The whole text is compared, so kinds with no loss must stay out of it. The 4 lost bytes of
    // the base status are counted apart from PublishLost and do not show here.
    EXPECT_EQ(LossesText(s.PublishLost), "2 alarm messages");
}

TEST(StatusMessage, AnAlarmTellsTheFirstReadingOverTheLimitAndItsHeights) {
    TOverheightAlarm alarm;
    alarm.FirstOverMs = 1765850400123; // 2025-12-16T02:00:00.123Z
    alarm.HeightCm = 452;
    alarm.LimitCm = 400;
    alarm.RoadCm = 600;
    alarm.Laser = 1;
    const std::string json = OverheightAlarmJson(alarm, "/dev/ttyUSB0");
    // A full comparison: the keys come in alphabetical order without spaces, and a key added,
    // dropped or moved breaks this test. The version is taken from kPayloadVersion, so raising it
    // does not.
    EXPECT_EQ(json, "{\"alarm\":\"overheight\",\"device\":\"/dev/ttyUSB0\",\"height\":452,\"laser\":1,"
                    "\"limit\":400,\"road\":600,\"time\":\"2025-12-16T02:00:00.123Z\",\"v\":" +
                        std::to_string(kPayloadVersion) + "}");
    // A time that could not be known is null, not a made-up one.
    alarm.FirstOverMs = kNoTime;
    EXPECT_NE(OverheightAlarmJson(alarm, "d").find("\"time\":null"), std::string::npos);
}

TEST(StatusMessage, ADetectedVehicleOfOneLaserHasNoSpeedLengthClassOrDirection) {
    TVehicle v;
    v.StartMs = 1765850400000;
    v.EndMs = 1765850400300;
    // LowestCm is a distance from the laser, not a height: the expected height is the road
    // distance less this one, 600 - 200 = 400.
    v.LowestCm = 200;
    v.RoadCm = 600;
    // With a default TBeamMeasure the class is null, while the measures in the next test, begun
    // with MeasureOneBeam, give "unknown" when there is no speed.
    const std::string json = DetectedVehicleJson(v, 0, "/dev/ttyUSB0", TBeamMeasure{});
    for (const char* field : {"\"speed_kmh\":null", "\"length_m\":null", "\"class\":null", "\"direction\":null",
                              "\"height\":400"})
        EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
}

// Two beams: a vehicle both measured carries its measures; one they could not measure (it stopped
// between the beams, one beam missed it) has the class "unknown" and no speed, never a made-up one.
TEST(StatusMessage, ADetectedVehicleOfTwoBeamsCarriesWhatThePairMeasured) {
    TVehicle v;
    v.StartMs = 1765850400000;
    v.EndMs = 1765850400300;
    v.LowestCm = 450;
    v.RoadCm = 600;
    TBeamMeasure measured = MeasureOneBeam();
    measured.BothBeams = measured.HasSpeed = true;
    measured.SpeedKmh = 62.347;
    // More digits than the payload keeps: 4.456 is looked for as 4.46.
    measured.LengthM = 4.456;
    measured.Class = TVehicleClass::Car;
    measured.Travel = TTravel::Forward;
    // Copied once the measures are filled in, so only Travel differs: the speed stays positive and
    // the direction is told by its own field.
    TBeamMeasure wrongWay = measured;
    wrongWay.Travel = TTravel::WrongWay;
    // No speed is set here, yet the direction is: the payload must give "forward" beside a null
    // speed, so the one may not depend on the other.
    TBeamMeasure stopped = MeasureOneBeam();
    stopped.BothBeams = true;
    stopped.Travel = TTravel::Forward;
    const TBeamMeasure missed = MeasureOneBeam();
    struct TCase {
        const char* What;
        TBeamMeasure Measure;
        // Each of these pieces must be in the payload; a row lists only what matters to its case.
        std::vector<std::string> Fields;
    } cases[] = {
        {"measured", measured,
         {"\"speed_kmh\":62.3", "\"length_m\":4.46", "\"class\":\"car\"", "\"direction\":\"forward\"", "\"laser\":1"}},
        {"wrong way", wrongWay, {"\"speed_kmh\":62.3", "\"direction\":\"wrong_way\""}},
        {"stopped between the beams", stopped,
         {"\"speed_kmh\":null", "\"length_m\":null", "\"class\":\"unknown\"", "\"direction\":\"forward\""}},
        {"one beam missed it", missed,
         {"\"speed_kmh\":null", "\"length_m\":null", "\"class\":\"unknown\"", "\"direction\":null"}},
    };
    for (const TCase& c : cases) {
        const std::string json = DetectedVehicleJson(v, 1, "/dev/ttyUSB0", c.Measure);
        for (const std::string& field : c.Fields)
            EXPECT_NE(json.find(field), std::string::npos) << c.What << ": " << field << " in " << json;
    }
}

TEST(StatusMessage, TheStatusTellsTheRoadChangesAndTheNewestOne) {
    TDeviceStatus s = BaseStatus();
    std::string json = StatusJson(s);
    // Before any change the count is 0 and the change itself is null, not an object full of zeros.
    EXPECT_NE(json.find("\"road_changes\":0"), std::string::npos) << json;
    EXPECT_NE(json.find("\"road_change\":null"), std::string::npos) << json;
    // Filled by position: count of changes, old level, new level, time, laser. Reordering the
    // members of the struct would silently mix these up, though the check below would then fail.
    s.Road = {2, 650, 600, 1765850400123, 0};
    json = StatusJson(s);
    EXPECT_NE(json.find("\"road_changes\":2"), std::string::npos) << json;
    EXPECT_NE(json.find("\"road_change\":{\"from\":650,\"laser\":0,\"time\":\"2025-12-16T02:00:00.123Z\",\"to\":600}"),
              std::string::npos)
        << json;
    s.Road.TimeMs = kNoTime; // a recording without times: the time is unknown, not made up
    // The piece spans two neighbouring keys, so it also shows that the new level is still told
    // when the time is not.
    EXPECT_NE(StatusJson(s).find("\"time\":null,\"to\":600"), std::string::npos) << StatusJson(s);
}

} // namespace
