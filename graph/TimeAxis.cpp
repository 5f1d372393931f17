#include "graph/TimeAxis.h"

#include "files/time/TimeIndex.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

constexpr int64_t kSecond = 1000, kMinute = 60 * kSecond, kHour = 60 * kMinute, kDay = 24 * kHour;
// Years 0000 to 9999, the times a clock label can name.
constexpr int64_t kEarliestMs = -62167219200000;
constexpr int64_t kLatestMs = 253402300799999;
// Free columns a label needs right of the strip's last column (the margin to the target's edge).
constexpr int kRightRoom = 18;

constexpr int64_t kClockSteps[] = {
    1,          2,           5,           10,          20,          50,          100,         200,
    500,        kSecond,     2 * kSecond, 5 * kSecond, 10 * kSecond, 15 * kSecond, 30 * kSecond, kMinute,
    2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute, kHour,      2 * kHour,   3 * kHour,
    6 * kHour,  12 * kHour,  kDay};

int ColumnOf(int64_t Offset, int TimeShift) {
    const int64_t column = TimeShift >= 0 ? Offset >> TimeShift : Offset << -TimeShift;
    return static_cast<int>(std::min<int64_t>(column, 1 << 30));
}

int Digits(int64_t Value) {
    int digits = 1;
    for (Value = Value < 0 ? -Value : Value; Value >= 10; Value /= 10)
        ++digits;
    return digits;
}

// Floor division for a time that may lie before 1970.
int64_t FloorDiv(int64_t Value, int64_t Divisor) {
    return Value / Divisor - (Value % Divisor < 0);
}

int64_t LocalOffsetMs(int64_t UtcMs) {
    const time_t t = static_cast<time_t>(FloorDiv(UtcMs, kSecond));
    struct tm local {};
    if (!::localtime_r(&t, &local)) return 0;
    return static_cast<int64_t>(local.tm_gmtoff) * kSecond;
}

} // namespace

int64_t ClockStepMs(double MinimumMs) {
    for (const int64_t step : kClockSteps)
        if (static_cast<double>(step) >= MinimumMs) return step;
    return kDay * RecordStep(MinimumMs / static_cast<double>(kDay));
}

int64_t RecordStep(double Minimum) {
    if (!(Minimum > 1)) return 1;
    int64_t power = 1;
    while (static_cast<double>(power) * 10 < Minimum && power < INT64_MAX / 100)
        power *= 10;
    for (const int64_t factor : {1, 2, 5, 10})
        if (static_cast<double>(factor * power) >= Minimum) return factor * power;
    return 10 * power;
}

int ClockDecimals(int64_t StepMs) {
    if (StepMs % kSecond == 0) return 0;
    return StepMs % 100 == 0 ? 1 : 3;
}

QString ClockLabelText(int64_t UtcMs, int Decimals) {
    if (UtcMs < kEarliestMs || UtcMs > kLatestMs) return {};
    const int64_t seconds = FloorDiv(UtcMs, kSecond);
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (!::localtime_r(&t, &local)) return {};
    const int ms = static_cast<int>(UtcMs - seconds * kSecond);
    if (Decimals <= 0) return QString::asprintf("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    if (Decimals == 1)
        return QString::asprintf("%02d:%02d:%02d.%d", local.tm_hour, local.tm_min, local.tm_sec, ms / 100);
    return QString::asprintf("%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, ms);
}

QString RecordLabelText(int64_t Number) {
    return "#" + QString::number(Number);
}

void TTimeAxis::Place(int Width, int First, int Count, int TimeShift, int64_t NumberBase,
                      const TRecordClock& Times) {
    Used = 0;
    Clock = false;
    StepValue = 1;
    Decimals = 0;
    LastRight = -1000000;
    BreaksFound = 0;
    if (Count <= 0 || Width <= 0) return;
    // Only the records that reach the strip's columns count (the caller may pass more).
    const int64_t fitting = TimeShift >= 0 ? (static_cast<int64_t>(Width) + 1) << std::min(TimeShift, 30)
                                           : (static_cast<int64_t>(Width) >> std::min(-TimeShift, 30)) + 1;
    Count = static_cast<int>(std::min<int64_t>(Count, fitting));
    if (Times.Known() && PlaceClock(Width, First, Count, TimeShift, Times)) return;
    PlaceRecords(Width, First, Count, TimeShift, NumberBase);
}

void TTimeAxis::PlaceRecords(int Width, int First, int Count, int TimeShift, int64_t NumberBase) {
    Clock = false;
    const int64_t first = NumberBase + First, last = first + Count - 1;
    const double recordsPerColumn = std::ldexp(1.0, TimeShift);
    const int spacing = kCharPixels * (1 + Digits(last)) + kLabelGap;
    StepValue = RecordStep(spacing * recordsPerColumn);
    for (int64_t value = (FloorDiv(first - 1, StepValue) + 1) * StepValue; value <= last; value += StepValue) {
        const int column = ColumnOf(value - first, TimeShift);
        if (column > Width) break;
        if (!Add(column, value, Width)) break;
    }
}

int TTimeAxis::FindBreaks(int First, int Count, const TRecordClock& Times) {
    // Sample spans of about Count / kSpanSamples records: wide enough that records received in
    // bursts (all of a tick at one time) even out, narrow enough to see a pause.
    const int spans = std::min(Count - 1, kSpanSamples);
    if (spans < 1) return 0;
    std::array<int64_t, kSpanSamples> durations{};
    for (int k = 0; k < spans; ++k) {
        const int a = First + static_cast<int>(static_cast<int64_t>(Count - 1) * k / spans);
        const int b = First + static_cast<int>(static_cast<int64_t>(Count - 1) * (k + 1) / spans);
        durations[static_cast<size_t>(k)] = Times(b) - Times(a);
    }
    std::array<int64_t, kSpanSamples> sorted = durations;
    std::nth_element(sorted.begin(), sorted.begin() + spans / 2, sorted.begin() + spans);
    const int64_t typical = sorted[static_cast<size_t>(spans / 2)];
    int breaks = 0;
    for (int k = 0; k < spans && breaks < kMaxBreaks; ++k) {
        const int64_t d = durations[static_cast<size_t>(k)];
        if (d <= 4 * typical || d - typical < kBreakMs) continue;
        // Halve the span towards the half that holds most of its time until two records are left:
        // the pause lies between them.
        int a = First + static_cast<int>(static_cast<int64_t>(Count - 1) * k / spans);
        int b = First + static_cast<int>(static_cast<int64_t>(Count - 1) * (k + 1) / spans);
        while (b - a > 1) {
            const int middle = a + (b - a) / 2;
            if (Times(middle) - Times(a) >= Times(b) - Times(middle))
                b = middle;
            else
                a = middle;
        }
        if (Times(b) - Times(a) < kBreakMs) continue; // a slow stretch, not one pause
        Breaks[static_cast<size_t>(breaks++)] = b;
    }
    return breaks;
}

bool TTimeAxis::PlaceClock(int Width, int First, int Count, int TimeShift, const TRecordClock& Times) {
    const int64_t start = Times(First), end = Times(First + Count - 1);
    if (start == kNoTime || end == kNoTime || end < start || start < kEarliestMs || end > kLatestMs) return false;
    Clock = true;
    // The runs between pauses: the step is chosen from the time they cover, not from the clock
    // span across the pauses, and each run is labelled on its own.
    const int breaks = FindBreaks(First, Count, Times);
    BreaksFound = breaks;
    int64_t covered = 0;
    for (int run = 0, from = First; run <= breaks; ++run) {
        const int to = run < breaks ? Breaks[static_cast<size_t>(run)] : First + Count;
        covered += Times(to - 1) - Times(from);
        from = to;
    }
    const int lastColumn = std::clamp(ColumnOf(Count - 1, TimeShift), 1, std::max(Width, 1));
    const double msPerColumn = static_cast<double>(std::max<int64_t>(covered, 1)) / lastColumn;
    // Whole seconds take 8 characters; a step below a second needs the longer texts.
    StepValue = ClockStepMs(msPerColumn * (8 * kCharPixels + kLabelGap));
    if (StepValue < kSecond) StepValue = ClockStepMs(msPerColumn * (kClockLabelChars * kCharPixels + kLabelGap));
    Decimals = ClockDecimals(StepValue);
    for (int run = 0, from = First; run <= breaks; ++run) {
        const int to = run < breaks ? Breaks[static_cast<size_t>(run)] : First + Count;
        if (!PlaceRun(Width, First, from, to, TimeShift, Times)) break;
        from = to;
    }
    return true;
}

bool TTimeAxis::PlaceRun(int Width, int First, int From, int To, int TimeShift, const TRecordClock& Times) {
    const int64_t start = Times(From), end = Times(To - 1);
    // Steps are round in local time: an hour step falls on the local full hour.
    const int64_t offset = LocalOffsetMs(start);
    int lower = From;
    for (int64_t value = (FloorDiv(start + offset - 1, StepValue) + 1) * StepValue - offset, guard = 0;
         value <= end && guard < 4 * kMaxTicks + Width; value += StepValue, ++guard) {
        // The first record at or after the step's time (times rise along the buffer).
        int low = lower, high = To;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (Times(middle) < value)
                low = middle + 1;
            else
                high = middle;
        }
        lower = low;
        if (low >= To) break;
        // A step that falls into a gap in the records (the device away) is not shown at the
        // first record after the gap: that record's time is not the step's.
        if (Times(low) - value >= StepValue / 2 && Times(low) != value) continue;
        const int column = ColumnOf(low - First, TimeShift);
        if (column > Width) return false;
        if (!Add(column, value, Width)) return false;
    }
    return true;
}

bool TTimeAxis::Add(int Column, int64_t Value, int Width) {
    if (Used >= kMaxTicks) return false;
    const int pixels = kCharPixels * (Clock ? (Decimals == 0 ? 8 : 9 + Decimals) : 1 + Digits(Value));
    if (Column < LastRight || Column + pixels > Width + kRightRoom) return true;
    Ticks[static_cast<size_t>(Used++)] = {Column, Value};
    LastRight = Column + pixels + kLabelGap;
    return true;
}

QString TTimeAxis::Text(int Index) const {
    const int64_t value = (*this)[Index].Value;
    return Clock ? ClockLabelText(value, Decimals) : RecordLabelText(value);
}

int TTimeAxis::TextWidth(int Index) const {
    return kCharPixels * static_cast<int>(Text(Index).size());
}
