/*
 * Turns raw bytes into over-height alarms with clock times. Each piece of the stream is decoded
 * into records, which go first through the vehicle detector for the road level and then through
 * the watch, and alarms queue until NextAlarm takes them. The detector and the watch are fed the
 * same records in the same order, so a record number means the same in both.
 */
#include "vehicles/OverheightMonitor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kBlockSize = 4096;

TVehicleSettings OnLaser(TVehicleSettings Settings, const TOverheightSettings& Watch) {
    Settings.Laser = Watch.Laser;
    Settings.RecordsPerSecond = Watch.RecordsPerSecond;
    return Settings;
}

} // namespace

TOverheightMonitor::TOverheightMonitor(const TOverheightSettings& WatchSettings, const TVehicleSettings& RoadSettings,
                                       uint8_t Tag, int NewMaxDistance)
    : Decoder(kBlockSize, Tag), MaxDistance(NewMaxDistance), Road(OnLaser(RoadSettings, WatchSettings)),
      Watch(WatchSettings), PaceMs(1000.0 / std::max(WatchSettings.RecordsPerSecond, 1)) {
    // Room for what a full block can decode to, plus what the decoder may carry over.
    Nodes.resize(static_cast<size_t>(Decoder.NodesNeeded(kBlockSize)) + TStreamDecode::kMaxCarry);
}

void TOverheightMonitor::Received(const uint8_t* Data, int Count, int64_t NowUtcMs) {
    if (!On()) return;
    for (int done = 0; done < Count;) {
        const int n = std::min(Count - done, kBlockSize);
        std::memcpy(Decoder.BlockSpace(), Data + done, static_cast<size_t>(n));
        Look(Decoder.Decode(n, Nodes.data(), static_cast<int>(Nodes.size()), MaxDistance), NowUtcMs);
        done += n;
    }
}

// Only the decoder starts afresh; the road level, the watch's state and the record count go on.
void TOverheightMonitor::Break() {
    if (!On()) return;
    Decoder.Reset();
}

// The records at the line's pace: the clock of a block's arrival is the time of its last record.
void TOverheightMonitor::Look(int Count, int64_t NowUtcMs) {
    // The detector takes the whole block before the watch sees it, so the road level used below
    // already includes these records.
    for (int done = 0; done < Count;)
        done += Road.Feed(Nodes.data() + done, Count - done, nullptr);
    const int64_t firstRecord = Road.RecordsFed() - Count;
    // Feed stops behind a record that raises an alarm, so the loop resumes there and one block can
    // yield several.
    for (int done = 0; done < Count;) {
        done += Watch.Feed(Nodes.data() + done, Count - done, nullptr, Road.RoadCm());
        if (!Watch.Raised()) continue;
        TOverheightAlarm alarm = Watch.Alarm();
        const int64_t lastRecord = firstRecord + Count - 1;
        // Counted back from the block's last record, even into an earlier block: at 3840 records a
        // second, 96 records back is 25 ms earlier.
        alarm.FirstOverMs = NowUtcMs - std::llround(static_cast<double>(lastRecord - alarm.FirstOverRecord) * PaceMs);
        Raised.push_back(alarm);
    }
}

bool TOverheightMonitor::NextAlarm(TOverheightAlarm& Out) {
    if (Raised.empty()) return false;
    Out = Raised.front();
    Raised.pop_front();
    return true;
}
