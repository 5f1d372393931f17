/*
 * Sets and reads the line rate as a plain number through the kernel's termios2 calls, leaving the
 * other line settings as they are.
 */
#include "serial/SerialBaud.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

int SetDeviceBaud(int Fd, int Baud) {
    struct termios2 tio {};
    if (ioctl(Fd, TCGETS2, &tio) != 0) return errno;
    // The old speed codes must go first, as BOTHER tells the kernel to use the numeric rates only
    // when it stands alone.
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = static_cast<speed_t>(Baud);
    tio.c_ospeed = static_cast<speed_t>(Baud);
    if (ioctl(Fd, TCSETS2, &tio) != 0) return errno;
    return 0;
}

int GetDeviceBaud(int Fd) {
    struct termios2 tio {};
    if (ioctl(Fd, TCGETS2, &tio) != 0) return -1;
    return static_cast<int>(tio.c_ospeed);
}
