#pragma once
// The times of the records decoded from one recorded piece (a segment file or an archive entry):
// the offset where each record's frame starts, looked up in the piece's time index.

#include "decode/LaserNode.h"
#include "files/time/TimeIndex.h"

#include <cstdint>
#include <string>
#include <vector>

class TArchiveReader;

class TRecordTimes {
public:
    // The index of an archive entry (from its extra field) or of a raw file (from its side file);
    // false, and no times, when the piece has none.
    bool LoadForEntry(const TArchiveReader& Archive, int Entry);
    bool LoadForFile(const std::string& Path);
    void SetIndex(TTimeIndex NewIndex) { Index = std::move(NewIndex); }
    void Clear();

    bool HasTimes() const { return !Index.Empty(); }
    const TTimeIndex& GetIndex() const { return Index; }

    // Decodes like TLaserDecode::DecodeBuffer and keeps each record's frame start, but only when
    // the piece has times (a piece without them costs nothing more to decode).
    int Decode(TLaserDecode& Decoder, TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Length,
               int MaxDistance);

    // After a plain decode of Count records from Data: finds their frame starts by decoding them
    // again, only when the piece has times (otherwise nothing is done and no record has a time).
    void FindFrameStarts(TLaserDecode& Decoder, TLaserNode* Nodes, int Count, const uint8_t* Data, int Length,
                         int MaxDistance);

    // The time of record Record of the last decode, or kNoTime.
    int64_t TimeOf(int Record) const;
    // Times of Count records from First on, into Out (kNoTime where unknown).
    void TimesOf(int First, int Count, int64_t* Out) const;
    // Times of Count records whose frames start at the given offsets of the piece, into Out
    // (kNoTime where unknown): for a piece decoded in blocks, which keeps its own frame starts.
    void TimesAt(const uint32_t* FrameStarts, int Count, int64_t* Out) const;

private:
    TTimeIndex Index;
    std::vector<uint32_t> FrameStarts;
    int Decoded = 0;
};
