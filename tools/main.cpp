// qmxtool: the command-line companion of the acquisition program.

#include "Commands.h"

#include <cstdio>
#include <cstring>

namespace {

struct TCommand {
    const char* Name;
    const char* Summary;
    int (*Run)(int, char**);
};

const TCommand kCommands[] = {
    {"decode", "decode recorded streams into distances or records", RunDecodeCommand},
    {"capture", "record a device's stream into zip archives", RunCaptureCommand},
    {"explain", "explain one frame bit by bit", RunExplainCommand},
    {"send", "send command lines to a device and print its replies", RunSendCommand},
    {"simulate", "a simulated sensor on a pseudo-terminal", RunSimulateCommand},
    {"render", "draw a recording with the graph into a PNG", RunRenderCommand},
};

void PrintUsage(FILE* To) {
    std::fprintf(To, "usage: qmxtool COMMAND [OPTIONS] [ARGS]\n\n"
                     "Companion of the QMX acquisition program: works on the raw streams of QMX laser\n"
                     "distance sensors and the recordings made of them.\n\n"
                     "commands:\n");
    for (const TCommand& c : kCommands)
        std::fprintf(To, "  %-10s %s\n", c.Name, c.Summary);
    std::fprintf(To, "\n'qmxtool COMMAND --help' explains a command.\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        PrintUsage(stdout);
        return 0;
    }
    for (const TCommand& c : kCommands)
        if (!std::strcmp(argv[1], c.Name)) return c.Run(argc - 2, argv + 2);
    std::fprintf(stderr, "qmxtool: unknown command '%s'\n\n", argv[1]);
    PrintUsage(stderr);
    return 2;
}
