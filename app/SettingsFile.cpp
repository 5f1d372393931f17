#include "app/SettingsFile.h"

#include "serial/PortMap.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

int IntValue(const QSettings& Ini, const char* Key, int Default) {
    bool ok = false;
    const int value = Ini.value(Key).toString().trimmed().toInt(&ok);
    return ok ? value : Default;
}

} // namespace

QString SettingsPathFor(const QString& ExecutablePath) {
    const QFileInfo exe(ExecutablePath);
    const QString name = exe.completeBaseName() + ".ini";
    const QFileInfo folder(exe.absolutePath());
    if (folder.isDir() && folder.isWritable()) return exe.absoluteDir().filePath(name);
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = QDir::homePath() + "/.config";
    return QDir(config).filePath(name);
}

void LoadSettings(const QString& Path, const QString& DefaultCaption, TMainSettings& Settings,
                  TPortMap& Ports) {
    QSettings ini(Path, QSettings::IniFormat);
    ini.beginGroup("Main");
    Settings.BaudRate = IntValue(ini, "BandRate", 115200);
    Settings.MaxDistance = IntValue(ini, "DisMax", 30000);
    Settings.SumCount = IntValue(ini, "SumCount", 2);
    Settings.LaserPath = ini.value("LaserPath").toString();
    Settings.Caption = ini.value("caption", DefaultCaption).toString();
    Settings.Stat = ini.value("stat").toString();
    Settings.Reconnect = IntValue(ini, "Reconnect", 1) != 0;
    ini.endGroup();
    Ports.Load(ini);
}

bool SaveSettings(const QString& Path, const TMainSettings& Settings, const TPortMap& Ports, QString& Error) {
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QSettings ini(Path, QSettings::IniFormat);
    ini.beginGroup("Main");
    ini.setValue("BandRate", Settings.BaudRate);
    ini.setValue("DisMax", Settings.MaxDistance);
    ini.setValue("SumCount", Settings.SumCount);
    ini.setValue("LaserPath", Settings.LaserPath);
    ini.setValue("caption", Settings.Caption);
    ini.setValue("Reconnect", Settings.Reconnect ? 1 : 0);
    ini.endGroup();
    Ports.Save(ini);
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        Error = Path + ": the settings cannot be written";
        return false;
    }
    return true;
}
