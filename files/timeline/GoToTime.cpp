#include "files/timeline/GoToTime.h"

#include "files/time/TimeIndex.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>

// UTC ms of a local date and time; kNoTime when the date does not exist (Strict) or cannot be
// had. Without Strict a day past the month's end runs on into the next month.
int64_t LocalToUtcMs(int Year, int Month, int Day, int Hour, int Minute, int Second, bool Strict) {
    struct tm local {};
    local.tm_year = Year - 1900;
    local.tm_mon = Month - 1;
    local.tm_mday = Day;
    local.tm_hour = Hour;
    local.tm_min = Minute;
    local.tm_sec = Second;
    local.tm_isdst = -1;
    const time_t t = ::mktime(&local);
    if (t == static_cast<time_t>(-1)) return kNoTime;
    if (Strict && (local.tm_mday != Day || local.tm_mon != Month - 1)) return kNoTime;
    return static_cast<int64_t>(t) * 1000;
}

namespace {

// The local date of a UTC time.
bool LocalDate(int64_t UtcMs, int& Year, int& Month, int& Day) {
    const time_t t = static_cast<time_t>(UtcMs / 1000 - (UtcMs % 1000 < 0));
    struct tm local {};
    if (!::localtime_r(&t, &local)) return false;
    Year = local.tm_year + 1900;
    Month = local.tm_mon + 1;
    Day = local.tm_mday;
    return true;
}

std::string Seconds(int64_t UtcMs) {
    const std::string text = FormatLocalTime(UtcMs);
    return text.substr(0, text.find('.'));
}

} // namespace

bool ParseGoToTime(const std::string& Text, int64_t StartMs, int64_t EndMs, int64_t& Ms, std::string& Error) {
    static const std::regex timeOnly(R"(^\s*(\d{1,2}):(\d{2}):(\d{2})\s*$)");
    static const std::regex dateTime(R"(^\s*(\d{4})-(\d{2})-(\d{2})[ T]+(\d{1,2}):(\d{2}):(\d{2})\s*$)");
    Ms = kNoTime;
    Error.clear();
    if (StartMs == kNoTime || EndMs == kNoTime) {
        Error = "记录无时间 the recording has no times";
        return false;
    }
    std::smatch m;
    const bool withDate = std::regex_match(Text, m, dateTime);
    if (!withDate && !std::regex_match(Text, m, timeOnly)) {
        Error = "\"" + Text + "\" 不是时间 is no time: HH:MM:SS or YYYY-MM-DD HH:MM:SS";
        return false;
    }
    const int base = withDate ? 4 : 1;
    const int hour = std::stoi(m[base]), minute = std::stoi(m[base + 1]), second = std::stoi(m[base + 2]);
    if (hour > 23 || minute > 59 || second > 59) {
        Error = "\"" + Text + "\" 不是时刻 is no time of day";
        return false;
    }
    if (withDate) {
        Ms = LocalToUtcMs(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), hour, minute, second, true);
        if (Ms == kNoTime) {
            Error = "\"" + Text + "\" 不是日期 is no date";
            return false;
        }
    } else {
        // The recording's first day, then each day after it until the time is not before its start.
        int year = 0, month = 0, day = 0;
        if (!LocalDate(StartMs, year, month, day)) {
            Error = "记录开始无本地日期 the recording's start has no local date";
            return false;
        }
        for (int days = 0; days < 400 && (Ms == kNoTime || Ms + 999 < StartMs); ++days)
            Ms = LocalToUtcMs(year, month, day + days, hour, minute, second, false);
        if (Ms != kNoTime && Ms + 999 < StartMs) Ms = kNoTime;
    }
    // A whole second typed holds its milliseconds: the second the recording starts in is in it.
    if (Ms == kNoTime || Ms + 999 < StartMs || Ms > EndMs) {
        Error = Text + " 超出记录 is outside the recording (" + Seconds(StartMs) + " to " + Seconds(EndMs) + ")";
        Ms = kNoTime;
        return false;
    }
    Ms = std::max(Ms, StartMs);
    return true;
}
