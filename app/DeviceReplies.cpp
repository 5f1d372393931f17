/*
 * Assembles the sensor's byte stream into text lines, shows them in the memo and picks
 * configuration reports out of them. TReplyAssembler keeps the unfinished line between calls; at a
 * line end it passes the line to ParseReplyLine and hands a recognised report to the display.
 * ReportAsSettings turns such a report into key=value text.
 */
#include "app/DeviceReplies.h"

#include <cstdint>
#include <cstring>

namespace {

// Digits accumulate, blanks are skipped, anything else ends the number. Fits is cleared when
// the number does not fit in 32 bits: such a report is not taken, so no wrapped value reaches
// the page or goes back to the sensor.
uint32_t ReadNumber(const char* Line, int Length, int& i, bool& Fits) {
    // Held in 64 bits so that one more digit on a value capped at UINT32_MAX cannot wrap. "1 2 3,"
    // gives 123 and leaves i on the comma; with no digits the result is 0.
    uint64_t value = 0;
    for (; i < Length; ++i) {
        const char c = Line[i];
        if (c == ' ') continue;
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) {
            Fits = false;
            value = UINT32_MAX; // keeps the sum from growing; the report is dropped anyway
        }
    }
    return static_cast<uint32_t>(value);
}

bool Matches(const char* Line, int Length, const char* Key) {
    const int n = static_cast<int>(std::strlen(Key));
    // The key follows the three characters of "#RS"; the length is tested first so the comparison
    // stays inside the line.
    return Length >= 3 + n && std::memcmp(Line + 3, Key, static_cast<size_t>(n)) == 0;
}

} // namespace

TReplyReport ParseReplyLine(const char* Line, int Length) {
    TReplyReport report;
    // Six is the prefix plus the shortest key, such as "BA,".
    if (Length < 6 || std::memcmp(Line, "#RS", 3) != 0) return report;
    struct TKey {
        const char* Text;
        TReportKey Key;
        bool Two;
    };
    static const TKey kKeys[] = {
        {"BA,", TReportKey::Baud, false},         {"AV,", TReportKey::Average, false},
        {"OT,", TReportKey::OutputType, false},   {"DT,", TReportKey::PulseTime, false},
        {"RG,", TReportKey::Range, false},        {"DIS,", TReportKey::Distances, true},
        {"DO1,", TReportKey::TriggerRange, true}, {"DO2,", TReportKey::OutputModes, true}};
    for (const TKey& key : kKeys) {
        if (!Matches(Line, Length, key.Text)) continue;
        bool fits = true;
        // The start of the number depends on Two: keys with two values are four characters long,
        // the others three, so a new key must keep to this. In "#RSDIS,30,500" reading starts at
        // index 7, A becomes 30, the comma at index 9 is passed and B becomes 500.
        int i = key.Two ? 7 : 6;
        report.A = ReadNumber(Line, Length, i, fits);
        if (key.Two) {
            // The first number may have ended at something other than the comma. Without a comma B
            // stays 0 and the report still counts.
            while (i < Length && Line[i] != ',')
                ++i;
            if (i < Length) {
                ++i;
                report.B = ReadNumber(Line, Length, i, fits);
            }
        }
        // A fresh report is returned so that numbers already stored in A or B do not get out.
        if (!fits) return TReplyReport{};
        report.Key = key.Key;
        return report;
    }
    return report;
}

void TReplyAssembler::ProcessReplyBytes(const uint8_t* Data, int Count, TReplyDisplay& Display) {
    // Tested once a call, so the memo can grow past the limit while one block is processed.
    if (Display.MemoLineCount() > kMemoLimit) Display.ClearMemo();
    for (int k = 0; k < Count; ++k) {
        const uint8_t byte = Data[k];
        if (byte == '\r' || byte == '\n') {
            if (ReplyLength == 0) continue; // CR LF ends a line once
            ReplyBuffer[ReplyLength] = '\0';
            // Lines of one or two characters are shown only while the output type is 0, and a line
            // of exactly three is not shown.
            if (ReplyLength > 3 || (ReplyLength < 3 && Display.CurrentOutputType() == 0))
                Display.AppendMemoLine(QString::fromLatin1(ReplyBuffer, ReplyLength));
            const TReplyReport report = ParseReplyLine(ReplyBuffer, ReplyLength);
            if (report.Key != TReportKey::None) Display.ApplyReport(report);
            ReplyLength = 0;
        } else if (byte >= 128 || byte < 32 || byte == 127) {
            ReplyLength = 0; // a byte no reply holds: the partial line is dropped
        } else {
            ReplyBuffer[ReplyLength++] = static_cast<char>(byte);
            // Reached at the 101st character, which leaves the buffer's last place for the
            // terminator. The characters that follow start a new line.
            if (ReplyLength > kMaxLine) { // shown cut, not interpreted
                ReplyBuffer[ReplyLength] = '\0';
                Display.AppendMemoLine(QString::fromLatin1(ReplyBuffer, ReplyLength));
                ReplyLength = 0;
            }
        }
    }
}

QString ReportAsSettings(const TReplyReport& Report) {
    switch (Report.Key) {
    case TReportKey::Baud:
        return QString("baud=%1").arg(Report.A);
    case TReportKey::Average:
        return QString("average=%1").arg(Report.A);
    case TReportKey::OutputType:
        // Only the low byte is kept: 259 becomes 3.
        return QString("output_type=%1").arg(Report.A & 0xFF);
    case TReportKey::PulseTime:
        return QString("pulse_time=%1").arg(Report.A);
    case TReportKey::Range:
        return QString("range=%1").arg(Report.A);
    case TReportKey::Distances:
        return QString("min=%1\nmax=%2").arg(Report.A).arg(Report.B);
    case TReportKey::TriggerRange:
        return QString("trigger_start=%1\ntrigger_end=%2").arg(Report.A).arg(Report.B);
    case TReportKey::OutputModes:
        // A mode above 3 in either value gives no text for the pair.
        if (Report.A > 3 || Report.B > 3) return {};
        return QString("do1=%1\ndo2=%2").arg(Report.A).arg(Report.B);
    case TReportKey::None:
        break;
    }
    return {};
}
