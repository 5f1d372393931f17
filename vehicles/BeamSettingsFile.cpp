/*
 * Moves the beam pair and the over-height alarm between their structs and one section of the
 * settings file. Loading fills copies, with the current values handed over as fallbacks, and a
 * copy replaces the caller's struct once its whole set has passed the checks. The two sets are
 * judged separately, so a bad beam pair does not hold back a good alarm. Saving writes the same
 * keys that loading reads.
 */
#include "vehicles/BeamSettingsFile.h"

#include "common/IniFile.h"

#include <cstdio>

namespace {

const char* const kSection = "Beams";

// Can leave a refused pair in Beams, so the caller passes a scratch copy. The range of the second
// laser is left to CheckBeamSettings.
bool ReadPair(const QString& Text, TBeamSettings& Beams) {
    if (Text.trimmed().isEmpty()) {
        Beams.FirstLaser = -1;
        return true;
    }
    int first = -1, second = -1, used = 0;
    const std::string text = Text.trimmed().toStdString();
    // %n stores how many characters were read without adding to the result: "0,1" gives 2 with
    // used 3, while "0,1x" also gives 2 but stops at 3 of 4 characters and is refused.
    if (std::sscanf(text.c_str(), "%d,%d%n", &first, &second, &used) != 2 || used != static_cast<int>(text.size()))
        return false;
    Beams.FirstLaser = first;
    Beams.SecondLaser = second;
    return first >= 0;
}

} // namespace

void LoadBeamSettings(const TIniFile& Ini, TBeamSettings& Beams, TOverheightSettings& Alarm) {
    TBeamSettings read = Beams;
    const QString pair = Ini.Value(kSection, "Pair", Beams.On() ? QString("%1,%2").arg(Beams.FirstLaser).arg(Beams.SecondLaser) : QString());
    read.SpacingCm = Ini.IntValue(kSection, "Spacing", Beams.SpacingCm);
    read.FootprintCm = Ini.IntValue(kSection, "Footprint", Beams.FootprintCm);
    std::string error;
    const QString classes = Ini.Value(kSection, "Classes");
    const char* problem = nullptr;
    // An empty Classes keeps the table copied from Beams; one bad value here drops the pair,
    // spacing, footprint and classes together.
    if (ReadPair(pair, read) && (classes.isEmpty() || read.Classes.Parse(classes.toStdString(), error)) &&
        CheckBeamSettings(read, problem))
        Beams = read;
    TOverheightSettings alarm = Alarm;
    alarm.LimitCm = Ini.IntValue(kSection, "HeightLimit", Alarm.LimitCm);
    alarm.Laser = Ini.IntValue(kSection, "HeightLaser", Alarm.Laser);
    if (CheckOverheightSettings(alarm, problem)) Alarm = alarm;
}

void SaveBeamSettings(TIniFile& Ini, const TBeamSettings& Beams, const TOverheightSettings& Alarm) {
    const TBeamSettings beams;
    const TOverheightSettings alarm;
    const bool same = !Beams.On() && Beams.SpacingCm == beams.SpacingCm && Beams.FootprintCm == beams.FootprintCm &&
                      Beams.Classes == beams.Classes && Alarm.LimitCm == alarm.LimitCm && Alarm.Laser == alarm.Laser;
    if (same && Ini.Keys(kSection).isEmpty()) return;
    Ini.SetValue(kSection, "Pair", Beams.On() ? QString("%1,%2").arg(Beams.FirstLaser).arg(Beams.SecondLaser) : QString());
    Ini.SetValue(kSection, "Spacing", QString::number(Beams.SpacingCm));
    Ini.SetValue(kSection, "Footprint", QString::number(Beams.FootprintCm));
    Ini.SetValue(kSection, "Classes", QString::fromStdString(Beams.Classes.Text()));
    Ini.SetValue(kSection, "HeightLimit", QString::number(Alarm.LimitCm));
    Ini.SetValue(kSection, "HeightLaser", QString::number(Alarm.Laser));
}
