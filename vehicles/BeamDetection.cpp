#include "vehicles/BeamDetection.h"

#include "files/time/TimeIndex.h"

#include <algorithm>
#include <cmath>

namespace {

TVehicleSettings ForLaser(TVehicleSettings Settings, int Laser) {
    if (Laser >= 0) Settings.Laser = Laser;
    return Settings;
}

// Whether records may hold a vehicle record (a kind of 128 or more), from their kinds or-ed
// together in four independent chains: one look that serves both beams' detectors.
TVehicleDetector::TBlockKinds KindsOf(const TLaserNode* Nodes, int Count) {
    uint32_t a = 0, b = 0, c = 0, d = 0;
    int i = 0;
    for (; i + 4 <= Count; i += 4) {
        a |= static_cast<uint16_t>(Nodes[i].Kind);
        b |= static_cast<uint16_t>(Nodes[i + 1].Kind);
        c |= static_cast<uint16_t>(Nodes[i + 2].Kind);
        d |= static_cast<uint16_t>(Nodes[i + 3].Kind);
    }
    for (; i < Count; ++i)
        a |= static_cast<uint16_t>(Nodes[i].Kind);
    return (a | b | c | d) & 0xFF80u ? TVehicleDetector::TBlockKinds::MayHoldVehicleRecords
                                     : TVehicleDetector::TBlockKinds::NoVehicleRecords;
}

} // namespace

TBeamDetection::TBeamDetection(const TVehicleSettings& Settings, const TBeamSettings& NewBeams, TDetectionSink& NewSink)
    : Beams(NewBeams), Sink(NewSink), Detector(ForLaser(Settings, NewBeams.On() ? NewBeams.FirstLaser : -1)),
      PaceUs(1e6 / std::max(Settings.RecordsPerSecond, 1)) {
    if (!Beams.On()) return;
    Second = std::make_unique<TVehicleDetector>(ForLaser(Settings, Beams.SecondLaser));
    Pairing = std::make_unique<TBeamPairing>(Beams);
    for (std::vector<TVehicle>& found : Found)
        found.reserve(64);
}

TBeamDetection::~TBeamDetection() = default;

bool TBeamDetection::Feed(const TLaserNode* Nodes, int Count, const int64_t* Times,
                          TVehicleDetector::TBlockKinds Kinds) {
    if (!Pairing) return FeedBeam(Detector, 0, Nodes, Count, Times, Kinds);
    // Both beams read the records in step, so their vehicles reach the pairing in about the
    // order they ended, whatever the size of the blocks fed.
    bool changed = false;
    for (int at = 0, n = 0; at < Count; at += n) {
        n = static_cast<int>(std::min<int64_t>(kStepRecords - Records % kStepRecords, Count - at));
        const int64_t* times = Times ? Times + at : nullptr;
        const auto kinds = Kinds == TVehicleDetector::TBlockKinds::NoVehicleRecords ? Kinds : KindsOf(Nodes + at, n);
        changed |= FeedBeam(Detector, 0, Nodes + at, n, times, kinds);
        FeedBeam(*Second, 1, Nodes + at, n, times, kinds);
        Records += n;
        LastTime = times ? times[n - 1] : kNoTime;
        if (Records % kStepRecords == 0) changed |= EndStep();
    }
    return changed;
}

// A step's vehicles are paired, the clock moves to its last record, and when neither beam is
// under a vehicle the vehicles whose window has passed go out unpaired.
bool TBeamDetection::EndStep() {
    PairFound();
    FollowClock();
    if (!Detector.InVehicle() && !Second->InVehicle()) Pairing->Expire(ClockMoment);
    return TakePaired();
}

void TBeamDetection::PairFound() {
    for (int beam : {0, 1}) {
        for (const TVehicle& v : Found[beam])
            Pairing->Add(beam, v);
        Found[beam].clear();
    }
}

// A detector may stop at an event without taking a record (vehicles found on a road that moved),
// so it is fed until the block is used up.
bool TBeamDetection::FeedBeam(TVehicleDetector& Beam, int BeamNo, const TLaserNode* Nodes, int Count,
                              const int64_t* Times, TVehicleDetector::TBlockKinds Kinds) {
    bool changed = false;
    for (int done = 0; done < Count;) {
        done += Beam.Feed(Nodes + done, Count - done, Times ? Times + done : nullptr, Kinds);
        changed |= TakeEvent(Beam, BeamNo);
    }
    return changed;
}

// The second beam's detector reads the same records; the sensor's vehicle records and the road
// changes are taken from the first only, so each is told once.
bool TBeamDetection::TakeEvent(TVehicleDetector& Beam, int BeamNo) {
    switch (Beam.Event()) {
    case TVehicleDetector::TEvent::Vehicle:
        if (Pairing) {
            Found[BeamNo].push_back(Beam.Vehicle());
            return false;
        }
        Sink.FoundVehicle(Beam.Vehicle(), TBeamMeasure{});
        return true;
    case TVehicleDetector::TEvent::DeviceRecord:
        if (BeamNo != 0) return false;
        Sink.FoundDeviceRecord(Beam.DeviceRecord());
        return true;
    case TVehicleDetector::TEvent::RoadChange:
        if (BeamNo != 0) return false;
        Sink.FoundRoadChange(Beam.RoadChange());
        return true;
    case TVehicleDetector::TEvent::None:
        break;
    }
    return false;
}

void TBeamDetection::FollowClock() {
    if (LastTime != kNoTime) {
        ClockMoment = LastTime * 1000;
        ClockRecord = Records - 1;
        MeasurePace(ClockRecord, LastTime);
    } else {
        ClockMoment += std::llround(static_cast<double>(Records - 1 - ClockRecord) * PaceUs);
        ClockRecord = Records - 1;
    }
}

void TBeamDetection::TPaceFit::Add(int64_t Record, int64_t Ms) {
    if (Points == 0) {
        OriginRecord = Record;
        OriginMs = Ms;
    }
    ++Points;
    const double x = static_cast<double>(Record - OriginRecord), y = static_cast<double>(Ms - OriginMs);
    const double dx = x - MeanRecord;
    MeanRecord += dx / static_cast<double>(Points);
    MeanMs += (y - MeanMs) / static_cast<double>(Points);
    Sxx += dx * (x - MeanRecord);
    Sxy += dx * (y - MeanMs);
}

double TBeamDetection::TPaceFit::PaceUs() const {
    return Points >= 2 && Sxx > 0 && Sxy > 0 ? Sxy / Sxx * 1000.0 : 0.0;
}

void TBeamDetection::MeasurePace(int64_t Record, int64_t Ms) {
    constexpr int64_t kSpanMs = 30'000, kFirstSpanMs = 5'000;
    Latest = {Record, Ms};
    if (Older.Record < 0 || Ms < Newer.Ms) { // the first time, or the clock went back
        Older = Newer = {Record, Ms};
        OlderFit = NewerFit = TPaceFit{};
    } else if (Ms - Newer.Ms >= kSpanMs) {
        Older = Newer;
        Newer = {Record, Ms};
        OlderFit = NewerFit;
        NewerFit = TPaceFit{};
    }
    OlderFit.Add(Record, Ms);
    NewerFit.Add(Record, Ms);
    if (Ms - Older.Ms >= kFirstSpanMs && OlderFit.PaceUs() > 0) {
        Pairing->SetPace(OlderFit.PaceUs());
        PaceKnown = true;
    }
}

// Records with clock times whose pace is not measured yet. Records without any are timed at the
// detectors' pace, which does not improve by waiting.
bool TBeamDetection::AwaitsPace() const {
    return Latest.Record >= 0 && !PaceKnown && Pairing->DoneCount() < kMostHeld;
}

// The records end before the pace was measured: the vehicles held are timed over all the clock
// saw, the longest span there is.
void TBeamDetection::PaceOverWhatWasSeen() {
    if (PaceKnown || Older.Record < 0 || Latest.Ms - Older.Ms < 20) return;
    Pairing->SetPace(OlderFit.PaceUs());
}

// After the records ended the stream may resume after a break: its pace is measured afresh.
void TBeamDetection::ForgetPace() {
    Older = Newer = Latest = TMark{};
    OlderFit = NewerFit = TPaceFit{};
    PaceKnown = false;
    Pairing->SetPace(0);
}

bool TBeamDetection::TakePaired() {
    if (AwaitsPace()) return false;
    bool changed = false;
    TPairedVehicle paired;
    while (Pairing->Next(paired)) {
        Sink.FoundVehicle(paired.Vehicle, paired.Measure);
        changed = true;
    }
    return changed;
}

bool TBeamDetection::Finish() {
    bool changed = false;
    if (Pairing && Records % kStepRecords != 0) changed |= EndStep(); // the last step, cut short
    while (Detector.Finish())
        changed |= TakeEvent(Detector, 0);
    if (!Pairing) return changed;
    while (Second->Finish())
        TakeEvent(*Second, 1);
    PairFound();
    Pairing->Finish();
    PaceOverWhatWasSeen();
    PaceKnown = true; // nothing more will come to measure it by
    changed |= TakePaired();
    ForgetPace();
    return changed;
}
