#pragma once
// What `qmx --help` and `qmx --version` print; both work without a display.

// Prints the help or the version when the arguments ask for one; true when the program should
// then end (ExitStatus 0).
bool HandleInfoOptions(int Argc, char** Argv, int& ExitStatus);
