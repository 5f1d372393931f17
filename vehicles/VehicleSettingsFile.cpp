/*
 * Reads and writes the detection settings through one table tying each key name to an int field,
 * so loading, comparing and saving cover the same fields. The interval is not part of the settings
 * struct and is handled beside the table. Loading changes the caller's values only after they pass
 * a check.
 */
#include "vehicles/VehicleSettingsFile.h"

#include "common/IniFile.h"

namespace {

struct TKey {
    const char* Name;
    int TVehicleSettings::*Field;
};

const TKey kKeys[] = {
    {"Threshold", &TVehicleSettings::ThresholdCm}, {"Hysteresis", &TVehicleSettings::HysteresisCm},
    {"MinTime", &TVehicleSettings::MinBeginMs},    {"MinGap", &TVehicleSettings::MinGapMs},
    {"Road", &TVehicleSettings::RoadCm},           {"Drift", &TVehicleSettings::DriftCmPerS},
    {"Laser", &TVehicleSettings::Laser},           {"Window", &TVehicleSettings::MatchWindowMs},
    {"RoadChange", &TVehicleSettings::RoadChangeS},
};

const char* const kSection = "Vehicles";

} // namespace

void LoadVehicleSettings(const TIniFile& Ini, TVehicleSettings& Settings, int& IntervalMinutes) {
    TVehicleSettings read = Settings;
    for (const TKey& key : kKeys)
        read.*key.Field = Ini.IntValue(kSection, key.Name, Settings.*key.Field);
    const char* error = nullptr;
    // Values that do not go together are all left at what they were: one bad key could make the
    // others mean something else.
    if (CheckVehicleSettings(read, error)) Settings = read;
    const int interval = Ini.IntValue(kSection, "Interval", IntervalMinutes);
    // Judged apart from the settings above: 1 to 1440 is taken, while 0 or 1441 leaves the
    // caller's value.
    if (interval >= 1 && interval <= 24 * 60) IntervalMinutes = interval;
}

void SaveVehicleSettings(TIniFile& Ini, const TVehicleSettings& Settings, int IntervalMinutes) {
    const TVehicleSettings defaults;
    bool same = IntervalMinutes == 15;
    for (const TKey& key : kKeys)
        same = same && Settings.*key.Field == defaults.*key.Field;
    // Once the section has keys, defaults are written too; otherwise a setting put back to its
    // default would keep its old value in the file.
    if (same && Ini.Keys(kSection).isEmpty()) return;
    for (const TKey& key : kKeys)
        Ini.SetValue(kSection, key.Name, QString::number(Settings.*key.Field));
    Ini.SetValue(kSection, "Interval", QString::number(IntervalMinutes));
}
