// qmxtool: the command-line companion of the acquisition program.

#include "Commands.h"

#include "common/Version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Looks up the first argument in a table of commands and hands the remaining ones to the function
// found there, whose return value is the exit status. "help COMMAND" is turned into a run of that
// command with --help, so both spellings give the same text. A command gets its arguments without
// the program's and its own name, so its index 0 is its first argument. Commands must return and
// not exit themselves, because main checks standard output after them and may turn success into
// failure.
struct TCommand {
    const char* Name;
    const char* Summary;
    int (*Run)(int, char**);
};

// The rows are listed in the usage in this order. A new command needs only a row here, and "help"
// and the usage find it by that.
const TCommand kCommands[] = {
    {"decode", "decode recorded streams into distances or records", RunDecodeCommand},
    {"capture", "record a device's stream into zip archives", RunCaptureCommand},
    {"explain", "explain one frame bit by bit", RunExplainCommand},
    {"send", "send command lines to a device and print its replies", RunSendCommand},
    {"ports", "list the serial ports with their COM numbers", RunPortsCommand},
    {"simulate", "a simulated sensor on a pseudo-terminal", RunSimulateCommand},
    {"render", "draw a recording with the graph into a picture", RunRenderCommand},
    {"repair", "mend an archive whose last append was interrupted", RunRepairCommand},
    {"info", "describe a recording: its pieces in time order, gaps, damage, totals", RunInfoCommand},
    {"vehicles", "list or count the vehicles in recordings", RunVehiclesCommand},
};

// To is standard output when help was asked for and standard error after a mistake.
void PrintUsage(FILE* To) {
    std::fprintf(To, "usage: qmxtool COMMAND [OPTIONS] [ARGS]\n"
                     "       qmxtool help COMMAND | --help | --version\n\n"
                     "Companion of the QMX acquisition program: works on the raw streams of QMX laser\n"
                     "distance sensors and the recordings made of them.\n\n"
                     "Commands:\n");
    // Names are padded to ten characters; a longer one would push its summary out of the column.
    for (const TCommand& c : kCommands)
        std::fprintf(To, "  %-10s %s\n", c.Name, c.Summary);
    std::fprintf(To, "\n'qmxtool help COMMAND' or 'qmxtool COMMAND --help' explains a command. Wherever a\n"
                     "command reads a FILE, '-' stands for standard input.\n\n");
    PrintExitStatuses(To);
}

// Whether the arguments after the command ask for its help.
bool AsksForHelp(int Argc, char** Argv) {
    // Stops at "--", after which arguments are operands: in "info -- --help" the last word is a
    // file name.
    for (int i = 0; i < Argc && std::strcmp(Argv[i], "--"); ++i)
        if (!std::strcmp(Argv[i], "--help") || !std::strcmp(Argv[i], "-h")) return true;
    return false;
}

// A command's help, then the table of exit statuses every command shares.
int RunCommand(const TCommand& Command, int Argc, char** Argv) {
    const int status = Command.Run(Argc, Argv);
    // A command returns only a status, so its arguments are searched again for the help option.
    // The status must be success too, or the table would follow a usage error.
    if (status == kExitOk && AsksForHelp(Argc, Argv)) {
        std::fputc('\n', stdout);
        PrintExitStatuses(stdout);
    }
    return status;
}

// Matches the full name exactly, without abbreviations. The pointer is into the constant table and
// stays valid; null means no such command.
const TCommand* FindCommand(const char* Name) {
    for (const TCommand& c : kCommands)
        if (!std::strcmp(Name, c.Name)) return &c;
    return nullptr;
}

int UnknownCommand(const char* Name) {
    std::fprintf(stderr, "qmxtool: unknown command '%s'\n\n", Name);
    PrintUsage(stderr);
    return kExitUsage;
}

// "qmxtool help [COMMAND]".
int RunHelp(int Argc, char** Argv) {
    // Argc is tested before Argv[0] is read, since a bare "qmxtool help" leaves no argument.
    if (Argc == 0 || (Argc == 1 && (!std::strcmp(Argv[0], "--help") || !std::strcmp(Argv[0], "-h")))) {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (Argc > 1) {
        std::fprintf(stderr, "qmxtool help: give one command\n\n");
        PrintUsage(stderr);
        return kExitUsage;
    }
    const TCommand* command = FindCommand(Argv[0]);
    if (!command) return UnknownCommand(Argv[0]);
    // A writable array, because Run takes char** and a string literal is constant.
    char help[] = "--help";
    char* argv[] = {help, nullptr};
    return RunCommand(*command, 1, argv);
}

// Standard output is flushed and checked before the exit status is given: a report that could
// not be written is a failure. A closed pipe ends the command quietly (the reader wanted no
// more), with status 1 all the same.
int CheckedExit(int Status) {
    // Taken before the flush, to tell an error the command met itself from one that shows up only
    // now.
    const bool failedBefore = std::ferror(stdout);
    // Cleared so that an old error from the command is not reported as the reason; if it is still
    // 0 later, the text is just "write error".
    errno = 0;
    // Closing comes last, as it can fail too, and standard output is unusable after it.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::fclose(stdout) == 0) return Status;
    // Kept at once, since the calls below may change errno.
    const int error = errno;
    // A command that failed has said why; one that flushed its output itself has said so too.
    if (failedBefore && Status != kExitOk) return Status;
    if (error != EPIPE)
        std::fprintf(stderr, "qmxtool: standard output: cannot write: %s\n",
                     error ? std::strerror(error) : "write error");
    // A failure keeps its own status: 3 stays 3, while 0 becomes 1.
    return Status == kExitOk ? 1 : Status;
}

// No command at all is bad usage, while --help prints the same text as a success.
int Dispatch(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("qmxtool %s\n", QmxVersionText());
        return kExitOk;
    }
    if (!std::strcmp(argv[1], "help")) return RunHelp(argc - 2, argv + 2);
    const TCommand* command = FindCommand(argv[1]);
    if (!command) return UnknownCommand(argv[1]);
    // Skips the program and command names: "qmxtool vehicles -q a.zip" has argc 4 and passes 2
    // arguments, the first "-q".
    return RunCommand(*command, argc - 2, argv + 2);
}

} // namespace

// The numbers are written out by hand, so a change to the kExit constants has to be repeated here.
void PrintExitStatuses(std::FILE* To) {
    std::fprintf(To, "Exit status (every command):\n"
                     "  0  success\n"
                     "  1  runtime error (a file, folder or port that cannot be used), or data lost\n"
                     "  2  bad usage (unknown option, missing or malformed argument)\n"
                     "  3  the device was lost while in use\n"
                     "  4  the device did not reply\n"
                     "  5  recorded completely, but published incompletely (capture --publish)\n"
                     "\n"
                     "Reading recordings (info, decode, vehicles, render, repair):\n"
                     "  0  every byte of every FILE was read (repair: the archive is sound, or was\n"
                     "     repaired and what it dropped is listed)\n"
                     "  1  bytes could not be read (a damaged entry, a cut archive whose data no loose\n"
                     "     segment holds), a FILE cannot be read or is no recording, or an output\n"
                     "     cannot be written; the reason is told. A lost directory whose entries were\n"
                     "     all read is no loss\n"
                     "  2  bad usage\n");
}

int main(int argc, char** argv) {
    return CheckedExit(Dispatch(argc, argv));
}
