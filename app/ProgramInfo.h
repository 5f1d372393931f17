#pragma once
// What `qmx --help` and `qmx --version` print; both work without a display.

// Prints the help (Usage, the options, then what the program does) or the version when the
// arguments ask for one; true when the program should then end (ExitStatus 0).
bool HandleInfoOptions(int Argc, char** Argv, const char* Usage, int& ExitStatus);
