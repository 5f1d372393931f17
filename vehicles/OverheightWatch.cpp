/*
 * Decides record by record whether a watched laser has stayed over the height limit long enough to
 * raise an alarm. Over marks a running stretch of readings over the limit, and Alarmed blocks
 * further alarms until readings have been back under it for the re-arm time. Both outlast a call,
 * as does the record count, so a stretch may span several blocks. The caller must go on feeding
 * from where Feed stopped.
 */
#include "vehicles/OverheightWatch.h"

#include "files/time/TimeIndex.h"

#include <algorithm>
#include <cmath>

bool CheckOverheightSettings(const TOverheightSettings& s, const char*& Error) {
    if (s.LimitCm < 0 || s.LimitCm > 10000) Error = "the height limit is 0 (off) to 10000 cm";
    else if (s.Laser < kAnyLaser || s.Laser > 7) Error = "the laser is 0 to 7, or every one";
    else if (s.ConfirmMs < 0 || s.ConfirmMs > 1000) Error = "the confirmation time is 0 to 1000 ms";
    else if (s.RearmMs < 0 || s.RearmMs > 600000) Error = "the re-arm time is 0 to 600000 ms";
    else if (s.RecordsPerSecond < 1) Error = "the record pace must be positive";
    else return true;
    return false;
}

TOverheightWatch::TOverheightWatch(const TOverheightSettings& Settings)
    : Config(Settings), PaceUs(1e6 / std::max(Settings.RecordsPerSecond, 1)) {}

// Without a clock time the moment is reckoned from the last known one at the set pace: at 3840
// records a second, 384 records add 100 ms. Before any is known, it runs from the first record
// fed.
int64_t TOverheightWatch::MomentOf(const int64_t* Times, int i) const {
    if (Times && Times[i] != kNoTime) return Times[i] * 1000;
    const int64_t record = Fed + i;
    if (LastKnownRecord < 0) return std::llround(static_cast<double>(record) * PaceUs);
    return LastKnownUs + std::llround(static_cast<double>(record - LastKnownRecord) * PaceUs);
}

int TOverheightWatch::Feed(const TLaserNode* Nodes, int Count, const int64_t* Times, int RoadCm) {
    JustRaised = false;
    // Records are still counted while nothing can be judged, so later record numbers stay in step
    // with the stream.
    if (Config.LimitCm <= 0 || RoadCm <= 0) {
        Fed += Count;
        return Count;
    }
    // With the road at 600 cm and a limit of 450, this is 150: a distance of 140 is a height of
    // 460 and over, exactly 150 is not.
    const int overBelow = RoadCm - Config.LimitCm; // a reading closer than this is over the limit
    int i = 0;
    for (; i < Count; ++i) {
        const TLaserNode& n = Nodes[i];
        if (n.Kind >= 128 || !OfLaser(n, Config.Laser) || n.Distance <= 0) continue;
        const int64_t now = MomentOf(Times, i);
        if (Times && Times[i] != kNoTime) {
            LastKnownUs = now;
            LastKnownRecord = Fed + i;
        }
        if (n.Distance < overBelow) {
            if (!Over) {
                Over = true;
                OverSinceUs = now;
                Open = {};
                Open.FirstOverMs = Times ? Times[i] : kNoTime;
                Open.FirstOverRecord = Fed + i;
                Open.RoadCm = RoadCm;
                Open.LimitCm = Config.LimitCm;
                Open.Laser = Config.Laser;
            }
            Open.HeightCm = std::max(Open.HeightCm, RoadCm - n.Distance);
            // Alarmed keeps one long stretch from raising twice. A ConfirmMs of 0 raises at the
            // first reading over.
            if (!Alarmed && now - OverSinceUs >= int64_t{Config.ConfirmMs} * 1000) {
                Alarmed = true;
                Open.RaisedRecord = Fed + i;
                // A copy, so Alarm() keeps the values of this moment while Open may still grow
                // higher.
                Last = Open;
                JustRaised = true;
                // The break skips the loop's own step, and this record must count as taken.
                ++i;
                break;
            }
        } else {
            // Set only on the change from over to under, so the re-arm time starts anew after each
            // return over the limit.
            if (Over) UnderSinceUs = now;
            Over = false;
            if (Alarmed && now - UnderSinceUs >= int64_t{Config.RearmMs} * 1000) Alarmed = false;
        }
    }
    Fed += i;
    return i;
}
