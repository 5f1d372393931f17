#pragma once
// The beam pair's and the over-height alarm's settings in the settings file, section "Beams":
// Pair ("0,1", the laser traffic reaches first, then the second; empty: no pair), Spacing (cm),
// Footprint (cm), Classes ("2.5,5.5,7.5,13", metres), HeightLimit (cm, 0: off) and HeightLaser.
// Values that are unusable or do not go together leave the settings as they were.

#include "vehicles/BeamPairing.h"
#include "vehicles/OverheightWatch.h"

class TIniFile;

void LoadBeamSettings(const TIniFile& Ini, TBeamSettings& Beams, TOverheightSettings& Alarm);
// Writes the section when it is in the file already or the settings are not the defaults, so a
// file written by hand stays as it was.
void SaveBeamSettings(TIniFile& Ini, const TBeamSettings& Beams, const TOverheightSettings& Alarm);
