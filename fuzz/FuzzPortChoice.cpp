// The port dialog's typed port and baud rate checks over arbitrary text.

#include "serial/PortChoice.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    uint8_t port = 0;
    if (ParseComPortText(text, port) && port > 99) __builtin_trap();
    int baud = 0;
    if (ParseBaudText(text, baud) && !IsKnownBaud(baud)) __builtin_trap();
    return 0;
}
