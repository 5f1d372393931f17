#include "RenderRecords.h"

#include "decode/ScannerFrames.h"
#include "files/time/TimeIndex.h"

#include <algorithm>

void TRecordWindow::Add(const TLaserNode* Records, int Count, const int64_t* Times) {
    // The part of this block that lies in the window.
    const int64_t from = std::clamp<int64_t>(FirstWanted - Seen, 0, Count);
    const int64_t to = std::clamp<int64_t>(FirstWanted + Limit - Seen, 0, Count);
    for (int64_t i = from; i < to; ++i) {
        Kept.push_back(Records[i]);
        const int64_t ms = Times ? Times[i] : kNoTime;
        TimesKnown = TimesKnown && ms != kNoTime;
        KeptTimes.push_back(ms);
    }
    Seen += Count;
}

void TRotationKeeper::Add(const TLaserNode* Records, int Count) {
    const int64_t from = std::clamp<int64_t>(FirstWanted - Seen, 0, Count);
    const int64_t to = Limit < 0 ? Count : std::clamp<int64_t>(FirstWanted + Limit - Seen, 0, Count);
    for (int64_t i = from; i < to; ++i)
        Keep(Records[i]);
    Seen += Count;
}

void TRotationKeeper::Keep(const TLaserNode& Record) {
    // FindLastRotation looks back from the end for two rotation records, the earlier one not the
    // first record, among at least 10 records: that is all that is kept.
    constexpr size_t kAtLeast = 10;
    if (Rotations.empty() && Kept.size() >= kAtLeast) {
        Kept.erase(Kept.begin()); // no rotation begins here: only the last few records may matter
        ++Dropped;
    }
    Kept.push_back(Record);
    if (Record.Kind != kRotationKind) return;
    Rotations.push_back(Kept.size() - 1);
    if (Rotations.size() < 3) return;
    // A third rotation record: the first rotation is no longer the last complete one.
    const size_t cut = std::min(Rotations[1] - 1, Kept.size() >= kAtLeast ? Kept.size() - kAtLeast : 0);
    Kept.erase(Kept.begin(), Kept.begin() + static_cast<long>(cut));
    Dropped += static_cast<int64_t>(cut);
    Rotations.erase(Rotations.begin());
    for (size_t& at : Rotations)
        at -= cut;
}
