/*
 * Turns device paths into the numbers and details that the port dialog shows. AddOfferedDevices
 * has to run before OfferedPortNumbers, because the latter only reads numbers already in the map.
 * Both the list and DescribePort ask ProbePortAccess about a device, which opens it for a moment,
 * so the answer holds only for that moment. Names and descriptions come from the by-id links,
 * sysfs and QSerialPortInfo, and stay empty where these know nothing.
 */
#include "serial/PortListing.h"

#include "serial/PortDevice.h"
#include "serial/UucpLock.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// stat follows links, so a link to a tty counts as a device, while a regular file or a dangling
// link does not.
bool IsCharacterDevice(const QString& Path) {
    struct stat st {};
    return ::stat(Path.toLocal8Bit().constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

QString ByIdName(const QString& Device, const QString& ByIdFolder) {
    // Both sides are compared as resolved paths, because Device may itself be a link. If several
    // links lead to the same device, the first by name wins.
    const QString target = QFileInfo(Device).canonicalFilePath();
    if (target.isEmpty()) return {};
    const QDir folder(ByIdFolder);
    for (const QFileInfo& link : folder.entryInfoList(QDir::Files | QDir::System, QDir::Name))
        if (link.canonicalFilePath() == target) return link.fileName();
    return {};
}

// The kernel driver of a tty, from /sys/class/tty/NAME/device/driver.
QString DriverName(const QString& CanonicalDevice) {
    // For /dev/ttyUSB0 this looks at /sys/class/tty/ttyUSB0/device/driver, a link whose target
    // ends in the driver's name.
    const QString name = QFileInfo(CanonicalDevice).fileName();
    const QFileInfo driver("/sys/class/tty/" + name + "/device/driver");
    return driver.exists() ? QFileInfo(driver.canonicalFilePath()).fileName() : QString();
}

QString UsbDescription(const QString& CanonicalDevice) {
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        // CanonicalDevice has to be resolved already: a link's own path would not match a system
        // location.
        if (info.systemLocation() != CanonicalDevice) continue;
        QStringList parts;
        if (!info.description().isEmpty()) parts << info.description();
        // The maker is left out when the description already contains it, so it does not appear
        // twice.
        if (!info.manufacturer().isEmpty() && !info.description().contains(info.manufacturer()))
            parts << info.manufacturer();
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            parts << QString::asprintf("%04x:%04x", info.vendorIdentifier(), info.productIdentifier());
        if (!info.serialNumber().isEmpty()) parts << "serial " + info.serialNumber();
        return parts.join(", ");
    }
    return {};
}

} // namespace

QStringList FindSerialDevices(const TDeviceFolders& Folders) {
    if (Folders.Devices.isEmpty()) return EnumerateSerialDevices();
    QStringList devices;
    const QDir folder(Folders.Devices);
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::System, QDir::Name))
        if (IsCharacterDevice(entry.absoluteFilePath())) devices << entry.absoluteFilePath();
    return devices;
}

void AddOfferedDevices(TPortMap& Ports, const TDeviceFolders& Folders) {
    // The simulator goes first, so that with an empty map it gets number 1 ahead of the real
    // devices.
    if (const QString simulator = RunningSimulator(); !simulator.isEmpty()) Ports.NumberFor(simulator);
    Ports.AddDevices(FindSerialDevices(Folders));
}

std::vector<int> OfferedPortNumbers(const TPortMap& Ports) {
    std::vector<int> numbers;
    const QString simulator = RunningSimulator();
    for (const auto& [n, device] : Ports.Entries()) {
        // The map is ordered by number, so the first one past the limit ends the search.
        if (n > kLastListedPort) break;
        if (ProbePortAccess(device) == TPortAccess::Missing) continue;
        // The simulated sensor comes first, so a newcomer sees data after one click.
        if (device == simulator)
            numbers.insert(numbers.begin(), n);
        else
            numbers.push_back(n);
    }
    return numbers;
}

TPortDetails DescribePort(const QString& Device, const TDeviceFolders& Folders) {
    TPortDetails details;
    details.Access = ProbePortAccess(Device);
    details.ById = ByIdName(Device, Folders.ById);
    const QString target = QFileInfo(Device).canonicalFilePath();
    // Tested before the pseudo-terminal case, because the simulator's link resolves to a
    // pseudo-terminal too and would get the general text.
    if (!RunningSimulator().isEmpty() && Device == RunningSimulator()) {
        details.Description = "simulated sensor (qmxtool simulate)";
    } else if (target.startsWith("/dev/pts/")) {
        details.Description = "pseudo-terminal";
    } else if (!target.isEmpty()) {
        QStringList parts;
        // With both parts known the text reads "driver: description"; with one, it stands alone
        // without the colon.
        if (const QString driver = DriverName(target); !driver.isEmpty()) parts << driver;
        if (const QString usb = UsbDescription(target); !usb.isEmpty()) parts << usb;
        details.Description = parts.join(": ");
    }
    return details;
}

TPortAccess ProbePortAccess(const QString& Device) {
    if (IsNetworkPort(Device.toStdString())) return TPortAccess::Free; // only connecting would tell
    const QByteArray path = Device.toLocal8Bit();
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the tty from
    // becoming this program's controlling terminal.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENODEV || errno == ENXIO) return TPortAccess::Missing;
        // Other errors, such as EBUSY from a device opened exclusively, count as in use.
        return (errno == EACCES || errno == EPERM) ? TPortAccess::NoPermission : TPortAccess::InUse;
    }
    // The lock belongs to this one open file, so the close below releases it. It also fails
    // against a lock taken through another open in this same process.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (!locked || UucpLockHolder(path.toStdString()) != 0) return TPortAccess::InUse;
    return TPortAccess::Free;
}

const char* PortAccessText(TPortAccess Access) {
    switch (Access) {
    case TPortAccess::Free:
        return "free";
    case TPortAccess::InUse:
        return "in use";
    case TPortAccess::NoPermission:
        return "no permission";
    case TPortAccess::Missing:
        return "missing";
    }
    return "";
}
