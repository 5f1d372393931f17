/*
 * Maps byte offsets of a stream to UTC times through a list of points, with straight lines between
 * them. Add keeps the offsets strictly rising, and Unpack accepts nothing else; the binary
 * searches and the division in the interpolation depend on that. Pack stores the points as small
 * steps and gives up precision only when they do not fit. Beside this, the file packs lists of
 * holes, writes times as text, and finds breaks in the stream from neighbouring points.
 */
#include "files/time/TimeIndex.h"

#include "files/time/Varint.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr char kMagic[4] = {'Q', 'M', 'T', 'I'};
constexpr uint8_t kVersion = 1;
// Thinning stops widening a stretch here, so thinning stays linear in the number of points.
constexpr size_t kMaxStretch = 512;

// Times the texts can show: years 0000 to 9999. Anything else (kNoTime, a damaged index) is
// refused before any arithmetic that could overflow.
bool Formattable(int64_t UtcMs) {
    constexpr int64_t kFirstMs = -62167219200000; // 0000-01-01T00:00:00.000Z
    constexpr int64_t kEndMs = 253402300800000;   // 10000-01-01T00:00:00.000Z
    return UtcMs >= kFirstMs && UtcMs < kEndMs;
}

// B must lie at a higher offset than A, and Offset not before A, or the unsigned differences wrap.
// Between (100, 1000) and (300, 2000), offset 150 has share 0.25 and gives 1250. A clock that ran
// backwards gives a falling line.
int64_t Interpolate(const TTimePoint& A, const TTimePoint& B, uint64_t Offset) {
    const double share = static_cast<double>(Offset - A.Offset) / static_cast<double>(B.Offset - A.Offset);
    return A.UtcMs + std::llround(share * static_cast<double>(B.UtcMs - A.UtcMs));
}

// Each point is stored as its step from the one before, the first from zero: (10, 1000), (30, 990)
// become 10, +1000, 20, -10. Offsets only rise and go in as they are; times can fall, so their
// steps are zigzag coded.
std::vector<uint8_t> Encode(const std::vector<TTimePoint>& Points) {
    std::vector<uint8_t> out(sizeof kMagic + 1);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    out[sizeof kMagic] = kVersion;
    PutVarint(out, Points.size());
    TTimePoint last{0, 0};
    for (const TTimePoint& p : Points) {
        PutVarint(out, p.Offset - last.Offset);
        PutVarint(out, ZigZag(p.UtcMs - last.UtcMs));
        last = p;
    }
    return out;
}

// True when every point strictly between First and Last lies within Tolerance ms of their line.
bool Straight(const std::vector<TTimePoint>& Points, size_t First, size_t Last, int64_t Tolerance) {
    for (size_t i = First + 1; i < Last; ++i)
        if (std::llabs(Interpolate(Points[First], Points[Last], Points[i].Offset) - Points[i].UtcMs) > Tolerance)
            return false;
    return true;
}

// Keeps the first and last point and those that the line between their kept neighbours cannot
// predict within Tolerance ms.
std::vector<TTimePoint> Thin(const std::vector<TTimePoint>& Points, int64_t Tolerance) {
    std::vector<TTimePoint> kept;
    if (Points.empty()) return kept;
    size_t anchor = 0;
    kept.push_back(Points[0]);
    // From each kept point the stretch grows until its line misses an inner point, and its end
    // starts the next one. With tolerance 0, (0, 0), (10, 100), (20, 200), (30, 500) lose only the
    // second: a line from 0 to 30 would give 167 at offset 10.
    while (anchor + 1 < Points.size()) {
        size_t end = anchor + 1;
        while (end + 1 < Points.size() && end + 1 - anchor <= kMaxStretch && Straight(Points, anchor, end + 1, Tolerance))
            ++end;
        kept.push_back(Points[end]);
        anchor = end;
    }
    return kept;
}

// Every other inner point dropped: the last resort when even coarse thinning does not fit.
std::vector<TTimePoint> Halve(const std::vector<TTimePoint>& Points) {
    std::vector<TTimePoint> kept;
    // Six points keep numbers 0, 2, 4 and 5. The last one stays, so the range of offsets that have
    // a time does not shrink.
    for (size_t i = 0; i < Points.size(); ++i)
        if (i % 2 == 0 || i + 1 == Points.size()) kept.push_back(Points[i]);
    return kept;
}

} // namespace

void TTimeIndex::Add(uint64_t Offset, int64_t UtcMs) {
    if (!Points.empty()) {
        // An offset before the last point is ignored and a repeated one takes the newer time,
        // which keeps the offsets strictly rising.
        if (Offset < Points.back().Offset) return;
        if (Offset == Points.back().Offset) {
            Points.back().UtcMs = UtcMs;
            return;
        }
    }
    Points.push_back({Offset, UtcMs});
}

void TTimeIndex::DropBefore(uint64_t Offset) {
    const auto after = std::lower_bound(Points.begin(), Points.end(), Offset,
                                        [](const TTimePoint& p, uint64_t o) { return p.Offset < o; });
    // The point before Offset stays, since times from Offset on may need it for their line. With
    // points at 0, 100, 200, 300, dropping before 250 leaves 200 and 300.
    if (after - Points.begin() >= 2) Points.erase(Points.begin(), after - 1);
}

int64_t TTimeIndex::TimeAt(uint64_t Offset) const {
    // Nothing is extrapolated. The check also ensures that the search finds a point, and that an
    // inexact match has one before it.
    if (Points.empty() || Offset < Points.front().Offset || Offset > Points.back().Offset) return kNoTime;
    const auto after = std::lower_bound(Points.begin(), Points.end(), Offset,
                                        [](const TTimePoint& p, uint64_t o) { return p.Offset < o; });
    if (after->Offset == Offset) return after->UtcMs;
    return Interpolate(*(after - 1), *after, Offset);
}

// Next stays between calls at the first point not before the last offset asked for, so rising
// offsets search only the points from there on. It is 0 at an interpolation never: offsets before
// the first point were refused, and the first point itself matches exactly.
int64_t TTimeCursor::TimeAt(uint64_t Offset) {
    if (Points.empty() || Offset < Points.front().Offset || Offset > Points.back().Offset) return kNoTime;
    if (Next > 0 && Points[Next - 1].Offset >= Offset) Next = 0; // went back: start again
    if (Points[Next].Offset < Offset) // most records fall between the same two points as the last
        Next = static_cast<size_t>(std::lower_bound(Points.begin() + static_cast<ptrdiff_t>(Next), Points.end(), Offset,
                                                    [](const TTimePoint& p, uint64_t o) { return p.Offset < o; }) -
                                   Points.begin());
    if (Points[Next].Offset == Offset) return Points[Next].UtcMs;
    return Interpolate(Points[Next - 1], Points[Next], Offset);
}

std::vector<uint8_t> TTimeIndex::Pack(size_t MaxBytes) const {
    std::vector<uint8_t> packed = Encode(Points);
    // Tolerances well inside the accuracy of the times themselves (one read of the port) first.
    for (int64_t tolerance : {0, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 5000, 60000}) {
        if (packed.size() <= MaxBytes) return packed;
        // Each tolerance thins the full list again, not the previous result, so errors do not add
        // up.
        packed = Encode(Thin(Points, tolerance));
    }
    std::vector<TTimePoint> points = Thin(Points, 60000);
    // Halving ends at two points, so the result can still exceed MaxBytes when even those do not
    // fit.
    while (packed.size() > MaxBytes && points.size() > 2) {
        points = Halve(points);
        packed = Encode(points);
    }
    return packed;
}

bool TTimeIndex::Unpack(const uint8_t* Data, size_t Size) {
    // Cleared first and filled only at the end: a failed Unpack leaves an empty index, not half of
    // one.
    Points.clear();
    const uint8_t* p = Data;
    const uint8_t* end = Data + Size;
    if (Size < sizeof kMagic + 1 || std::memcmp(p, kMagic, sizeof kMagic) != 0 || p[sizeof kMagic] != kVersion)
        return false;
    p += sizeof kMagic + 1;
    uint64_t count = 0;
    // A count above the number of bytes cannot be true, and must not reach reserve.
    if (!GetVarint(p, end, count) || count > Size) return false;
    TTimePoint last{0, 0};
    std::vector<TTimePoint> points;
    points.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t offsetStep = 0, timeStep = 0;
        if (!GetVarint(p, end, offsetStep) || !GetVarint(p, end, timeStep)) return false;
        // Two points at one offset would make the interpolation divide by zero; only the first
        // step may be 0.
        if (i > 0 && offsetStep == 0) return false;
        TTimePoint next{};
        // Offsets that wrap, or times outside what any recorder writes, are damage, and refused
        // before they can overflow a look-up.
        if (__builtin_add_overflow(last.Offset, offsetStep, &next.Offset) ||
            __builtin_add_overflow(last.UtcMs, UnZigZag(timeStep), &next.UtcMs) || !Formattable(next.UtcMs))
            return false;
        last = next;
        points.push_back(last);
    }
    Points = std::move(points);
    return true;
}

std::vector<uint8_t> TimeIndexExtraField(const TTimeIndex& Index) {
    return ZipExtraField(kTimeIndexExtraId, Index.Pack());
}

// A hole takes 16 bytes, Offset and then Lost, each with the lowest byte first; UnpackHoles reads
// them back from the highest byte down.
std::vector<uint8_t> HolesExtraField(const std::vector<THole>& Holes) {
    std::vector<uint8_t> data;
    for (const THole& hole : Holes)
        for (const uint64_t value : {hole.Offset, hole.Lost})
            for (int i = 0; i < 8; ++i)
                data.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return ZipExtraField(kHolesExtraId, data);
}

bool UnpackHoles(const uint8_t* Data, size_t Size, std::vector<THole>& Holes) {
    Holes.clear();
    // Empty data passes and means no holes.
    if (Size % 16 != 0) return false;
    for (size_t at = 0; at < Size; at += 16) {
        uint64_t values[2] = {0, 0};
        for (int v = 0; v < 2; ++v)
            for (int i = 7; i >= 0; --i)
                values[v] = values[v] << 8 | Data[at + static_cast<size_t>(8 * v + i)];
        Holes.push_back({values[0], values[1]});
    }
    return true;
}

namespace {

// Civil date of a day count from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t Days, int64_t& Year, unsigned& Month, unsigned& Day) {
    // Counts from 0000-03-01, so that a leap day is the last day of its year. Day 0 becomes
    // 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that year, month index 10,
    // which gives 1 January 1970.
    Days += 719468;
    // Rounds down for negative days too, which January and February of year 0 need.
    const int64_t era = (Days >= 0 ? Days : Days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(Days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    Day = doy - (153 * mp + 2) / 5 + 1;
    Month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one.
    Year = static_cast<int64_t>(yoe) + era * 400 + (Month <= 2);
}

// Fills from the right with leading zeros and drops digits beyond Width: 7 in width 3 is "007". No
// terminating zero is written.
char* PutDigits(char* Out, unsigned Value, int Width) {
    for (int i = Width - 1; i >= 0; --i) {
        Out[i] = static_cast<char>('0' + Value % 10);
        Value /= 10;
    }
    return Out + Width;
}

} // namespace

// Writes 24 characters without a terminating zero and returns the end; a result equal to Out means
// nothing was written.
char* FormatUtcTime(int64_t UtcMs, char* Out) {
    if (!Formattable(UtcMs)) return Out;
    const int64_t msPerDay = 86400000;
    // For -1 ms the day is -1 and inDay 86399999, so the text is 1969-12-31T23:59:59.999Z.
    const int64_t days = UtcMs / msPerDay - (UtcMs % msPerDay < 0); // rounded down, never overflowing
    const int64_t inDay = UtcMs - days * msPerDay;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    if (year < 0 || year > 9999) return Out;
    const unsigned ms = static_cast<unsigned>(inDay);
    char* p = PutDigits(Out, static_cast<unsigned>(year), 4);
    *p++ = '-';
    p = PutDigits(p, month, 2);
    *p++ = '-';
    p = PutDigits(p, day, 2);
    *p++ = 'T';
    p = PutDigits(p, ms / 3600000, 2);
    *p++ = ':';
    p = PutDigits(p, ms / 60000 % 60, 2);
    *p++ = ':';
    p = PutDigits(p, ms / 1000 % 60, 2);
    *p++ = '.';
    p = PutDigits(p, ms % 1000, 3);
    *p++ = 'Z';
    return p;
}

char* TUtcTimeWriter::Write(int64_t UtcMs, char* Out) {
    if (!Formattable(UtcMs)) return Out;
    const int64_t second = UtcMs / 1000 - (UtcMs % 1000 < 0);
    // Records within the same second reuse the text up to the dot and get only new milliseconds.
    if (second != Second) {
        Second = second;
        SecondLength = static_cast<size_t>(FormatUtcTime(second * 1000, SecondText) - SecondText);
        if (SecondLength > 0) SecondLength -= 4; // without "000Z"
    }
    if (SecondLength == 0) return Out;
    std::memcpy(Out, SecondText, SecondLength);
    char* p = PutDigits(Out + SecondLength, static_cast<unsigned>(UtcMs - second * 1000), 3);
    *p = 'Z';
    return p + 1;
}

std::string FormatLocalTime(int64_t UtcMs, bool WithDate) {
    if (!Formattable(UtcMs)) return {};
    const int64_t seconds = UtcMs / 1000 - (UtcMs % 1000 < 0);
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (!::localtime_r(&t, &local)) return {};
    char text[48];
    int n = 0;
    if (WithDate)
        n = std::snprintf(text, sizeof text, "%04d-%02d-%02d ", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // Starts at n, which is 0 without a date, so the time then stands alone.
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(UtcMs - seconds * 1000));
    return text;
}

int64_t WallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<TTimeIndex::TBreak> TTimeIndex::Breaks() const {
    std::vector<TBreak> breaks;
    // A segment's first and last points may lie on neighbouring bytes without a break (a segment
    // of two bytes, a last read of one byte): there only a pause of more than a second counts.
    for (size_t i = 1; i < Points.size(); ++i) {
        const TTimePoint& before = Points[i - 1];
        const TTimePoint& after = Points[i];
        // Only points on neighbouring bytes can mark a break: one ends a run of data, the next
        // begins another.
        if (after.Offset != before.Offset + 1) continue;
        // With points at 0, 99, 100 and 200, the pair 99 and 100 is inner and counts however short
        // the pause. A pair holding the first or last point also counts when the clock went back.
        const bool inner = i > 1 && i + 1 < Points.size();
        if (inner || after.UtcMs - before.UtcMs > 1000 || after.UtcMs < before.UtcMs) breaks.push_back({before, after});
    }
    return breaks;
}
