#pragma once
// The port and baud rate entries of the port dialog, checked as the operator types them.

#include <QString>
#include <array>
#include <cstdint>

inline constexpr std::array<int, 7> kOfferedBauds = {9600, 19200, 38400, 115200, 230400, 460800, 921600};
inline constexpr std::array<int, 18> kAcceptedBauds = {1200,   2400,   4800,   9600,   14400,  19200,
                                                       38400,  43000,  56000,  57600,  76800,  115200,
                                                       128000, 230400, 256000, 460800, 921600, 1382400};

bool IsKnownBaud(int Baud);
// A whole decimal number that is one of the accepted rates.
bool ParseBaudText(const QString& Text, int& Baud);
// "COM" (any letter case) and one or two digits: "com7", "COM07" and "COM12" give 7, 7 and 12.
bool ParseComPortText(const QString& Text, uint8_t& Port);
