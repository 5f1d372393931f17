#pragma once
// The sensor's "#" command lines as the set-up page builds them from its boxes, with the checks
// that come before sending.

#include <QByteArray>
#include <QString>

struct TDeviceCommand {
    bool Ok = false;
    QString Line;    // the command without its line end: what the page shows
    QString Message; // why nothing is sent
    bool FocusTrigTime = false;
    // The bytes to write: the line in code page 936 and CR LF.
    QByteArray Bytes() const;
};

// Optionally signed decimal within 32 bits, blanks around it allowed.
bool ParseDeviceInt(const QString& Text, int& Value);

TDeviceCommand ReadSettingsCommand();                                         // "#RS"
TDeviceCommand SaveSettingsCommand();                                         // "#SU"
TDeviceCommand BaudCommand(int SelectedIndex, const QString& Text);           // "#BR n"
TDeviceCommand AverageCommand(const QString& Text);                           // "#PO n"
TDeviceCommand DistanceRangeCommand(const QString& Min, const QString& Max);  // "#D12 min,max"
TDeviceCommand PulseTimeCommand(const QString& Text);                         // "#DT n", 10..2000
TDeviceCommand TriggerRangeCommand(const QString& Start, const QString& End); // "#D34 a,b"
TDeviceCommand OutputModesCommand(int Do1Index, int Do2Index);                // "#D56 a,b"

// A free line: at most 100 bytes in code page 936, ASCII a-z made upper case, then CR LF;
// empty when there is nothing to send.
QByteArray FreeTextCommand(const QString& Text);

// Said on the set-up page when a button is used with no port open.
inline const char* const kPortNotOpenNotice = "必须先打开一号机才能校验！";
