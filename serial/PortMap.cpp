/*
 * Keeps the two-way relation between COM numbers and device paths, and finds the devices and the
 * simulator that fill it. A number, once given, stays with its path until Load replaces the map or
 * DropTentative removes it. Tentative numbers are in the map like the others and are only marked
 * in a second set, which Save skips.
 */
#include "serial/PortMap.h"

#include "serial/PortDevice.h"

#include <QSerialPortInfo>
#include "common/IniFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

void TPortMap::Load(const TIniFile& Settings) {
    Numbers.clear();
    for (const QString& key : Settings.Keys("Ports")) {
        if (!key.startsWith("COM", Qt::CaseInsensitive)) continue;
        bool ok = false;
        const int n = key.mid(3).toInt(&ok);
        const QString device = Settings.Value("Ports", key);
        // Entries with a number outside 1 to 99 or a value that is no port path are skipped, so a
        // damaged settings file cannot bring them into the map.
        if (ok && n >= 1 && n <= kMaxNumber && IsPortPath(device)) Numbers[n] = device;
    }
}

void TPortMap::Save(TIniFile& Settings) const {
    // The section is emptied first, or numbers no longer in the map would come back at the next
    // Load.
    Settings.RemoveSection("Ports");
    for (const auto& [n, device] : Numbers)
        if (!Tentative.count(n)) Settings.SetValue("Ports", QString("COM%1").arg(n), device);
}

QString TPortMap::DevicePath(int N) const {
    const auto it = Numbers.find(N);
    return it == Numbers.end() ? QString() : it->second;
}

int TPortMap::NumberFor(const QString& Device) {
    for (const auto& [n, device] : Numbers)
        if (device == Device) return n;
    // Gaps are filled first: with 1, 2 and 4 taken, the new device gets 3.
    for (int n = 1; n <= kMaxNumber; ++n) {
        if (!Numbers.count(n)) {
            Numbers[n] = Device;
            return n;
        }
    }
    return 0;
}

int TPortMap::TentativeNumberFor(const QString& Device) {
    // Only a grown map means a new number. A device that had one already, or a full map (0), is
    // not marked, so DropTentative cannot remove an older entry.
    const size_t before = Numbers.size();
    const int n = NumberFor(Device);
    if (Numbers.size() != before) Tentative.insert(n);
    return n;
}

void TPortMap::Confirm(int N) {
    Tentative.erase(N);
}

void TPortMap::DropTentative() {
    for (int n : Tentative)
        Numbers.erase(n);
    Tentative.clear();
}

void TPortMap::AddDevices(const QStringList& Devices) {
    for (const QString& d : Devices)
        NumberFor(d);
}

QString SimulatorLinkPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return runtime + "/qmx-simulator";
    return QString("/tmp/qmx-simulator-%1").arg(::getuid());
}

QString RunningSimulator() {
    const QString link = SimulatorLinkPath();
    struct stat st {};
    const QByteArray path = link.toLocal8Bit();
    // lstat looks at the link itself and the stat below at its target.
    if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    return ::stat(path.constData(), &st) == 0 ? link : QString(); // a link left by a simulator that ended
}

QStringList EnumerateSerialDevices() {
    QStringList devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        devices << info.systemLocation();
    devices.sort();
    return devices;
}

bool IsPortPath(const QString& Text) {
    return Text.startsWith('/') || IsNetworkPort(Text.toStdString());
}
