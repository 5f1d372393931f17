#pragma once
// The ports the port dialog offers, and what the system tells about each one: its name under
// /dev/serial/by-id, its driver and USB description, whether another program holds it.

#include "serial/PortMap.h"

#include <QString>
#include <QStringList>
#include <vector>

// Where serial devices are looked for; tests point both folders at links to pseudo-terminals.
struct TDeviceFolders {
    QString Devices;                    // empty: the system's serial devices; else every device in it
    QString ById = "/dev/serial/by-id"; // links named after the device's maker, model and serial number
};

enum class TPortAccess { Free, InUse, NoPermission, Missing };

struct TPortDetails {
    QString ById;        // the device's name in the by-id folder, empty when it has none
    QString Description; // driver and USB description, empty when the system tells nothing
    TPortAccess Access = TPortAccess::Missing;
};

// The port dialog lists numbers up to this one; higher ones can still be typed.
inline constexpr int kLastListedPort = 39;

// Serial devices found in Folders.Devices, or the system's when that is empty; sorted paths.
QStringList FindSerialDevices(const TDeviceFolders& Folders);
// Numbers the running simulated sensor and every device found, as the window does before it
// shows the port dialog; numbers already in Ports stay.
void AddOfferedDevices(TPortMap& Ports, const TDeviceFolders& Folders);
// The numbers the port dialog lists, in its order: the simulated sensor first, then by number;
// devices that are gone are left out.
std::vector<int> OfferedPortNumbers(const TPortMap& Ports);

TPortDetails DescribePort(const QString& Device, const TDeviceFolders& Folders);
// Opens the device without waiting and tries its locks (flock and the lock file), as opening the
// port would; a network port counts as free (only connecting would tell).
TPortAccess ProbePortAccess(const QString& Device);
const char* PortAccessText(TPortAccess Access);
