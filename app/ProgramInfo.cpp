/*
 * Answers the help and version options on standard output before anything else of the program is
 * needed. The caller passes its usage line, which is printed ahead of the fixed description, and
 * ends the program when the function returns true.
 */
#include "ProgramInfo.h"

#include "common/Version.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kDescription =
    "  --help           show this help and end\n"
    "  --version        show the version and end\n"
    "\n"
    "Acquisition, display and set-up of QMX laser distance sensors and vehicle-profiling laser\n"
    "scanners on a serial port: the port dialog comes first, then the live distance graph.\n"
    "Recordings can be browsed and exported, and the set-up page configures the sensor.\n"
    "The settings (baud rate, maximum distance, COM port numbers) are kept in ~/.config/qmx.ini\n"
    "($XDG_CONFIG_HOME/qmx.ini) for an installed program; a program run from a writable folder\n"
    "outside /usr, /opt, /bin and /lib (a build folder) keeps qmx.ini beside itself. The program\n"
    "needs a display (X11 or Wayland).\n"
    "\n"
    "Exit status:\n"
    "  0  the window was closed\n"
    "  1  the program could not start (no display) or failed\n"
    "  2  bad usage\n"
    "\n"
    "The command-line companion qmxtool decodes, records, renders and lists the serial ports\n"
    "('qmxtool --help').\n";

} // namespace

// The scan starts after the program name and stops at the first option it knows, so "--help
// --version" prints only the help. Other arguments are passed over without a message. ExitStatus
// is written only when the result is true.
bool HandleInfoOptions(int Argc, char** Argv, const char* Usage, int& ExitStatus) {
    for (int i = 1; i < Argc; ++i) {
        if (!std::strcmp(Argv[i], "--help") || !std::strcmp(Argv[i], "-h")) {
            std::fputs(Usage, stdout);
            std::fputs(kDescription, stdout);
            ExitStatus = 0;
            return true;
        }
        if (!std::strcmp(Argv[i], "--version")) {
            std::printf("qmx %s\n", QmxVersionText());
            ExitStatus = 0;
            return true;
        }
    }
    return false;
}
