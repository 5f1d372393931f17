#pragma once
// Helpers of the tests of record times: a time index from points, and a time as the CSV writes it.

#include "files/time/TimeIndex.h"

#include <initializer_list>
#include <string>

inline constexpr int64_t T0 = 1797323401250; // 2026-12-15T08:30:01.250Z

inline TTimeIndex MakeIndex(std::initializer_list<TTimePoint> Points) {
    TTimeIndex index;
    for (const TTimePoint& p : Points)
        index.Add(p.Offset, p.UtcMs);
    return index;
}

inline std::string Utc(int64_t Ms) {
    char text[32];
    return std::string(text, FormatUtcTime(Ms, text));
}
