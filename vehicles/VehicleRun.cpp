#include "vehicles/VehicleRun.h"

#include "files/time/TimeIndex.h"

#include <algorithm>
#include <cmath>

namespace {

TVehicleSettings ForLaser(TVehicleSettings Settings, int Laser) {
    if (Laser >= 0) Settings.Laser = Laser;
    return Settings;
}

} // namespace

TVehicleRun::TVehicleRun(const TVehicleSettings& Settings, const TBeamSettings& NewBeams)
    : Beams(NewBeams), Detector(ForLaser(Settings, NewBeams.On() ? NewBeams.FirstLaser : -1)),
      Matcher(Settings.MatchWindowMs), PaceUs(1e6 / std::max(Settings.RecordsPerSecond, 1)) {
    if (!Beams.On()) return;
    Second = std::make_unique<TVehicleDetector>(ForLaser(Settings, Beams.SecondLaser));
    Pairing = std::make_unique<TBeamPairing>(Beams);
}

bool TVehicleRun::Feed(const TLaserNode* Nodes, int Count, const int64_t* Times, TVehicleDetector::TBlockKinds Kinds) {
    if (!Pairing) return FeedFirstBeam(Nodes, Count, Times, Kinds);
    // Both beams read the records in step, so their vehicles reach the pairing in about the
    // order they ended, whatever the size of the blocks fed.
    bool changed = false;
    for (int at = 0; at < Count; at += kStepRecords) {
        const int n = std::min(kStepRecords, Count - at);
        const int64_t* times = Times ? Times + at : nullptr;
        changed |= FeedFirstBeam(Nodes + at, n, times, Kinds);
        FeedSecondBeam(Nodes + at, n, times, Kinds);
        FollowClock(n, times);
        if (!Detector.InVehicle() && !Second->InVehicle()) Pairing->Expire(ClockMoment);
        changed |= TakePaired();
    }
    return changed;
}

bool TVehicleRun::FeedFirstBeam(const TLaserNode* Nodes, int Count, const int64_t* Times, TVehicleDetector::TBlockKinds Kinds) {
    bool changed = false;
    for (int done = 0; done < Count;) {
        done += Detector.Feed(Nodes + done, Count - done, Times ? Times + done : nullptr, Kinds);
        if (Detector.Event() == TVehicleDetector::TEvent::Vehicle) {
            if (Pairing) {
                Pairing->Add(0, Detector.Vehicle());
            } else {
                Matcher.AddFound(Detector.Vehicle());
                changed = true;
            }
        } else if (Detector.Event() == TVehicleDetector::TEvent::DeviceRecord) {
            Matcher.AddDevice(Detector.DeviceRecord());
            changed = true;
        }
    }
    return changed;
}

// The second beam's detector reads the same records; the sensor's vehicle records are taken
// from the first only, so each is listed once.
void TVehicleRun::FeedSecondBeam(const TLaserNode* Nodes, int Count, const int64_t* Times,
                                 TVehicleDetector::TBlockKinds Kinds) {
    for (int done = 0; done < Count;) {
        done += Second->Feed(Nodes + done, Count - done, Times ? Times + done : nullptr, Kinds);
        if (Second->Event() == TVehicleDetector::TEvent::Vehicle) Pairing->Add(1, Second->Vehicle());
    }
}

void TVehicleRun::FollowClock(int Count, const int64_t* Times) {
    Records += Count;
    if (Count > 0 && Times && Times[Count - 1] != kNoTime) {
        ClockMoment = Times[Count - 1] * 1000;
        ClockRecord = Records - 1;
        MeasurePace(ClockRecord, Times[Count - 1]);
    } else {
        ClockMoment += std::llround(static_cast<double>(Records - 1 - ClockRecord) * PaceUs);
        ClockRecord = Records - 1;
    }
}

void TVehicleRun::MeasurePace(int64_t Record, int64_t Ms) {
    constexpr int64_t kSpanMs = 30'000, kFirstSpanMs = 5'000;
    if (Older.Record < 0 || Ms < Newer.Ms) { // the first time, or the clock went back
        Older = Newer = {Record, Ms};
        return;
    }
    if (Ms - Newer.Ms >= kSpanMs) {
        Older = Newer;
        Newer = {Record, Ms};
    }
    if (Ms - Older.Ms >= kFirstSpanMs && Record > Older.Record)
        Pairing->SetPace(static_cast<double>(Ms - Older.Ms) * 1000.0 / static_cast<double>(Record - Older.Record));
}

bool TVehicleRun::TakePaired() {
    bool changed = false;
    TPairedVehicle paired;
    while (Pairing->Next(paired)) {
        Matcher.AddFound(paired.Vehicle, paired.Measure);
        changed = true;
    }
    return changed;
}

bool TVehicleRun::Finish() {
    bool changed = false;
    if (Detector.Finish()) {
        if (Pairing) {
            Pairing->Add(0, Detector.Vehicle());
        } else {
            Matcher.AddFound(Detector.Vehicle());
            changed = true;
        }
    }
    if (!Pairing) return changed;
    if (Second->Finish()) Pairing->Add(1, Second->Vehicle());
    Pairing->Finish();
    return TakePaired() || changed;
}
