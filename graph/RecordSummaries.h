#pragma once
// Summaries of the record buffer in blocks of kBlock records: what the statistics, the column
// envelope, the vehicle marks and the fit need of a block, kept up to date with the records that
// arrive. A question about a run of records then reads the summaries of the blocks it covers
// whole and only the records of its two ragged ends, so a refresh costs the same however many
// records are in view.
//
// Blocks are aligned on record numbers (buffer index plus the records dropped before index 0), so
// dropping old records from the front of the buffer keeps the summaries of the rest.
//
// Each block is summarised for every record and for each laser of a multi-beam unit apart (the
// readings of that laser only), so a strip, a statistic or a fit of one laser costs the same.

#include "decode/LaserNode.h"
#include "graph/DistanceFit.h"
#include "graph/StripLasers.h"
#include "graph/ViewReadout.h"

#include <array>
#include <bit>
#include <cstdint>
#include <deque>

// Kinds from here on are a rotating scanner's angle marks, not readings: no strip draws them.
constexpr int kFirstScanKind = 5760;

class TRecordSummaries {
public:
    static constexpr int kBlockShift = 6;
    static constexpr int kBlock = 1 << kBlockShift;

    // What one block (or any run of records) holds.
    struct TBlock {
        int Records = 0;
        int Readings = 0;  // readings with an echo (kind below 128, distance above 0)
        int NoEcho = 0;    // readings of kind below 128 without an echo
        int Vehicles = 0;  // vehicle records (kinds 128 to 255)
        int Drawn = 0;     // records the time view draws as bars: neither vehicle nor scan records
        int DrawnMin = 0, DrawnMax = 0; // of the drawn records' distances other than 0
        bool HasDrawnDistance = false;
        // Of the readings with an echo: the exact sums of the distances and of their squares, so
        // that runs combine by adding, in any order, without a rounding that grows with the run.
        int64_t Sum = 0;
        __int128 Squares = 0;
        int Min = 0, Max = 0;
    };

    // Forgets every summary: the buffer now holds other records.
    void Reset();
    // Brings the summaries up to the Count records from Records on, the record at index 0
    // numbered NumberBase: only the records added since the last call are read, unless the buffer
    // was replaced (another address, numbers restarted, or fewer records than summarised), when
    // everything is read again.
    void Update(const TLaserNode* Records, int Count, int64_t NumberBase);

    // The summary of the records First to First + Count - 1 (buffer indexes of the last Update);
    // of laser Laser's readings only when Laser is 0 to kMaxLasers - 1.
    TBlock Summary(int First, int Count, int Laser = kEveryLaser) const;
    TRecordStatistics Statistics(int First, int Count, int Laser = kEveryLaser) const;
    // Summary(First, Count, Laser).Readings, read off the blocks' reading masks.
    int ReadingsIn(int First, int Count, int Laser = kEveryLaser) const;
    // The index of the first vehicle record at or after First and before End, or -1.
    int NextVehicle(int First, int End) const;
    // The index of the first record at or after First and before End that the time view draws as
    // a column's bar (with SkipVehicles, vehicle records are passed over too), or -1. With a
    // laser, the first reading of that laser.
    int FirstDrawn(int First, int End, bool SkipVehicles, int Laser = kEveryLaser) const;
    // The index of the reading with an echo of rank Rank (from 0) counted from First, before End;
    // Hint: a position at or before it with the readings between First and Hint (Skipped) already
    // counted, so that walking through ranks in order costs the blocks once. -1 when there is none.
    // With a laser, ranks count that laser's readings only.
    int ReadingOfRank(int First, int End, int Rank, int& Hint, int& Skipped, int Laser = kEveryLaser) const;
    // The unit's lasers (bit n: laser n, as TLaserCensus tells them) by the readings summarised
    // since the buffer was filled; what was dropped from the front still counts.
    uint32_t LasersSeen() const { return Census.Lasers(); }

    // The records of the last Update.
    const TLaserNode* Records() const { return Base; }
    // Whether the summaries describe these records.
    bool Covers(const TLaserNode* Records, int Count, int64_t NumberBase) const {
        return Records == Base && NumberBase == Numbered && Count == Held;
    }

    // Counts one record into a summary, and one summary into another: the one way records are
    // summarised, whether in blocks of the buffer or in columns of a picture (TSpanColumns).
    static void AddRecord(TBlock& Block, const TLaserNode& Record);
    static void Merge(TBlock& Into, const TBlock& Block);

private:
    // A block's summaries: of every record, and of each laser's readings.
    struct TBlocks {
        TBlock All;
        TBlock ByLaser[kMaxLasers];
        const TBlock& Of(int Laser) const { return Laser >= 0 ? ByLaser[Laser] : All; }
    };
    // Whether Record counts in the summaries of Laser.
    static bool OfLaser(const TLaserNode& Record, int Laser) { return Laser < 0 || ReadingLaser(Record) == Laser; }
    // Summary of the records (of laser Laser) from index First to End - 1 read one by one.
    TBlock ReadRecords(int First, int End, int Laser) const;
    // A whole summarised block starts at Index and ends at or before End.
    bool WholeBlockAt(int Index, int End) const;
    // The block holding buffer index Index, by position in Blocks.
    int64_t BlockOf(int Index) const { return (Numbered + Index) >> kBlockShift; }
    const TBlock& BlockAt(int64_t Block, int Laser = kEveryLaser) const {
        return Blocks[static_cast<size_t>(Block - FirstBlock)].Of(Laser);
    }
    int IndexOfBlock(int64_t Block) const { return static_cast<int>((Block << kBlockShift) - Numbered); }
    // Which records of a block are readings with an echo: of every laser (0) and of each laser
    // (1 on), a bit a record, beside Blocks, so that a walk over many blocks (the fit's) reads
    // little memory and finds a reading of a given rank inside a block without reading records.
    using TReadingMasks = std::array<uint64_t, kMaxLasers + 1>;
    static_assert(kBlock == 64, "a bit a record of a block");
    int ReadingsOfBlock(int64_t Block, int Laser) const {
        return std::popcount(ReadingMasks[static_cast<size_t>(Block - FirstBlock)][static_cast<size_t>(Laser + 1)]);
    }

    const TLaserNode* Base = nullptr;
    int64_t Numbered = 0; // number of the record at index 0
    int Held = 0;         // records summarised
    int32_t LastDistance = 0; // the last record summarised, to notice a buffer filled anew
    int16_t LastKind = 0;
    TLaserCensus Census;
    int64_t FirstBlock = 0;
    std::deque<TBlocks> Blocks; // from block FirstBlock on; the last one may be partial
    std::deque<TReadingMasks> ReadingMasks; // the same blocks' readings
};

// The fit (FitDistanceRange) of the records First to First + Count - 1 of the summarised buffer,
// reading the summaries of whole blocks instead of every record; with a laser, of its readings.
bool FitDistanceRange(const TRecordSummaries& Summaries, int First, int Count, TDistanceRange& Range,
                      int Laser = kEveryLaser);
