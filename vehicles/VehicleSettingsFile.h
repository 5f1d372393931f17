#pragma once
// The vehicle detection's settings in the settings file, section "Vehicles": Threshold,
// Hysteresis, MinTime, MinGap (ms), Road (0: learnt), Drift (cm/s), Laser, Window (ms) and
// Interval (minutes of the counts). A missing or unusable value takes its default.

#include "vehicles/VehicleDetector.h"

class TIniFile;

void LoadVehicleSettings(const TIniFile& Ini, TVehicleSettings& Settings, int& IntervalMinutes);
// Writes the section when it is in the file already or the settings are not the defaults, so a
// file written by hand stays as it was.
void SaveVehicleSettings(TIniFile& Ini, const TVehicleSettings& Settings, int IntervalMinutes);
