/*
 * Checks typed port and baud entries and writes the result only when the whole text is valid, so a
 * half-typed one changes nothing.
 */
#include "serial/PortChoice.h"

#include <algorithm>

bool IsKnownBaud(int Baud) {
    return std::find(kAcceptedBauds.begin(), kAcceptedBauds.end(), Baud) != kAcceptedBauds.end();
}

bool ParseBaudText(const QString& Text, int& Baud) {
    bool ok = false;
    const int value = Text.trimmed().toInt(&ok, 10);
    // 1152, on the way to 115200, is a number but no accepted rate.
    if (!ok || !IsKnownBaud(value)) return false;
    Baud = value;
    return true;
}

bool ParseComPortText(const QString& Text, uint8_t& Port) {
    if (!Text.startsWith("COM", Qt::CaseInsensitive)) return false;
    const QString digits = Text.mid(3);
    // Two digits at most keep the number within 0 to 99, which fits a uint8_t.
    if (digits.isEmpty() || digits.size() > 2) return false;
    for (const QChar c : digits)
        if (c < '0' || c > '9') return false;
    Port = static_cast<uint8_t>(digits.toInt());
    return true;
}
