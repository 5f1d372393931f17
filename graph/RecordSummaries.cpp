/*
 * Keeps running summaries of a caller's record buffer in blocks of kBlock records, so that
 * questions about long ranges need not read every record. Update follows the buffer as it grows at
 * its end and loses records at its front; the queries then take whole blocks from the summaries
 * and read the ragged ends from the buffer itself. Blocks are aligned to record numbers (buffer
 * index plus Numbered), so dropping records from the front does not shift them. The buffer is not
 * copied: it has to stay in place, and Update has to run after each change before the next query.
 */
#include "graph/RecordSummaries.h"

#include "graph/DistanceFit.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Has to agree with what AddRecord counts in Drawn, or FirstDrawn would skip blocks that hold a
// match.
bool IsDrawn(const TLaserNode& Record) {
    return !IsVehicleRecord(Record) && Record.Kind < kFirstScanKind;
}

// The place (0 to 63) of set bit N (from 0, counted from the lowest) of Bits, which has more
// than N set: a byte at a time, then a bit at a time within the byte.
int NthSetBit(uint64_t Bits, int N) {
    // Bits 0x060F with N = 5: the low byte holds 4 set bits, leaving N = 1 and at = 8; clearing
    // the lowest bit of 0x06 leaves 0x04, so the result is 8 + 2 = 10. With N or fewer bits set
    // the byte loop would not end.
    int at = 0;
    for (int inByte = std::popcount(Bits & 0xFF); N >= inByte; inByte = std::popcount(Bits & 0xFF)) {
        N -= inByte;
        Bits >>= 8;
        at += 8;
    }
    for (; N > 0; --N)
        Bits &= Bits - 1;
    return at + std::countr_zero(Bits);
}

} // namespace

// LastDistance and LastKind may keep old values, as Update compares them only while Held is above
// 0.
void TRecordSummaries::Reset() {
    Base = nullptr;
    Numbered = 0;
    Held = 0;
    FirstBlock = 0;
    Census.Reset();
    Blocks.clear();
    ReadingMasks.clear();
}

void TRecordSummaries::AddRecord(TBlock& Block, const TLaserNode& Record) {
    ++Block.Records;
    if (IsVehicleRecord(Record)) {
        ++Block.Vehicles;
        return;
    }
    if (Record.Kind >= kFirstScanKind) return;
    ++Block.Drawn;
    // The drawn bounds leave out only zero, so they take in scanner readings and negative
    // distances, which the reading bounds below do not.
    if (Record.Distance != 0) {
        Block.DrawnMin = Block.HasDrawnDistance ? std::min(Block.DrawnMin, Record.Distance) : Record.Distance;
        Block.DrawnMax = Block.HasDrawnDistance ? std::max(Block.DrawnMax, Record.Distance) : Record.Distance;
        Block.HasDrawnDistance = true;
    }
    if (Record.Kind >= 128) return; // scanner readings are drawn but are no sensor readings
    if (Record.Distance <= 0) {
        ++Block.NoEcho;
        return;
    }
    // Readings is still the count before this record: at 0 the bounds hold nothing yet and are set
    // rather than compared.
    Block.Min = Block.Readings == 0 ? Record.Distance : std::min(Block.Min, Record.Distance);
    Block.Max = Block.Readings == 0 ? Record.Distance : std::max(Block.Max, Record.Distance);
    ++Block.Readings;
    Block.Sum += Record.Distance;
    // Widened before multiplying, since a 32-bit product would overflow from a distance of 46341
    // on.
    Block.Squares += static_cast<int64_t>(Record.Distance) * Record.Distance;
}

void TRecordSummaries::Merge(TBlock& Into, const TBlock& Block) {
    if (Block.Records == 0) return;
    if (Block.Readings > 0) {
        Into.Min = Into.Readings == 0 ? Block.Min : std::min(Into.Min, Block.Min);
        Into.Max = Into.Readings == 0 ? Block.Max : std::max(Into.Max, Block.Max);
        Into.Sum += Block.Sum;
        Into.Squares += Block.Squares;
    }
    if (Block.HasDrawnDistance) {
        Into.DrawnMin = Into.HasDrawnDistance ? std::min(Into.DrawnMin, Block.DrawnMin) : Block.DrawnMin;
        Into.DrawnMax = Into.HasDrawnDistance ? std::max(Into.DrawnMax, Block.DrawnMax) : Block.DrawnMax;
        Into.HasDrawnDistance = true;
    }
    // The counts are added last because the tests above use Into.Readings to tell whether its
    // bounds are valid yet.
    Into.Records += Block.Records;
    Into.Readings += Block.Readings;
    Into.NoEcho += Block.NoEcho;
    Into.Vehicles += Block.Vehicles;
    Into.Drawn += Block.Drawn;
}

void TRecordSummaries::Update(const TLaserNode* Records, int Count, int64_t NumberBase) {
    Count = std::max(Count, 0);
    // The last record summarised still there at its place: the buffer only grew or lost its front.
    const bool same = Records && Records == Base && NumberBase >= Numbered && NumberBase + Count >= Numbered + Held &&
                      (Held == 0 || NumberBase > Numbered + Held - 1 ||
                       (Records[Numbered + Held - 1 - NumberBase].Distance == LastDistance &&
                        Records[Numbered + Held - 1 - NumberBase].Kind == LastKind));
    // Anything but growth or loss at the front starts over from the first record. Otherwise only
    // the last summarised record is compared, so earlier ones must not be changed in place.
    if (!same) {
        Reset();
        Base = Records;
        Numbered = NumberBase;
        FirstBlock = NumberBase >> kBlockShift;
    } else {
        // With Numbered 100, Held 50 and a new NumberBase of 120, 20 records are gone and 30 stay
        // summarised.
        Held -= static_cast<int>(std::min<int64_t>(NumberBase - Numbered, Held));
        Numbered = NumberBase;
        // Blocks wholly before the first record held are gone with their records.
        const int64_t firstHeld = NumberBase >> kBlockShift;
        while (!Blocks.empty() && FirstBlock < firstHeld) {
            Blocks.pop_front();
            ReadingMasks.pop_front();
            ++FirstBlock;
        }
        // After a jump past every block, numbering resumes at the first record held, so no empty
        // blocks are added for the gap.
        if (Blocks.empty()) FirstBlock = firstHeld;
    }
    if (!Records) return;
    // Only records not yet summarised are read. They come in number order, so each belongs to the
    // last block once that block exists.
    for (int i = Held; i < Count; ++i) {
        const int64_t block = (Numbered + i) >> kBlockShift;
        while (block >= FirstBlock + static_cast<int64_t>(Blocks.size())) {
            Blocks.emplace_back();
            ReadingMasks.emplace_back();
        }
        const TLaserNode& record = Records[i];
        TBlocks& blocks = Blocks.back();
        TReadingMasks& masks = ReadingMasks.back();
        const uint64_t bit = uint64_t{1} << ((Numbered + i) & (kBlock - 1));
        AddRecord(blocks.All, record);
        Census.Add(record);
        const bool echo = IsEchoReading(record);
        // Mask 0 covers every laser and mask L + 1 laser L, the order ReadingOfRank indexes by.
        if (echo) masks[0] |= bit;
        const int laser = ReadingLaser(record);
        if (laser >= 0 && laser < kMaxLasers) {
            AddRecord(blocks.ByLaser[laser], record);
            if (echo) masks[static_cast<size_t>(laser) + 1] |= bit;
        }
    }
    Held = Count;
    if (Held > 0) {
        LastDistance = Records[Held - 1].Distance;
        LastKind = Records[Held - 1].Kind;
    }
}

TRecordSummaries::TBlock TRecordSummaries::ReadRecords(int First, int End, int Laser) const {
    TBlock block;
    for (int i = First; i < End; ++i)
        if (OfLaser(Base[i], Laser)) AddRecord(block, Base[i]);
    return block;
}

// True only at a block's first record, with the whole block inside both End and the records held.
// A first block that has lost records still counts them in its summary, but no index falls on its
// start, so it is read record by record.
bool TRecordSummaries::WholeBlockAt(int Index, int End) const {
    return ((Numbered + Index) & (kBlock - 1)) == 0 && Index + kBlock <= std::min(End, Held) &&
           BlockOf(Index) >= FirstBlock;
}

TRecordSummaries::TBlock TRecordSummaries::Summary(int First, int Count, int Laser) const {
    TBlock total;
    if (!Base || Count <= 0 || First < 0 || First >= Held || Laser >= kMaxLasers) return total;
    const int end = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(First) + Count, Held)); // never past the records held
    int i = First;
    while (i < end) {
        if (WholeBlockAt(i, end)) {
            Merge(total, BlockAt(BlockOf(i), Laser));
            i += kBlock;
            continue;
        }
        // The ragged run up to the next block boundary (or the end) is read record by record.
        const int boundary = static_cast<int>(std::min<int64_t>(
            end, ((((Numbered + i) >> kBlockShift) + 1) << kBlockShift) - Numbered));
        // The boundary is turned back into a buffer index: with blocks of 64, Numbered 100 and i =
        // 0, the next block starts at number 128, index 28.
        Merge(total, ReadRecords(i, std::max(boundary, i + 1), Laser));
        i = std::max(boundary, i + 1);
    }
    return total;
}

// Has to count the same records as ReadingOfRank, because FitDistanceRange samples ranks out of
// this total.
int TRecordSummaries::ReadingsIn(int First, int Count, int Laser) const {
    if (!Base || Count <= 0 || First < 0 || First >= Held || Laser >= kMaxLasers) return 0;
    const int end = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(First) + Count, Held));
    int readings = 0;
    int i = First;
    while (i < end) {
        if (WholeBlockAt(i, end)) {
            readings += ReadingsOfBlock(BlockOf(i), Laser);
            i += kBlock;
            continue;
        }
        const TLaserNode& r = Base[i];
        readings += IsEchoReading(r) && OfLaser(r, Laser);
        ++i;
    }
    return readings;
}

// Without readings only the counts are filled in. The deviation divides by n - 1: readings 100,
// 102 and 104 give a spread of 3 * 31220 - 306 * 306 = 24, then 24 / (3 * 2) = 4, so StdDev is 2.
TRecordStatistics TRecordSummaries::Statistics(int First, int Count, int Laser) const {
    const TBlock b = Summary(First, Count, Laser);
    TRecordStatistics s;
    s.Records = b.Records;
    s.Readings = b.Readings;
    s.NoEcho = b.NoEcho;
    s.Vehicles = b.Vehicles;
    if (b.Readings > 0) {
        s.Min = b.Min;
        s.Max = b.Max;
        const long double n = b.Readings;
        s.Mean = static_cast<double>(b.Sum / n);
        // n * sum of squares - sum^2 is exact in 128 bits: the variance loses nothing to cancelling.
        const __int128 spread = static_cast<__int128>(b.Readings) * b.Squares - static_cast<__int128>(b.Sum) * b.Sum;
        s.StdDev = b.Readings > 1 ? static_cast<double>(std::sqrt(static_cast<long double>(spread) / (n * (n - 1)))) : 0.0;
    }
    return s;
}

// End is not cut to the records held, so the caller has to keep it within the buffer.
int TRecordSummaries::NextVehicle(int First, int End) const {
    if (!Base) return -1;
    for (int i = std::max(First, 0); i < End;) {
        if (WholeBlockAt(i, End) && BlockAt(BlockOf(i)).Vehicles == 0) {
            i += kBlock;
            continue;
        }
        if (IsVehicleRecord(Base[i])) return i;
        ++i;
    }
    return -1;
}

int TRecordSummaries::FirstDrawn(int First, int End, bool SkipVehicles, int Laser) const {
    if (!Base || Laser >= kMaxLasers) return -1;
    if (Laser >= 0) SkipVehicles = true; // a vehicle record is no laser's reading
    for (int i = std::max(First, 0); i < End;) {
        if (WholeBlockAt(i, End)) {
            const TBlock& block = BlockAt(BlockOf(i), Laser);
            // A block is passed over only when nothing in it can match, which includes its vehicle
            // records unless they are to be skipped.
            if (block.Drawn == 0 && (SkipVehicles || block.Vehicles == 0)) {
                i += kBlock;
                continue;
            }
        }
        const TLaserNode& r = Base[i];
        if ((IsDrawn(r) && OfLaser(r, Laser)) || (!SkipVehicles && IsVehicleRecord(r))) return i;
        ++i;
    }
    return -1;
}

// Hint and Skipped carry the search from call to call: Skipped readings lie between First and
// Hint. Ranks must therefore not fall between calls, as the search does not go back before Hint.
int TRecordSummaries::ReadingOfRank(int First, int End, int Rank, int& Hint, int& Skipped, int Laser) const {
    if (!Base || Laser >= kMaxLasers) return -1;
    int i = std::max(Hint, std::max(First, 0));
    int seen = Hint >= First ? Skipped : 0;
    while (i < End) {
        if (WholeBlockAt(i, End)) {
            const int readings = ReadingsOfBlock(BlockOf(i), Laser);
            // With 60 readings seen and 40 in this block, rank 99 is its last reading, while rank
            // 100 moves on with 100 seen.
            if (seen + readings <= Rank) {
                seen += readings;
                i += kBlock;
                continue;
            }
            // The rank's reading is in this block: the place of its bit.
            Hint = i;
            Skipped = seen;
            return i + NthSetBit(ReadingMasks[static_cast<size_t>(BlockOf(i) - FirstBlock)][static_cast<size_t>(Laser + 1)],
                                 Rank - seen);
        }
        if (IsEchoReading(Base[i]) && OfLaser(Base[i], Laser)) {
            if (seen == Rank) {
                Hint = i;
                Skipped = seen;
                return i;
            }
            ++seen;
        }
        ++i;
    }
    Hint = i;
    Skipped = seen;
    return -1;
}

bool FitDistanceRange(const TRecordSummaries& Summaries, int First, int Count, TDistanceRange& Range, int Laser) {
    if (Count <= 0) return false;
    const int readings = Summaries.ReadingsIn(First, Count, Laser);
    // Shared by all calls of the lambda, so one pass over the range serves every sample as long as
    // the ranks come in rising order.
    int hint = First, skipped = 0;
    return FitSampledReadings(readings, Range, [&](int Rank) {
        const int index = Summaries.ReadingOfRank(First, First + Count, Rank, hint, skipped, Laser);
        return index < 0 ? 0 : Summaries.Records()[index].Distance;
    });
}
