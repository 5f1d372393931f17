#pragma once
// "--port COMn|PATH|tcp://HOST:PORT" of the qmxtool commands that talk to a device.

#include "serial/SerialPort.h"

#include <functional>
#include <string>

// The settings file of the program beside this tool (qmx.ini, or the one in the user's
// configuration folder when that folder is not writable).
std::string ProgramSettingsPath();

// Resolves the port and reports the port's troubles on standard error, naming the path and the
// reason in plain words.
class TToolPortOwner : public TSerialPortOwner {
public:
    explicit TToolPortOwner(std::string CommandName = "qmxtool") : Command(std::move(CommandName)) {}
    // COMn is looked up in the program's port map (the settings file beside qmx), with the numbers
    // the program gives devices not in it yet, as 'qmxtool ports' lists them; a path or a network
    // port is used as it is.
    bool Resolve(const std::string& Port, std::string& Error);
    unsigned PortNumber() const { return Number; }
    const std::string& Device() const { return Path; }

    std::string PortDevicePath(unsigned PortNr) override { return PortNr == Number ? Path : std::string(); }
    void ShowPortWarning(const std::string& Text) override;
    void PortError(const char* Operation, const std::string& Reason, unsigned PortNr) override;
    void PortLost(const std::string& Reason, unsigned PortNr) override;
    void PortBack(unsigned PortNr) override;
    // What a loss message says comes next.
    bool Reconnecting = false;
    // Where the messages about the device go (also from the port's thread); standard error when
    // empty.
    std::function<void(const std::string&)> Say;

private:
    void Tell(const std::string& Text);

    std::string Command;
    unsigned Number = 1;
    std::string Path;
};

// Resolves PortText and opens the port at Baud, 8N1; false after saying why on standard error.
bool OpenToolPort(const char* Command, const std::string& PortText, int Baud, TToolPortOwner& Owner,
                  TSerialPort& Port);
