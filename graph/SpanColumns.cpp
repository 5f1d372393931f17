/*
 * Folds a stream of records into a bounded row of columns. Add fills the last fine column and
 * opens the next; when the row is full, Halve merges neighbours and the stream goes on. Finish
 * copies the fine columns, grouped, into the picture's columns, and DrawnRecords turns those back
 * into records to draw. Columns stay in arrival order throughout, which the merging relies on.
 */
#include "graph/SpanColumns.h"

#include "graph/DistanceFit.h"
#include "graph/LaserGraph.h"

#include <algorithm>

namespace {
constexpr int64_t kUnknown = INT64_MIN;
} // namespace

// Capacity is a multiple of kFineFactor, so a full row is even and Halve leaves no column without
// a partner.
TSpanColumns::TSpanColumns(int NewWidth, int NewViewMode)
    : Width(std::max(NewWidth, 1)), ViewMode(NewViewMode), Capacity(kFineFactor * std::max(NewWidth, 1)),
      MarksKept(NewViewMode == gvTime ? 1 : kMarksPerColumn) {
    Fine.reserve(static_cast<size_t>(Capacity));
}

bool TSpanColumns::IsMark(const TLaserNode& Record) const {
    if (ViewMode < gvTime) return Record.Kind >= 128;
    if (Record.Kind >= kFirstScanKind) return ViewMode == gvTimeScan;
    return IsVehicleRecord(Record);
}

bool TSpanColumns::IsDrawn(const TLaserNode& Record) const {
    return ViewMode < gvTime || Record.Kind < kFirstScanKind || ViewMode == gvTimeScan;
}

void TSpanColumns::Add(const TLaserNode* Records, int Count, const int64_t* Times) {
    for (int i = 0; i < Count; ++i)
        Add(Records[i], Times ? Times[i] : kUnknown);
}

void TSpanColumns::Add(const TLaserNode& Record, int64_t Ms) {
    if (Fine.empty() || Fine.back().Records >= (int64_t{1} << Shift)) {
        // The row is halved only once its last column is full too, so every merged column holds
        // exactly 2^Shift records of the new Shift. With Width 1, record 17 turns 16 columns of
        // one into 8 of two, then opens the ninth.
        if (static_cast<int>(Fine.size()) == Capacity) Halve();
        Fine.emplace_back(); // within the capacity reserved: no allocation
    }
    ++Total;
    TColumn& column = Fine.back();
    ++column.Records;
    if (column.FirstMs == kUnknown) column.FirstMs = Ms;
    // Summarised before the drawn test, so records the view leaves out still count in the column.
    TRecordSummaries::AddRecord(column.Summary, Record);
    if (!IsDrawn(Record)) return;
    if (IsMark(Record)) {
        if (column.Marks < MarksKept) column.Mark[static_cast<size_t>(column.Marks++)] = Record;
        return;
    }
    if (!column.HasFirst) {
        column.HasFirst = true;
        column.First = Record;
    }
    if (Record.LaserNo < kLasers && !column.HasLaser[Record.LaserNo]) {
        column.HasLaser[Record.LaserNo] = true;
        column.Laser[Record.LaserNo] = Record;
    }
}

// Into must be the earlier of the two: its time, first readings and marks win, and Column only
// fills what is still missing.
void TSpanColumns::Merge(TColumn& Into, const TColumn& Column) {
    TRecordSummaries::Merge(Into.Summary, Column.Summary);
    Into.Records += Column.Records;
    if (Into.FirstMs == kUnknown) Into.FirstMs = Column.FirstMs;
    if (!Into.HasFirst && Column.HasFirst) {
        Into.HasFirst = true;
        Into.First = Column.First;
    }
    for (size_t l = 0; l < kLasers; ++l)
        if (!Into.HasLaser[l] && Column.HasLaser[l]) {
            Into.HasLaser[l] = true;
            Into.Laser[l] = Column.Laser[l];
        }
    for (int m = 0; m < Column.Marks && Into.Marks < MarksKept; ++m)
        Into.Mark[static_cast<size_t>(Into.Marks++)] = Column.Mark[static_cast<size_t>(m)];
}

void TSpanColumns::Halve() {
    const size_t pairs = Fine.size() / 2;
    for (size_t i = 0; i < pairs; ++i) {
        // Merged in a copy and stored at i, which is never past 2 * i, so no column still to be
        // read is overwritten.
        TColumn merged = Fine[2 * i];
        Merge(merged, Fine[2 * i + 1]);
        Fine[i] = merged;
    }
    // Shrinking keeps the reserved memory, so Add can go on without allocating.
    Fine.resize(pairs);
    ++Shift;
}

bool TSpanColumns::Timed() const {
    return !Fine.empty() &&
           std::all_of(Fine.begin(), Fine.end(), [](const TColumn& c) { return c.FirstMs != kUnknown; });
}

void TSpanColumns::Finish(bool Spread, std::vector<TColumn>& Out, int& OutShift) {
    Out.clear();
    const int fine = static_cast<int>(Fine.size());
    if (fine <= Width) {
        Out = Fine;
        OutShift = Shift;
        return;
    }
    if (Spread) {
        // Picture column j takes the fine columns from j * fine / Width on: each a nearly equal share.
        Out.resize(static_cast<size_t>(Width));
        for (int j = 0; j < Width; ++j) {
            // With 10 fine columns and Width 4 the shares are 0-1, 2-4, 5-6 and 7-9. As fine
            // exceeds Width here, no share is empty.
            const int from = static_cast<int>(static_cast<int64_t>(j) * fine / Width);
            const int to = static_cast<int>(static_cast<int64_t>(j + 1) * fine / Width);
            TColumn& column = Out[static_cast<size_t>(j)];
            column = Fine[static_cast<size_t>(from)];
            for (int f = from + 1; f < to; ++f)
                Merge(column, Fine[static_cast<size_t>(f)]);
        }
        int shift = 0;
        // The largest shift whose columns of 2^shift records would not exceed Total: 1000 records
        // at Width 100 give 3, that is 8 for a true average of 10.
        while ((int64_t{Width} << (shift + 1)) <= Total)
            ++shift;
        OutShift = shift;
        return;
    }
    int group = 0; // 2^group fine columns to a picture column
    // The smallest group that fits: 250 fine columns at Width 100 need group 2, giving 63 columns,
    // the last made of two fine columns.
    while (((fine - 1) >> group) + 1 > Width)
        ++group;
    Out.resize(static_cast<size_t>(((fine - 1) >> group) + 1));
    for (int f = 0; f < fine; ++f) {
        TColumn& column = Out[static_cast<size_t>(f >> group)];
        // The first fine column of a group replaces the empty one; the later ones merge into it in
        // order.
        if ((f & ((1 << group) - 1)) == 0)
            column = Fine[static_cast<size_t>(f)];
        else
            Merge(column, Fine[static_cast<size_t>(f)]);
    }
    OutShift = Shift + group;
}

void TSpanColumns::DrawnRecords(const std::vector<TColumn>& Columns, std::vector<TLaserNode>& Records,
                                std::vector<int>& ColumnOf) {
    Records.clear();
    ColumnOf.clear();
    auto put = [&](const TLaserNode& Record, size_t Column) {
        Records.push_back(Record);
        ColumnOf.push_back(static_cast<int>(Column));
    };
    for (size_t c = 0; c < Columns.size(); ++c) {
        const TColumn& column = Columns[c];
        if (column.HasFirst) {
            put(column.First, c);
            for (size_t l = 0; l < kLasers; ++l)
                if (column.HasLaser[l]) put(column.Laser[l], c);
            if (column.Summary.HasDrawnDistance) {
                // The nearest and the farthest reading: what widens the column into its envelope.
                TLaserNode nearest = column.First, farthest = column.First;
                // Both are copies of First with only the distance replaced, so their other fields
                // remain First's.
                nearest.Distance = column.Summary.DrawnMin;
                farthest.Distance = column.Summary.DrawnMax;
                put(nearest, c);
                put(farthest, c);
            }
        }
        // Marks follow the column's readings whatever their order of arrival, and are put even
        // when the column has no reading.
        for (int m = 0; m < column.Marks; ++m)
            put(column.Mark[static_cast<size_t>(m)], c);
    }
}
