#include "app/SettingsFile.h"

#include "serial/PortMap.h"
#include "vehicles/BeamSettingsFile.h"
#include "vehicles/VehicleSettingsFile.h"

#include <QDir>
#include <QFileInfo>
#include "common/IniFile.h"
#include <QStandardPaths>

namespace {

// Programs installed into the system's folders never keep settings there, even when run as root:
// a package owns those folders and each user has settings of their own.
bool IsSystemProgramFolder(const QString& Folder) {
    static const char* const kSystemFolders[] = {"/usr", "/bin", "/sbin", "/lib", "/opt"};
    for (const char* system : kSystemFolders) {
        const QString prefix = QString::fromLatin1(system);
        if (Folder == prefix || Folder.startsWith(prefix + '/')) return true;
    }
    return false;
}

} // namespace

QString SettingsPathFor(const QString& ExecutablePath) {
    const QFileInfo exe(ExecutablePath);
    const QString name = exe.completeBaseName() + ".ini";
    const QFileInfo folder(exe.absolutePath());
    if (folder.isDir() && folder.isWritable() && !IsSystemProgramFolder(folder.absoluteFilePath()))
        return exe.absoluteDir().filePath(name);
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = QDir::homePath() + "/.config";
    return QDir(config).filePath(name);
}

void LoadSettings(const QString& Path, const QString& DefaultCaption, TMainSettings& Settings,
                  TPortMap& Ports) {
    TIniFile ini;
    ini.Load(Path); // an unreadable file gives the defaults
    Settings.BaudRate = ini.IntValue("Main", "BandRate", 115200);
    Settings.MaxDistance = ini.IntValue("Main", "DisMax", 30000);
    Settings.SumCount = ini.IntValue("Main", "SumCount", 2);
    Settings.LaserPath = ini.Value("Main", "LaserPath");
    Settings.Caption = ini.Value("Main", "caption", DefaultCaption);
    Settings.Stat = ini.Value("Main", "stat");
    Settings.Reconnect = ini.IntValue("Main", "Reconnect", 1) != 0;
    Settings.PublishUrl = ini.Value("Main", "PublishUrl");
    Settings.PublishAuth = ini.Value("Main", "PublishAuth");
    LoadVehicleSettings(ini, Settings.Vehicles, Settings.VehicleIntervalMinutes);
    LoadBeamSettings(ini, Settings.Beams, Settings.Overheight);
    Ports.Load(ini);
}

bool SaveSettings(const QString& Path, const TMainSettings& Settings, const TPortMap& Ports, QString& Error) {
    TIniFile ini;
    if (!ini.Load(Path, &Error)) return false; // keep a file we cannot read rather than lose it
    ini.SetValue("Main", "BandRate", QString::number(Settings.BaudRate));
    ini.SetValue("Main", "DisMax", QString::number(Settings.MaxDistance));
    ini.SetValue("Main", "SumCount", QString::number(Settings.SumCount));
    ini.SetValue("Main", "LaserPath", Settings.LaserPath);
    ini.SetValue("Main", "caption", Settings.Caption);
    ini.SetValue("Main", "Reconnect", Settings.Reconnect ? "1" : "0");
    // Written once publishing was set up, so that a file without it stays as it was.
    if (!Settings.PublishUrl.isEmpty() || !ini.Value("Main", "PublishUrl").isEmpty())
        ini.SetValue("Main", "PublishUrl", Settings.PublishUrl);
    if (!Settings.PublishAuth.isEmpty()) ini.SetValue("Main", "PublishAuth", Settings.PublishAuth);
    SaveVehicleSettings(ini, Settings.Vehicles, Settings.VehicleIntervalMinutes);
    SaveBeamSettings(ini, Settings.Beams, Settings.Overheight);
    Ports.Save(ini);
    return ini.Save(Path, Error);
}
