#pragma once
// The settings file: INI text named after the executable, section "Main", and the COM port map
// in section "Ports".

#include "vehicles/BeamPairing.h"
#include "vehicles/OverheightWatch.h"
#include "vehicles/VehicleDetector.h"

#include <QString>

class TPortMap;

struct TMainSettings {
    int BaudRate = 115200;   // "BandRate"
    int MaxDistance = 30000; // "DisMax"
    int SumCount = 2;        // "SumCount"
    QString LaserPath;       // "LaserPath"
    QString Caption;         // "caption"
    QString Stat;            // "stat": read only
    bool Reconnect = true;   // "Reconnect": reopen a port whose device went away (0: close it)
    TVehicleSettings Vehicles;      // section "Vehicles"
    int VehicleIntervalMinutes = 15; // "Interval" of section "Vehicles"
    TBeamSettings Beams;             // section "Beams": the beam pair
    TOverheightSettings Overheight;  // section "Beams": the height limit
    QString PublishUrl;      // "PublishUrl": the broker to publish the open port's data to; empty: none
    QString PublishAuth;     // "PublishAuth": the file with its user name and password
};

// <folder of the executable>/<its base name>.ini when that folder is writable, else the same name
// in the user's configuration folder ($XDG_CONFIG_HOME, default ~/.config).
QString SettingsPathFor(const QString& ExecutablePath);

// Missing or non-numeric values take their defaults; Caption defaults to DefaultCaption.
void LoadSettings(const QString& Path, const QString& DefaultCaption, TMainSettings& Settings,
                  TPortMap& Ports);
// Writes the five keys of "Main" and the port map; "stat" and anything else in the file stay.
// False with Error set when the file cannot be written.
bool SaveSettings(const QString& Path, const TMainSettings& Settings, const TPortMap& Ports, QString& Error);
