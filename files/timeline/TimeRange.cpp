/*
 * Turns the texts of a time range into UTC milliseconds and narrows a recording to them, first by
 * whole pieces and then record by record. ParseTimeRange settles the start first, because the end
 * or the duration is resolved against it, and it relies on ParseClockTime and ParseDuration for
 * the single texts. PiecesInRange then compares only the pieces' first and last times, so what it
 * keeps may still hold records outside the range. TRangeFilter drops those from each decoded
 * block. Throughout, kNoTime stands for an open end or an unknown time and must be tested before
 * any comparison or sum.
 */
#include "files/timeline/TimeRange.h"

#include "files/timeline/GoToTime.h"

#include <algorithm>
#include <ctime>
#include <regex>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t Year, int Month, int Day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end, where it shifts no later month.
    Year -= Month <= 2;
    // Division truncates toward zero; taking off 399 first makes it round down for a negative
    // year, which January of year 0 becomes.
    const int64_t era = (Year >= 0 ? Year : Year - 399) / 400;
    const int64_t yearOfEra = Year - era * 400;
    const int64_t dayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 2026-12-15 the era is 5, the year in it 26, the day of the year 289 and the day of the
    // era 9785: 730485 + 9785 - 719468 = 20802.
    return era * 146097 + dayOfEra - 719468;
}

bool LocalDate(int64_t UtcMs, int& Year, int& Month, int& Day) {
    // Rounds down before 1970 as well: -1 ms belongs to second -1, where plain division would give
    // 0.
    const time_t t = static_cast<time_t>(UtcMs / 1000 - (UtcMs % 1000 < 0));
    struct tm local {};
    if (!::localtime_r(&t, &local)) return false;
    Year = local.tm_year + 1900;
    Month = local.tm_mon + 1;
    Day = local.tm_mday;
    return true;
}

int DaysInMonth(int Year, int Month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    // Month must be 1 to 12, as it indexes the table.
    return Month == 2 && leap ? 29 : days[Month - 1];
}

// ".25" -> 250
int Milliseconds(const std::string& Digits) {
    std::string padded = Digits;
    // Pads on the right because the digits are a fraction: "5" is 500 ms, not 5.
    padded.resize(3, '0');
    return std::stoi(padded);
}

// "+08:00", "-0530", "+08" -> minutes east of UTC; "Z" -> 0.
int ZoneMinutes(const std::string& Zone) {
    if (Zone == "Z" || Zone == "z") return 0;
    const int sign = Zone[0] == '-' ? -1 : 1;
    std::string digits;
    for (char c : Zone.substr(1))
        if (c != ':') digits += c;
    const int hours = std::stoi(digits.substr(0, 2));
    const int minutes = digits.size() > 2 ? std::stoi(digits.substr(2)) : 0;
    // The sign covers the minutes too: "-0530" gives -(5 * 60 + 30) = -330.
    return sign * (hours * 60 + minutes);
}

const char* const kForms = "HH:MM[:SS[.mmm]], YYYY-MM-DD [HH:MM[:SS[.mmm]]] or ISO 8601 with a zone "
                           "(2026-12-15T06:00:00Z)";

} // namespace

std::string TTimeRange::Text() const {
    return (FromMs == kNoTime ? std::string("the start") : FormatLocalTime(FromMs)) + " to " +
           (ToMs == kNoTime ? std::string("the end") : FormatLocalTime(ToMs));
}

bool ParseClockTime(const std::string& Text, int64_t NotBeforeMs, int64_t& Ms, std::string& Error) {
    static const std::regex form(R"(^\s*(?:(\d{4})-(\d{2})-(\d{2})(?:[ T]+|$))?)"
                                 R"((?:(\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,3}))?)?)"
                                 R"(\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?)?\s*$)");
    Ms = kNoTime;
    Error.clear();
    std::smatch m;
    // Date and time are both optional in the pattern, so a blank text would match it and is
    // refused first.
    if (Text.find_first_not_of(" \t") == std::string::npos || !std::regex_match(Text, m, form)) {
        Error = "'" + Text + "' is no time: " + kForms;
        return false;
    }
    const bool withDate = m[1].matched, withTime = m[4].matched, withZone = m[8].matched;
    const int hour = withTime ? std::stoi(m[4]) : 0, minute = withTime ? std::stoi(m[5]) : 0;
    const int second = m[6].matched ? std::stoi(m[6]) : 0;
    const int millis = m[7].matched ? Milliseconds(m[7]) : 0;
    if (hour > 23 || minute > 59 || second > 59) {
        Error = "'" + Text + "' is no time of day";
        return false;
    }
    if (withZone && !withDate) {
        Error = "'" + Text + "': a time with a zone needs its date (2026-12-15T06:00:00Z)";
        return false;
    }
    if (withDate) {
        const int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
        // The month is checked before DaysInMonth is called with it.
        if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
            Error = "'" + Text + "' is no date";
            return false;
        }
        if (withZone) {
            // A zone east of UTC is ahead of it, so its minutes are taken off: 14:00+08:00 becomes
            // 06:00 UTC.
            const int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                                    ZoneMinutes(m[8]) * 60;
            Ms = seconds * 1000 + millis;
            return true;
        }
        Ms = LocalToUtcMs(year, month, day, hour, minute, second, false);
        if (Ms == kNoTime) {
            Error = "'" + Text + "' has no local time";
            return false;
        }
        // Added only after the kNoTime test, which the sum would otherwise defeat.
        Ms += millis;
        return true;
    }
    // A time of day: the first such moment whose typed unit (a minute, a second, a millisecond)
    // is not over before NotBeforeMs.
    const int64_t precision = m[7].matched ? 1 : m[6].matched ? 1000 : 60'000;
    int year = 0, month = 0, day = 0;
    if (NotBeforeMs == kNoTime || !LocalDate(NotBeforeMs, year, month, day)) {
        Error = "'" + Text + "' needs a date here";
        return false;
    }
    // Days are tried in order and the first that fits wins. With NotBeforeMs at 14:00:00.250,
    // "14:00" fits the same day, as its minute ends at 14:01, but "14:00:00.100" is over by then
    // and moves to the next day.
    for (int days = -1; days <= 2; ++days) {
        const int64_t candidate = LocalToUtcMs(year, month, day + days, hour, minute, second, false);
        if (candidate != kNoTime && candidate + millis + precision > NotBeforeMs) {
            Ms = candidate + millis;
            return true;
        }
    }
    Error = "'" + Text + "' has no local time after " + FormatLocalTime(NotBeforeMs);
    return false;
}

bool ParseDuration(const std::string& Text, int64_t& Ms, std::string& Error) {
    static const std::regex whole(R"(^(\d{1,9}(ms|d|h|m|s))+$)");
    // "ms" must stand before "m", or the search would take "250ms" as 250 minutes.
    static const std::regex part(R"((\d{1,9})(ms|d|h|m|s))");
    Ms = 0;
    if (!std::regex_match(Text, whole)) {
        Error = "'" + Text + "' is no duration: whole numbers with units d, h, m, s or ms (15m, 1h30m, 90s)";
        return false;
    }
    for (auto it = std::sregex_iterator(Text.begin(), Text.end(), part); it != std::sregex_iterator(); ++it) {
        const int64_t n = std::stoll((*it)[1]);
        const std::string unit = (*it)[2];
        // Parts add up in any order, repeats included: "1h30m" is 3600000 + 1800000 = 5400000.
        Ms += n * (unit == "d" ? 86'400'000 : unit == "h" ? 3'600'000 : unit == "m" ? 60'000 : unit == "s" ? 1000 : 1);
    }
    // "0m" passes the pattern and is caught here.
    if (Ms <= 0) {
        Error = "'" + Text + "' is no positive duration";
        return false;
    }
    return true;
}

bool ParseTimeRange(const std::string& From, const std::string& To, const std::string& For, int64_t StartMs,
                    int64_t EndMs, TTimeRange& Range, std::string& Error) {
    // After a false return the range may be partly filled, for instance with From alone, and must
    // not be used.
    Range = TTimeRange();
    Error.clear();
    // Comes before the test for times, so a recording without them can still be taken whole.
    if (From.empty() && To.empty() && For.empty()) return true;
    if (!To.empty() && !For.empty()) {
        Error = "--to and --for do not go together: give one of them";
        return false;
    }
    if (StartMs == kNoTime || EndMs == kNoTime) {
        Error = "the recording has no times: --from, --to and --for need its time index";
        return false;
    }
    if (!From.empty() && !ParseClockTime(From, StartMs, Range.FromMs, Error)) return false;
    const int64_t begin = Range.FromMs == kNoTime ? StartMs : Range.FromMs;
    if (!To.empty()) {
        // Searching from begin lets a range cross midnight: from 23:50 to 00:10 ends on the next
        // day.
        if (!ParseClockTime(To, begin, Range.ToMs, Error)) return false;
        // The typed precision can put the end at or before begin: "--from 14:00 --to 14:00" finds
        // the same moment twice and is refused, not moved to the next day.
        if (Range.ToMs <= begin) {
            Error = "--to " + To + " (" + FormatLocalTime(Range.ToMs) + ") is not after " +
                    (Range.FromMs == kNoTime ? "the recording's start" : "--from " + From) + " (" +
                    FormatLocalTime(begin) + ")";
            return false;
        }
    }
    if (!For.empty()) {
        int64_t duration = 0;
        if (!ParseDuration(For, duration, Error)) return false;
        // Without --from the duration runs from the recording's first time, while FromMs stays
        // open.
        Range.ToMs = begin + duration;
    }
    return true;
}

void RecordingSpan(const TRecording& Recording, int64_t& StartMs, int64_t& EndMs) {
    StartMs = EndMs = kNoTime;
    for (const TRecordingPiece& piece : Recording.Pieces()) {
        if (piece.Times.Empty()) continue;
        // Takes the smallest and largest over the pieces, so their order does not matter.
        if (StartMs == kNoTime || piece.FirstMs() < StartMs) StartMs = piece.FirstMs();
        if (EndMs == kNoTime || piece.LastMs() > EndMs) EndMs = piece.LastMs();
    }
}

TRecording PiecesInRange(const TRecording& Recording, const TTimeRange& Range) {
    if (Range.Whole()) return Recording;
    const std::vector<TRecordingPiece>& list = Recording.Pieces();
    const int count = static_cast<int>(list.size());
    int first = count, last = -1;
    for (int i = 0; i < count; ++i) {
        const TRecordingPiece& piece = list[i];
        if (piece.Times.Empty()) continue; // its records have no time: none is in a range
        // From is inclusive and To exclusive, hence < here and >= for the other end: a piece whose
        // last record is exactly at From stays.
        const bool endsBefore = Range.FromMs != kNoTime && piece.LastMs() < Range.FromMs;
        const bool beginsAfter = Range.ToMs != kNoTime && piece.FirstMs() >= Range.ToMs;
        if (endsBefore || beginsAfter) continue;
        first = std::min(first, i);
        last = std::max(last, i);
    }
    if (last < 0) return Recording.Span(1, 0);
    // A frame that starts in the last piece may end in the next one.
    if (last + 1 < count && !list[last + 1].GapBefore) ++last;
    // The span is contiguous, so a piece between first and last stays even if it has no times or
    // lies outside the range.
    return Recording.Span(first, last);
}

void TRangeFilter::Apply(const TLaserNode*& Nodes, int& Count, const int64_t*& Times) {
    if (Range.Whole()) return;
    if (!Times) {
        Count = 0;
        return;
    }
    // Counting first lets a block wholly inside pass through without a copy.
    int inside = 0;
    for (int i = 0; i < Count; ++i)
        inside += Range.Holds(Times[i]);
    if (inside == Count) return;
    // One element at least, so data() is not null when nothing is kept; null Times would mean that
    // times are unknown.
    KeptNodes.resize(static_cast<size_t>(std::max(inside, 1)));
    KeptTimes.resize(KeptNodes.size());
    int kept = 0;
    for (int i = 0; i < Count; ++i)
        if (Range.Holds(Times[i])) {
            KeptNodes[static_cast<size_t>(kept)] = Nodes[i];
            KeptTimes[static_cast<size_t>(kept)] = Times[i];
            ++kept;
        }
    // The caller's pointers now lead into this filter's buffers and hold only until the next Apply
    // or the filter's end.
    Nodes = KeptNodes.data();
    Times = KeptTimes.data();
    Count = kept;
}
