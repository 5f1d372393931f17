// The beam pair's and the over-height alarm's settings in the settings file: read, refused when
// unusable, written back so that they read the same, and a file of defaults left alone.

#include "common/IniFile.h"
#include "vehicles/BeamSettingsFile.h"

#include <gtest/gtest.h>

namespace {

TEST(BeamSettingsFileTest, ReadsRefusesAndRoundTrips) {
    TIniFile ini;
    // The pair is given as 1,0 so that a reader that sorted the two lasers would fail the checks
    // below.
    ini.Parse("[Beams]\nPair=1,0\nSpacing=250\nFootprint=30\nClasses=2,6,8,14\nHeightLimit=410\nHeightLaser=1\n");
    TBeamSettings beams;
    TOverheightSettings alarm;
    LoadBeamSettings(ini, beams, alarm);
    EXPECT_EQ(beams.FirstLaser, 1);
    EXPECT_EQ(beams.SecondLaser, 0);
    EXPECT_EQ(beams.SpacingCm, 250);
    EXPECT_EQ(beams.FootprintCm, 30);
    EXPECT_EQ(beams.Classes.Text(), "2,6,8,14");
    EXPECT_EQ(alarm.LimitCm, 410);
    EXPECT_EQ(alarm.Laser, 1);

    // A second, empty ini takes the save, so what is read back can only come from what
    // SaveBeamSettings wrote.
    TIniFile written;
    SaveBeamSettings(written, beams, alarm);
    TBeamSettings again;
    TOverheightSettings alarmAgain;
    LoadBeamSettings(written, again, alarmAgain);
    EXPECT_EQ(again.FirstLaser, 1);
    EXPECT_EQ(again.SecondLaser, 0);
    EXPECT_EQ(again.SpacingCm, 250);
    EXPECT_EQ(again.Classes, beams.Classes);
    EXPECT_EQ(alarmAgain.LimitCm, 410);

    // Each text spoils one value and keeps the rest usable: the same laser twice, a semicolon for
    // the comma, a spacing of 2, class bounds that fall, a laser 9.
    const char* const unusable[] = {
        "[Beams]\nPair=0,0\nSpacing=100\n",       "[Beams]\nPair=0;1\nSpacing=100\n",
        "[Beams]\nPair=0,1\nSpacing=2\n",         "[Beams]\nPair=0,1\nSpacing=100\nClasses=5,4,3,2\n",
        "[Beams]\nPair=0,9\nSpacing=100\n",
    };
    for (const char* text : unusable) {
        TIniFile bad;
        bad.Parse(text);
        TBeamSettings kept;
        TOverheightSettings keptAlarm;
        LoadBeamSettings(bad, kept, keptAlarm);
        EXPECT_FALSE(kept.On()) << text;
        // Spacing=100 is usable by itself, yet the default must stay: one bad value refuses the
        // pair's settings together.
        EXPECT_EQ(kept.SpacingCm, TBeamSettings{}.SpacingCm) << text;
    }
    TIniFile badAlarm;
    badAlarm.Parse("[Beams]\nHeightLimit=-5\n");
    TOverheightSettings keptAlarm;
    TBeamSettings keptBeams;
    LoadBeamSettings(badAlarm, keptBeams, keptAlarm);
    EXPECT_EQ(keptAlarm.LimitCm, 0);

    TIniFile untouched;
    // The keys are looked for, not the values, since a default written out would read back the
    // same and go unnoticed.
    SaveBeamSettings(untouched, TBeamSettings{}, TOverheightSettings{});
    EXPECT_TRUE(untouched.Keys("Beams").isEmpty());
}

} // namespace
