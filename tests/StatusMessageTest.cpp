// The status payload: which changes make a status worth sending at once, and the rounded rate.

#include "publish/StatusMessage.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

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

struct TChangeCase {
    const char* What;
    std::function<void(TDeviceStatus&)> Change;
    bool SameState;
};

TEST(StatusMessage, ChangesOfStateAreToldFromCounterUpdates) {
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
    };
    for (const TChangeCase& c : cases) {
        const TDeviceStatus before = BaseStatus();
        TDeviceStatus after = before;
        c.Change(after);
        EXPECT_EQ(after.SameState(before), c.SameState) << c.What;
        EXPECT_EQ(before.SameState(after), c.SameState) << c.What;
    }
}

TEST(StatusMessage, TheRateIsRoundedToWholeBytes) {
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

} // namespace
