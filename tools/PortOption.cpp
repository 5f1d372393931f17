/*
 * Turns the text of a port option into a device path and opens the port, with one owner object
 * that remembers the path and words the port's messages. Resolve must succeed before the open,
 * since it sets the path and number the owner answers with. Later warnings, errors, losses and
 * returns pass through Tell, which sends them to Say or to standard error.
 */
#include "PortOption.h"

#include "app/SettingsFile.h"
#include "serial/PortChoice.h"
#include "serial/ConnectionWatch.h"
#include "serial/PortListing.h"
#include "serial/PortMap.h"

#include "common/IniFile.h"
#include <climits>
#include <cstdio>
#include <unistd.h>

std::string ProgramSettingsPath() {
    char self[PATH_MAX];
    // readlink does not terminate the string, so the returned length marks its end. An executable
    // at /opt/q/qmxtool gives the folder /opt/q and the program path /opt/q/qmx.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./qmxtool");
    const std::string folder = exe.substr(0, exe.find_last_of('/'));
    return SettingsPathFor(QString::fromStdString(folder + "/qmx")).toStdString();
}

bool TToolPortOwner::Resolve(const std::string& Port, std::string& Error) {
    if ((!Port.empty() && Port[0] == '/') || IsNetworkPort(Port)) {
        Path = Port;
        // A path or network port needs no COM number; 1 merely has to match what PortDevicePath is
        // later asked for.
        Number = 1;
        return true;
    }
    uint8_t number = 0;
    if (!ParseComPortText(QString::fromStdString(Port), number) || number < 1 || number > 99) {
        Error = "--port takes COM1..COM99, a device path or tcp://HOST:PORT, not \"" + Port + "\"";
        return false;
    }
    TPortMap ports;
    TIniFile settings;
    settings.Load(QString::fromStdString(ProgramSettingsPath()));
    ports.Load(settings);
    AddOfferedDevices(ports, TDeviceFolders{});
    Path = ports.DevicePath(number).toStdString();
    Number = number;
    if (Path.empty()) {
        Error = Port + " has no device: 'qmxtool ports' lists the ports with their numbers (settings " +
                ProgramSettingsPath() + "); or give the device path";
        return false;
    }
    // The port map remembers devices that were there once; a number is only used while its
    // device is, so a stale entry never opens whatever now has that name.
    if (!IsNetworkPort(Path) && ::access(Path.c_str(), F_OK) != 0) {
        Error = Port + " is " + Path + ", which no longer exists: 'qmxtool ports' lists the ports there are";
        return false;
    }
    return true;
}

void TToolPortOwner::Tell(const std::string& Text) {
    if (Say)
        Say(Text);
    else
        std::fprintf(stderr, "%s\n", Text.c_str());
}

void TToolPortOwner::ShowPortWarning(const std::string& Text) {
    std::string line = Command + ": " + Text;
    // Tell's output to standard error adds its own line end, so those at the end of the text are
    // dropped to avoid blank lines.
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    Tell(line);
}

void TToolPortOwner::PortError(const char* Operation, const std::string& Reason, unsigned) {
    Tell(Command + ": " + Path + ": " + PlainOperationName(Operation) + " failed: " + Reason);
}

void TToolPortOwner::PortLost(const std::string& Reason, unsigned) {
    // Reconnecting only selects the wording here; whoever sets it must also do the reopening.
    Tell(Command + ": " + Path + " went away at " + ClockText(std::chrono::system_clock::now()) + " (" + Reason +
         "); " + (Reconnecting ? "trying to reopen it every second" : "stopping"));
}

void TToolPortOwner::PortBack(unsigned) {
    Tell(Command + ": " + Path + " is back at " + ClockText(std::chrono::system_clock::now()));
}

bool OpenToolPort(const char* Command, const std::string& PortText, int Baud, TToolPortOwner& Owner,
                  TSerialPort& Port) {
    std::string error;
    // Failures up to and including the open go straight to standard error, even when Say is set.
    if (!Owner.Resolve(PortText, error)) {
        std::fprintf(stderr, "qmxtool %s: %s\n", Command, error.c_str());
        return false;
    }
    if (!Port.OpenComm(&Owner, Owner.PortNumber(), Baud, 'N', 8, 1, EV_RXCHAR, 65536)) {
        std::fprintf(stderr, "qmxtool %s: cannot open %s\n", Command, Port.OpenError().c_str());
        return false;
    }
    return true;
}
