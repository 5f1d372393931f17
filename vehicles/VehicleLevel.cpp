// The vehicle detector under a long vehicle: the level its readings hold, the detection of the
// vehicles on that level, and that level taken as the road once it has held for the road-change
// time.

#include "vehicles/VehicleDetector.h"

#include "files/time/TimeIndex.h"

void TVehicleDetector::ForgetLevel() {
    if (Telling) return;
    Level = 0;
    ShadowOn = false;
    Waiting.clear();
}

// Under a vehicle: the level is its first reading, or the last one farther than the level held;
// whatever is closer than it (vehicles on it) does not move it.
bool TVehicleDetector::IsLevelLook(int64_t Record) {
    if (Record < NextLevelLook) return false;
    NextLevelLook = (Record / LevelLookEvery + 1) * LevelLookEvery;
    return true;
}

void TVehicleDetector::HoldLevel(const TLaserNode* Nodes, int d, const int64_t* Times, int i, int64_t Moment,
                                 bool Look) {
    if (Level == 0 || d > LevelAbove) {
        // From the vehicle's start, or after what came before it under the vehicle.
        const bool fromTheStart = Level == 0 && LevelFresh;
        LevelFresh = false;
        BeforeLevel = Open;
        BeforeLevel.LowestCm = Low.Value();
        if (fromTheStart) BeforeLevel.EndRecord = -1;
        Level = d;
        LevelAbove = d + Config.ThresholdCm - Config.HysteresisCm;
        LevelRecord = fromTheStart ? Open.StartRecord : Fed + i;
        LevelMs = fromTheStart ? Open.StartMs : (Times ? Times[i] : kNoTime);
        LevelMoment = fromTheStart ? Open.StartMoment : Moment;
        ShadowOn = false;
        Waiting.clear();
    }
    if (Look && !ShadowOn && Moment - LevelMoment >= kLevelDetectionAfterUs) StartShadow(Fed + i);
    if (ShadowOn) FeedLevel(Nodes, i, 1, Times);
}

void TVehicleDetector::StartShadow(int64_t Record) {
    Shadow->Restart(Level, Record, KnownMoment, KnownRecord);
    ShadowOn = true;
    Waiting.clear();
}

void TVehicleDetector::Restart(int RoadLevel, int64_t Record, int64_t KnownAt, int64_t KnownRecordAt) {
    Fed = Record;
    KnownMoment = KnownAt;
    KnownRecord = KnownRecordAt;
    SeenReading = true;
    FirstReadingRecord = -1;
    SetRoad(RoadLevel);
    RoadSum = 0;
    RoadReadings = 0;
    NextSampleFrom = 0;
    Provisional = false;
    Farther = false;
    State = TState::Road;
    Gap = false;
    Blip = false;
    LastEvent = TEvent::None;
}

// The records First.. of this block, to the detection on the level; the vehicles it finds wait.
void TVehicleDetector::FeedLevel(const TLaserNode* Nodes, int First, int Count, const int64_t* Times) {
    Shadow->Fed = Fed + First;
    for (int done = 0; done < Count;) {
        done += Shadow->Feed(Nodes + First + done, Count - done, Times ? Times + First + done : nullptr,
                             TBlockKinds::NoVehicleRecords);
        if (Shadow->Event() == TEvent::Vehicle && Waiting.size() < Waiting.capacity()) Waiting.push_back(Shadow->Vehicle());
    }
}

bool TVehicleDetector::LevelHeldLongEnough() const {
    return ShadowOn && Open.EndMoment - LevelMoment >= RoadChangeUs;
}

// The level held under the vehicle is the road from its first reading on: the vehicle was none,
// what came before the level (when it moved) and the vehicles found on it are told one by one, and
// the detection goes on where the one on the level is.
bool TVehicleDetector::TakeLevelAsRoad() {
    Change = {RoadCm(), Shadow->RoadCm(), LevelRecord, LevelMs, LevelMoment};
    if (BeforeLevel.EndRecord >= 0 && BeforeLevel.EndMoment - BeforeLevel.StartMoment >= int64_t{Config.MinBeginMs} * 1000 &&
        Waiting.size() < Waiting.capacity())
        Waiting.insert(Waiting.begin(), BeforeLevel);
    const TVehicleDetector& on = *Shadow;
    SetRoad(on.Road);
    RoadSum = 0;
    RoadReadings = 0;
    LastTrackMoment = Open.EndMoment;
    State = on.State;
    Open = on.Open;
    Low = on.Low;
    Gap = on.Gap;
    GapMoment = on.GapMoment;
    Blip = on.Blip;
    BlipMoment = on.BlipMoment;
    BlipLow = on.BlipLow;
    Farther = false;
    Provisional = false;
    Level = 0;
    ShadowOn = false;
    Telling = !Waiting.empty();
    WaitingNext = 0;
    LastEvent = TEvent::RoadChange;
    return true;
}

bool TVehicleDetector::NextWaiting() {
    if (!Telling) return false;
    if (WaitingNext >= Waiting.size()) {
        Telling = false;
        Waiting.clear();
        WaitingNext = 0;
        return false;
    }
    Found = Waiting[WaitingNext++];
    LastEvent = TEvent::Vehicle;
    if (WaitingNext >= Waiting.size()) {
        Telling = false;
        Waiting.clear();
        WaitingNext = 0;
    }
    return true;
}
