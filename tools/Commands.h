#pragma once
// Every qmxtool command is one function: it gets the arguments after its name and returns the
// exit status (0 success, 1 failure, 2 bad usage).

int RunDecodeCommand(int Argc, char** Argv);
int RunCaptureCommand(int Argc, char** Argv);
int RunExplainCommand(int Argc, char** Argv);
int RunSendCommand(int Argc, char** Argv);
int RunSimulateCommand(int Argc, char** Argv);
int RunRenderCommand(int Argc, char** Argv);
