#pragma once
// The labels under a time-view strip: clock times (HH:MM:SS, with tenths or milliseconds when
// the step needs them) where the records have times, record numbers ("#1200") otherwise. Labels
// stand on round steps (1, 2, 5, 10, 15, 30 s; 1, 2, 5, 10, 15, 30 min; ... for clock times, 1-2-5
// for record numbers) at the column of the first record that reaches the step, and never overlap.
// Placing allocates nothing; only the texts of the labels drawn are made.

#include <QString>
#include <array>
#include <cstdint>

// The record times the axis reads: UTC milliseconds of the record at an index of the caller's
// buffer, or kNoTime. A plain function and context pointer, so that setting it allocates nothing.
struct TRecordClock {
    int64_t (*TimeOf)(const void* Context, int Index) = nullptr;
    const void* Context = nullptr;
    bool Known() const { return TimeOf != nullptr; }
    int64_t operator()(int Index) const { return TimeOf(Context, Index); }
};

// The smallest round clock step, in milliseconds, of at least MinimumMs (1 ms up to one day).
int64_t ClockStepMs(double MinimumMs);
// The smallest 1-2-5 record step of at least Minimum records (at least 1).
int64_t RecordStep(double Minimum);
// Decimals a clock label needs for a step: 0 for whole seconds, 1 for tenths, 3 below.
int ClockDecimals(int64_t StepMs);
// "HH:MM:SS", "HH:MM:SS.s" or "HH:MM:SS.mmm" in local time; empty for a time out of range.
QString ClockLabelText(int64_t UtcMs, int Decimals);
// "#1200".
QString RecordLabelText(int64_t Number);

struct TTimeTick {
    int Column = 0;    // strip column of the labelled record
    int64_t Value = 0; // UTC ms (clock labels) or record number
};

class TTimeAxis {
public:
    static constexpr int kMaxTicks = 64;
    static constexpr int kLabelGap = 12;       // pixels at least between two labels
    static constexpr int kCharPixels = 8;      // a label box is 8 pixels per character
    static constexpr int kClockLabelChars = 12; // "HH:MM:SS.mmm"
    static constexpr int kMaxBreaks = 16;       // pauses in view labelled apart
    static constexpr int kSpanSamples = 64;     // spans of the view compared to find pauses
    static constexpr int64_t kBreakMs = 1000;   // the shortest pause that is a break

    // The records in view: Count records from the buffer index First on, drawn at TimeShift (as
    // the strip draws them) into Width columns; Numbers adds the number of the record at buffer
    // index 0. Clock labels when Clock knows the times of the first and last record in view.
    void Place(int Width, int First, int Count, int TimeShift, int64_t NumberBase, const TRecordClock& Clock);

    bool ClockTimes() const { return Clock; }
    int Count() const { return Used; }
    const TTimeTick& operator[](int Index) const { return Ticks[static_cast<size_t>(Index)]; }
    int64_t Step() const { return StepValue; }
    // Pauses found in the records of the last placing of clock labels: the buffer index of the
    // first record after each.
    int BreakCount() const { return BreaksFound; }
    int Break(int Index) const { return Breaks[static_cast<size_t>(Index)]; }
    QString Text(int Index) const;
    // Pixels of the label box of Index.
    int TextWidth(int Index) const;

private:
    void PlaceRecords(int Width, int First, int Count, int TimeShift, int64_t NumberBase);
    bool PlaceClock(int Width, int First, int Count, int TimeShift, const TRecordClock& Times);
    // The pauses among Count records from First: into Breaks; their number.
    int FindBreaks(int First, int Count, const TRecordClock& Times);
    // The labels of the records From to To - 1, a run without pause; false when no more fit.
    bool PlaceRun(int Width, int First, int From, int To, int TimeShift, const TRecordClock& Times);
    // Keeps a tick at Column when its label does not reach into the one before; false when full.
    bool Add(int Column, int64_t Value, int Width);

    std::array<TTimeTick, kMaxTicks> Ticks{};
    std::array<int, kMaxBreaks> Breaks{};
    int BreaksFound = 0;
    int Used = 0;
    bool Clock = false;
    int64_t StepValue = 1;
    int Decimals = 0;
    int LastRight = -1000000; // first free column after the last label kept
};
