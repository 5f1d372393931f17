#pragma once
// Any baud rate on a serial device, including the ones termios has no constant for.
// Kept apart because the kernel's termbits header clashes with <termios.h>.

// Sets input and output rate of the open device; 0 on success, else an errno value.
int SetDeviceBaud(int Fd, int Baud);
// The output rate the device reports, or -1 with errno set.
int GetDeviceBaud(int Fd);
