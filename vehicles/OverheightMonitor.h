#pragma once
// The over-height alarm on a device's raw stream as it arrives (qmxtool capture, the window): the
// bytes are decoded, the road level learnt by the vehicle detector, and the readings watched.
// Each alarm is ready as soon as the block holding its confirming reading has been given.

#include "decode/StreamDecode.h"
#include "vehicles/OverheightWatch.h"
#include "vehicles/VehicleDetector.h"

#include <deque>
#include <vector>

class TOverheightMonitor {
public:
    // RecordsPerSecond in Watch: the pace of the line (baud / 10 / frame bytes).
    TOverheightMonitor(const TOverheightSettings& Watch, const TVehicleSettings& Road, uint8_t Tag = 3,
                       int MaxDistance = 30000);

    // Count bytes arrived at NowUtcMs, in order.
    void Received(const uint8_t* Data, int Count, int64_t NowUtcMs);
    // The stream was interrupted: what was cut off is not joined to what follows.
    void Break();
    // The next alarm raised; its FirstOverMs is when its first reading over the limit arrived.
    bool NextAlarm(TOverheightAlarm& Out);
    bool On() const { return Watch.Settings().LimitCm > 0; }

private:
    void Look(int Count, int64_t NowUtcMs);

    TStreamDecode Decoder;
    int MaxDistance;
    std::vector<TLaserNode> Nodes;
    TVehicleDetector Road;
    TOverheightWatch Watch;
    double PaceMs;
    std::deque<TOverheightAlarm> Raised;
};
