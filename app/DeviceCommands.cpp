/*
 * Turns the text and selections of the set-up page into command lines for the sensor. Builders
 * that take input check it first, then return through Send, with Ok set and the line filled, or
 * through Refuse, with Ok false and a message. Nothing is written to a port here: a caller tests
 * Ok and takes the encoded form from Bytes. FreeTextCommand bypasses that structure and returns
 * its bytes directly.
 */
#include "app/DeviceCommands.h"

#include "common/Cp936.h"

namespace {

constexpr int kFreeTextLimit = 100;

TDeviceCommand Send(const QString& Line) {
    TDeviceCommand c;
    c.Ok = true;
    c.Line = Line;
    return c;
}

TDeviceCommand Refuse(const QString& Message, bool FocusTrigTime = false) {
    TDeviceCommand c;
    c.Message = Message;
    c.FocusTrigTime = FocusTrigTime;
    return c;
}

const char* const kNotANumber = "输入必须为数字!";

} // namespace

QByteArray TDeviceCommand::Bytes() const {
    const std::string bytes = Utf8ToCp936(Line.toStdString()) + "\r\n";
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Value is written only on success: " -5 " gives -5, while "12a" or an empty text returns false
// and leaves it alone.
bool ParseDeviceInt(const QString& Text, int& Value) {
    bool ok = false;
    const int v = Text.trimmed().toInt(&ok, 10);
    if (ok) Value = v;
    return ok;
}

TDeviceCommand ReadSettingsCommand() {
    return Send("#RS");
}
TDeviceCommand SaveSettingsCommand() {
    return Send("#SU");
}

TDeviceCommand BaudCommand(int SelectedIndex, const QString& Text) {
    // An index below 0 means no entry is selected; the number itself comes from the text, not from
    // the index.
    if (SelectedIndex < 0) return Refuse("必须选择正确的波特率!");
    int baud = 0;
    if (!ParseDeviceInt(Text, baud)) return Refuse(kNotANumber);
    return Send(QString::asprintf("#BR %d", baud));
}

TDeviceCommand AverageCommand(const QString& Text) {
    int n = 0;
    if (!ParseDeviceInt(Text, n)) return Refuse(kNotANumber);
    return Send(QString::asprintf("#PO %d", n));
}

TDeviceCommand DistanceRangeCommand(const QString& Min, const QString& Max) {
    int low = 0, high = 0;
    if (!ParseDeviceInt(Min, low) || !ParseDeviceInt(Max, high)) return Refuse(kNotANumber);
    // Limits entered the wrong way round are put in order: 500 and 30 are sent as "#D12 30,500".
    if (low > high) std::swap(low, high);
    return Send(QString::asprintf("#D12 %d,%d", low, high));
}

TDeviceCommand PulseTimeCommand(const QString& Text) {
    int ms = 0;
    if (!ParseDeviceInt(Text, ms)) return Refuse(kNotANumber);
    if (ms > 2000 || ms < 10) return Refuse("触发时长为10~2000MS!", true);
    return Send(QString::asprintf("#DT %d", ms));
}

TDeviceCommand TriggerRangeCommand(const QString& Start, const QString& End) {
    int a = 0, b = 0;
    if (!ParseDeviceInt(Start, a) || !ParseDeviceInt(End, b)) return Refuse(kNotANumber);
    // Unlike the distance range, the two values go out in the order entered.
    return Send(QString::asprintf("#D34 %d,%d", a, b));
}

TDeviceCommand OutputModesCommand(int Do1Index, int Do2Index) {
    if (Do1Index < 0 || Do2Index < 0) return Refuse("必须选择触发方式!");
    return Send(QString::asprintf("#D56 %d,%d", Do1Index, Do2Index));
}

QByteArray FreeTextCommand(const QString& Text) {
    std::string bytes = Utf8ToCp936(Text.toStdString());
    // The cut comes before CR LF is added, so at most 102 bytes are returned.
    if (bytes.size() > kFreeTextLimit) bytes.resize(kFreeTextLimit);
    if (bytes.empty()) return {};
    for (char& c : bytes)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A'); // only ASCII letters change
    bytes += "\r\n";
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
