/*
 * Ties the records of one piece to its time index through the byte offset where each record's
 * frame starts. An index must be in place before Decode, which notes the offsets only when there
 * is one; TimeOf and TimesOf then look them up. Decoded says how many offsets are valid, so
 * leftovers of an earlier, longer decode are not used.
 */
#include "files/timeline/RecordTimes.h"

#include "files/archive/ArchiveReader.h"
#include "files/time/TimeSideFile.h"

#include <algorithm>

bool TRecordTimes::LoadForEntry(const TArchiveReader& Archive, int Entry) {
    Clear();
    std::vector<uint8_t> packed;
    if (!Archive.ExtraField(Entry, kTimeIndexExtraId, packed)) return false;
    return Index.Unpack(packed.data(), packed.size()) && !Index.Empty();
}

bool TRecordTimes::LoadForFile(const std::string& Path) {
    Clear();
    std::string ignored; // a raw file without side file simply has no times
    return TTimeSideFile::Read(TTimeSideFile::PathFor(Path), Index, ignored) && !Index.Empty();
}

void TRecordTimes::Clear() {
    Index.Clear();
    Decoded = 0;
}

int TRecordTimes::Decode(TLaserDecode& Decoder, TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Length,
                         int MaxDistance) {
    if (!HasTimes()) {
        Decoded = 0;
        return Decoder.DecodeBuffer(Nodes, MaxNodes, Data, Length, MaxDistance);
    }
    if (FrameStarts.size() < static_cast<size_t>(MaxNodes)) FrameStarts.resize(static_cast<size_t>(MaxNodes));
    Decoded = Decoder.DecodeBuffer(Nodes, MaxNodes, Data, Length, MaxDistance, FrameStarts.data());
    return Decoded;
}

void TRecordTimes::FindFrameStarts(TLaserDecode& Decoder, TLaserNode* Nodes, int Count, const uint8_t* Data,
                                   int Length, int MaxDistance) {
    // The second decode is capped at Count records and writes Nodes again.
    Decoded = 0;
    if (HasTimes() && Count > 0) Decode(Decoder, Nodes, Count, Data, Length, MaxDistance);
}

int64_t TRecordTimes::TimeOf(int Record) const {
    if (Record < 0 || Record >= Decoded) return kNoTime;
    return Index.TimeAt(FrameStarts[static_cast<size_t>(Record)]);
}

void TRecordTimes::TimesOf(int First, int Count, int64_t* Out) const {
    // With 10 records decoded, First -2 and Count 5 give from 0 and to 3: Out[0] and Out[1] stay
    // kNoTime and three times go in from Out[2] on.
    const int from = std::clamp(First, 0, Decoded), to = std::clamp(First + Count, from, Decoded);
    std::fill(Out, Out + Count, kNoTime);
    if (to > from) TimesAt(FrameStarts.data() + from, to - from, Out + (from - First));
}

void TRecordTimes::TimesAt(const uint32_t* Starts, int Count, int64_t* Out) const {
    TTimeCursor cursor(Index);
    for (int i = 0; i < Count; ++i)
        Out[i] = cursor.TimeAt(Starts[i]);
}
