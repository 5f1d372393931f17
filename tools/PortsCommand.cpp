// qmxtool ports: the ports the program's port dialog would offer, with their COM numbers.

#include "CommandLine.h"
#include "Commands.h"
#include "PortOption.h"

#include "common/IniFile.h"
#include "serial/PortListing.h"

#include <algorithm>
#include <cstdio>

namespace {

const char* const kUsage =
    "usage: qmxtool ports [--settings FILE] [--devices DIR] [--by-id DIR]\n"
    "\n"
    "Lists one line per port that the program's port dialog offers, the running simulated sensor\n"
    "first: the COM number (from the settings file, or the one the program will give the device),\n"
    "the device path, its name in /dev/serial/by-id (\"-\" when it has none), whether it is free,\n"
    "in use by another program or not open to you (add yourself to the group that owns the\n"
    "device, often 'dialout'), and the driver and USB description where the system has one.\n"
    "'--port COMn' of capture and send means the same device as listed here.\n"
    "\n"
    "  --settings FILE  the program's settings file (default: ~/.config/qmx.ini for an\n"
    "                   installed program, qmx.ini beside a program run from a build folder)\n"
    "  --devices DIR    look for devices in DIR instead of the system's serial devices\n"
    "  --by-id DIR      the folder of by-id links (default /dev/serial/by-id)\n";

// The message comes first and the full usage follows on standard error, whereas a requested --help
// prints the usage on standard output and succeeds.
int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool ports: %s\n\n%s", Message.c_str(), kUsage);
    return kExitUsage;
}

// One output row, in print order: COM number, device path, by-id name, access, description. The
// first four are padded to columns, the last runs free.
struct TPortLine {
    std::string Fields[5];
};

} // namespace

int RunPortsCommand(int Argc, char** Argv) {
    TCommandLine args({"--settings", "--devices", "--by-id"}, {"--help", "-h"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (!args.Positional().empty()) return UsageError("takes no arguments");
    TDeviceFolders folders;
    // Without the option the folder keeps the default from TDeviceFolders; the two options are
    // independent of each other.
    if (const auto dir = args.Value("--devices")) folders.Devices = QString::fromStdString(*dir);
    if (const auto dir = args.Value("--by-id")) folders.ById = QString::fromStdString(*dir);
    const QString settingsPath =
        QString::fromStdString(args.Value("--settings").value_or(ProgramSettingsPath()));

    TPortMap ports;
    TIniFile settings;
    QString error;
    // A failed load ends the command here, before any port is listed, so numbers are not shown
    // without the settings they depend on.
    if (!settings.Load(settingsPath, &error)) {
        std::fprintf(stderr, "qmxtool ports: %s\n", error.toLocal8Bit().constData());
        return kExitFailure;
    }
    ports.Load(settings);
    // Must follow the load: devices the settings already number keep their place, and the others
    // are added to the same map. Resolving a COM number for --port takes the same two steps, which
    // is why both agree.
    AddOfferedDevices(ports, folders);

    std::vector<TPortLine> lines;
    for (int n : OfferedPortNumbers(ports)) {
        const QString device = ports.DevicePath(n);
        const TPortDetails details = DescribePort(device, folders);
        lines.push_back({{"COM" + std::to_string(n), device.toStdString(),
                          details.ById.isEmpty() ? "-" : details.ById.toStdString(),
                          PortAccessText(details.Access), details.Description.toStdString()}});
    }
    // Finding no ports is not a failure: the note goes to standard error, standard output stays
    // empty and the exit status is success.
    if (lines.empty()) {
        std::fprintf(stderr, "qmxtool ports: no serial ports found\n");
        return kExitOk;
    }
    // The widths need all rows, so rows are collected first and printed in a second pass.
    size_t width[4] = {};
    for (const TPortLine& line : lines)
        for (int i = 0; i < 4; ++i)
            width[i] = std::max(width[i], line.Fields[i].size());
    for (const TPortLine& line : lines) {
        std::string text;
        // Each field is filled to its column width plus two spaces: with COM12 as the longest
        // entry, COM3 gets 5 - 4 + 2 = 3 spaces.
        for (int i = 0; i < 4; ++i)
            text += line.Fields[i] + std::string(width[i] - line.Fields[i].size() + 2, ' ');
        text += line.Fields[4];
        // An empty description would leave the padding of the access column at the end of the
        // line.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        std::printf("%s\n", text.c_str());
    }
    return kExitOk;
}
