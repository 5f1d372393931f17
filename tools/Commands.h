#pragma once
// Every qmxtool command is one function: it gets the arguments after its name and returns one of
// the exit statuses below (the table of the general help).

enum TExitStatus : int {
    kExitOk = 0,         // done
    kExitFailure = 1,    // a runtime error (a file or port that cannot be used), or data lost
    kExitUsage = 2,      // bad usage: unknown option, missing or malformed argument
    kExitDeviceLost = 3, // the device went away while in use
    kExitNoReply = 4,    // the device did not answer in time
    kExitUnpublished = 5, // recorded completely, but published incompletely (capture --publish)
};

#include <cstdio>
// The table of exit statuses, the same for every command: in the general help and after each
// command's help.
void PrintExitStatuses(std::FILE* To);

int RunDecodeCommand(int Argc, char** Argv);
int RunCaptureCommand(int Argc, char** Argv);
int RunExplainCommand(int Argc, char** Argv);
int RunSendCommand(int Argc, char** Argv);
int RunSimulateCommand(int Argc, char** Argv);
int RunRenderCommand(int Argc, char** Argv);
int RunPortsCommand(int Argc, char** Argv);
int RunRepairCommand(int Argc, char** Argv);
int RunInfoCommand(int Argc, char** Argv);
int RunVehiclesCommand(int Argc, char** Argv);
