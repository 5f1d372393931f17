/*
 * Feeds a detection run the records a buffer gained since the last call. Fed counts from the run's
 * start, and the growth of the dropped count since then turns it into a buffer index. New settings
 * or beams discard the run with its vehicles.
 */
#include "vehicles/VehicleFeed.h"

#include <algorithm>

void TVehicleFeed::Restart(int64_t Dropped) {
    Run = std::make_unique<TVehicleRun>(Settings, Beams);
    DroppedAtStart = Dropped;
    Fed = 0;
    Finished = false;
}

void TVehicleFeed::SetSettings(const TVehicleSettings& NewSettings, int64_t Dropped) {
    Settings = NewSettings;
    Restart(Dropped);
}

void TVehicleFeed::SetBeams(const TBeamSettings& NewBeams, int64_t Dropped) {
    Beams = NewBeams;
    Restart(Dropped);
}

int TVehicleFeed::BufferIndex(int64_t Record, int64_t Dropped) const {
    // With 100 dropped at the start and 150 now, record 200 of the run sits at index 150, while
    // record 30 gives -20 and so -1.
    const int64_t index = Record - (Dropped - DroppedAtStart);
    return index < 0 ? -1 : static_cast<int>(index);
}

bool TVehicleFeed::Follow(const TLaserNode* Nodes, int Count, int64_t Dropped, const TNodeTimes& Times,
                          const std::vector<int>* Breaks) {
    int64_t next = Fed - (Dropped - DroppedAtStart); // buffer index of the first record not fed
    bool changed = false;
    // A negative index means records were dropped before they were fed.
    if (next > Count || next < 0 || (Finished && Count != next)) { // the buffer was replaced or emptied
        Restart(Dropped);
        next = 0;
        changed = true;
    }
    constexpr int kBlock = 4096;
    BlockTimes.resize(kBlock);
    std::vector<int>::const_iterator nextBreak;
    if (Breaks) nextBreak = std::lower_bound(Breaks->begin(), Breaks->end(), static_cast<int>(next));
    for (int first = static_cast<int>(next), n = 0; first < Count; first += n) {
        n = std::min(kBlock, Count - first);
        if (Breaks && nextBreak != Breaks->end()) {
            for (; nextBreak != Breaks->end() && *nextBreak == first; ++nextBreak)
                changed |= Run->Finish();
            // Ending the block at the break lets Finish run before the record there is fed: from 0
            // with a break at 5000, the blocks are 0-4095 and 4096-4999.
            if (nextBreak != Breaks->end()) n = std::min(n, *nextBreak - first);
        }
        Times.TimesOf(first, n, BlockTimes.data());
        changed |= Run->Feed(Nodes + first, n, BlockTimes.data());
        Fed += n;
    }
    return changed;
}

bool TVehicleFeed::FinishFile() {
    if (Finished) return false;
    Finished = true;
    return Run->Finish();
}
