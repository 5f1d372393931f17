#pragma once
// What every time index read from outside input must allow: the look-ups a reader makes (every
// point, between points, by search and by cursor), the time texts of the results, and packing it
// again as an entry's extra field.

#include "files/time/TimeIndex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

inline void CheckTimeIndex(const TTimeIndex& Index) {
    const auto& points = Index.GetPoints();
    for (size_t i = 1; i < points.size(); ++i)
        if (points[i].Offset <= points[i - 1].Offset) __builtin_trap(); // offsets only grow
    TTimeCursor cursor(Index);
    char text[32];
    for (size_t i = 0; i < points.size() && i < 512; ++i) {
        const uint64_t at = points[i].Offset;
        const int64_t exact = Index.TimeAt(at);
        if (exact != points[i].UtcMs || cursor.TimeAt(at) != exact) __builtin_trap();
        FormatUtcTime(exact, text);
        if (i + 1 == points.size()) break;
        const uint64_t between = at + (points[i + 1].Offset - at) / 2;
        const int64_t t = Index.TimeAt(between);
        if (cursor.TimeAt(between) != t) __builtin_trap();
        const int64_t low = std::min(points[i].UtcMs, points[i + 1].UtcMs);
        const int64_t high = std::max(points[i].UtcMs, points[i + 1].UtcMs);
        if (t < low || t > high) __builtin_trap(); // interpolated within its two points
        FormatUtcTime(t, text);
        FormatLocalTime(t);
    }
    TTimeIndex again;
    const std::vector<uint8_t> packed = Index.Pack();
    if (!again.Unpack(packed.data(), packed.size()) || again.Size() > Index.Size()) __builtin_trap();
    if (!Index.Empty() && (again.GetPoints().front() != points.front() || again.GetPoints().back() != points.back()))
        __builtin_trap(); // thinning keeps the first and the last point
}
