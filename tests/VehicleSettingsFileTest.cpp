// The vehicle settings in the settings file: read, refused when they do not go together, written
// back so that they read the same.

#include "common/IniFile.h"
#include "vehicles/VehicleSettingsFile.h"

#include <gtest/gtest.h>

namespace {

TEST(VehicleSettingsFileTest, ReadsRefusesAndRoundTrips) {
    TIniFile ini;
    ini.Parse("[Vehicles]\nThreshold=40\nHysteresis=5\nMinTime=20\nMinGap=250\nRoad=655\nDrift=3\nLaser=2\n"
              "Window=800\nInterval=5\n");
    TVehicleSettings s;
    int interval = 15;
    LoadVehicleSettings(ini, s, interval);
    EXPECT_EQ(s.ThresholdCm, 40);
    EXPECT_EQ(s.HysteresisCm, 5);
    EXPECT_EQ(s.MinBeginMs, 20);
    EXPECT_EQ(s.MinGapMs, 250);
    EXPECT_EQ(s.RoadCm, 655);
    EXPECT_EQ(s.DriftCmPerS, 3);
    EXPECT_EQ(s.Laser, 2);
    EXPECT_EQ(s.MatchWindowMs, 800);
    EXPECT_EQ(interval, 5);

    TIniFile written;
    SaveVehicleSettings(written, s, interval);
    TVehicleSettings again;
    int intervalAgain = 15;
    LoadVehicleSettings(written, again, intervalAgain);
    EXPECT_EQ(again.ThresholdCm, 40);
    EXPECT_EQ(again.RoadCm, 655);
    EXPECT_EQ(again.MatchWindowMs, 800);
    EXPECT_EQ(intervalAgain, 5);

    // A hysteresis as large as the threshold: the section is not used, every value keeps its default.
    TIniFile bad;
    bad.Parse("[Vehicles]\nThreshold=30\nHysteresis=30\nMinGap=500\nInterval=0\n");
    TVehicleSettings defaults;
    int keep = 15;
    LoadVehicleSettings(bad, defaults, keep);
    EXPECT_EQ(defaults.MinGapMs, TVehicleSettings{}.MinGapMs);
    EXPECT_EQ(keep, 15);
}

} // namespace
