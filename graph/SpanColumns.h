#pragma once
// Records of any span (a minute or a day) folded into the columns of a time view as they stream
// by, so a picture of a day needs no more memory than one of a minute. A column keeps what the
// view draws of it: its first reading (and the first of each laser, for a strip per laser), the
// summary of its records (TRecordSummaries' blocks: the nearest and farthest reading for the
// envelope), the time of its first record and its first mark records (vehicle records, and scan
// records in the view that marks them; the time view ticks a column once, so one is kept there).
//
// Columns begin with one record each. When more records come than the fine columns hold, each
// pair of neighbours is merged and every column holds twice as many, so all but the last cover
// the same number of records. At the end the fine columns are grouped into the picture's
// columns: by a power of two (every column the same number of records, so record numbers
// label the axis), or for records with times spread over the whole width (each picture column a
// nearly equal share, labelled by clock time).
// Adding a record allocates nothing.

#include "decode/LaserNode.h"
#include "graph/RecordSummaries.h"

#include <array>
#include <cstdint>
#include <vector>

class TSpanColumns {
public:
    // Fine columns per picture column, at most; at least half as many once folding began.
    static constexpr int kFineFactor = 16;
    static constexpr int kMarksPerColumn = 4;
    static constexpr int kLasers = 2;

    struct TColumn {
        TRecordSummaries::TBlock Summary;
        int64_t Records = 0;
        int64_t FirstMs = INT64_MIN; // the first time known among its records; INT64_MIN: none
        bool HasFirst = false;       // a reading (not a mark) among its records
        TLaserNode First{};
        std::array<bool, kLasers> HasLaser{};
        std::array<TLaserNode, kLasers> Laser{}; // the first reading of each laser
        int Marks = 0;
        std::array<TLaserNode, kMarksPerColumn> Mark{};
    };

    // Width: the picture's columns; ViewMode: the graph's mode, which says which records are marks
    // (from 128 in the event-mark modes; vehicle records in the time view, scan records too in
    // the time view with scan marks); records the view does not draw at all are counted only.
    TSpanColumns(int Width, int ViewMode);

    // Count records from Records on, with their UTC ms (null, or INT64_MIN where unknown).
    void Add(const TLaserNode* Records, int Count, const int64_t* Times);
    void Add(const TLaserNode& Record, int64_t Ms);

    int64_t Records() const { return Total; }
    // Every column has a time: the picture can be labelled by clock time.
    bool Timed() const;

    // The picture's columns (at most Width): spread over the width when Spread and there are more
    // fine columns than the width, else grouped by a power of two. Shift: about 2^Shift records
    // a column (exactly, when grouped).
    void Finish(bool Spread, std::vector<TColumn>& Out, int& Shift);

    // What the graph draws of Columns as records, with the column of each: per column its first
    // reading, the first of each laser, its nearest and farthest reading, and its marks.
    static void DrawnRecords(const std::vector<TColumn>& Columns, std::vector<TLaserNode>& Records,
                             std::vector<int>& ColumnOf);

private:
    bool IsMark(const TLaserNode& Record) const;
    bool IsDrawn(const TLaserNode& Record) const;
    void Merge(TColumn& Into, const TColumn& Column);
    void Halve();

    int Width;
    int ViewMode;
    int Capacity;  // fine columns held at most (even)
    int MarksKept; // marks kept a column: the time view ticks a column once, the others draw texts
    int Shift = 0; // each fine column holds 2^Shift records
    int64_t Total = 0;
    std::vector<TColumn> Fine;
};
