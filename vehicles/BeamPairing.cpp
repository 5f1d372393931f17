#include "vehicles/BeamPairing.h"

#include "files/time/TimeIndex.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

int64_t TBeamSettings::PairWindowUs() const {
    const double slowest = std::max(MinSpeedKmh, 1) / 2.0 / 3.6; // m/s
    return static_cast<int64_t>(SpacingCm / 100.0 / slowest * 1e6);
}

bool CheckBeamSettings(const TBeamSettings& s, const char*& Error) {
    if (!s.On()) return true;
    if (s.FirstLaser > 7 || s.SecondLaser < 0 || s.SecondLaser > 7) Error = "the lasers of a pair are 0 to 7";
    else if (s.FirstLaser == s.SecondLaser) Error = "a pair needs two different lasers";
    else if (s.SpacingCm < 10 || s.SpacingCm > 2000) Error = "the spacing of the beams is 10 to 2000 cm";
    else if (s.FootprintCm < 0 || s.FootprintCm > 200) Error = "a beam's footprint is 0 to 200 cm";
    else if (s.StandLimitS < 1 || s.StandLimitS > 3600) Error = "the stand limit is 1 to 3600 s";
    else if (s.MinSpeedKmh < 1 || s.MaxSpeedKmh <= s.MinSpeedKmh) Error = "the speeds measured must rise from at least 1 km/h";
    else return true;
    return false;
}

const char* TravelName(TTravel Travel) {
    switch (Travel) {
    case TTravel::Unknown: return "";
    case TTravel::Forward: return "forward";
    case TTravel::WrongWay: return "wrong_way";
    }
    return "";
}

namespace {

// The four edges of a vehicle at two beams on one time scale, in µs. Both detectors count the
// same records, so the record numbers place the edges to the record, at the pace measured over
// a long stretch; before one is known, at the pace of the clock times over the vehicle's span
// (known to the millisecond, and as a port delivered them); without clock times at the
// detector's record pace.
struct TEdges {
    double FirstStart, FirstEnd, SecondStart, SecondEnd;
};

TEdges EdgesOf(const TVehicle& a, const TVehicle& b, double PaceUs) {
    if (PaceUs > 0) {
        auto at = [&](int64_t Record) { return double(Record - a.StartRecord) * PaceUs; };
        return {0, at(a.EndRecord), at(b.StartRecord), at(b.EndRecord)};
    }
    const TVehicle& early = a.StartRecord <= b.StartRecord ? a : b;
    const TVehicle& late = a.EndRecord >= b.EndRecord ? a : b;
    const int64_t records = late.EndRecord - early.StartRecord;
    const bool timed = early.StartMs != kNoTime && late.EndMs != kNoTime && records > 0 &&
                       late.EndMs - early.StartMs >= 20;
    if (!timed)
        return {double(a.StartMoment), double(a.EndMoment), double(b.StartMoment), double(b.EndMoment)};
    const double pace = double(late.EndMs - early.StartMs) * 1000.0 / double(records);
    auto at = [&](int64_t Record) { return double(Record - early.StartRecord) * pace; };
    return {at(a.StartRecord), at(a.EndRecord), at(b.StartRecord), at(b.EndRecord)};
}

} // namespace

TBeamMeasure MeasureOneBeam() {
    TBeamMeasure m;
    m.Asked = true;
    return m;
}

namespace {

TBeamSighting SightingOf(const TVehicle& Seen) {
    return {Seen.StartRecord, Seen.EndRecord, Seen.HeightCm()};
}

} // namespace

TBeamMeasure MeasureOneBeam(int Beam, const TVehicle& Seen) {
    TBeamMeasure m = MeasureOneBeam();
    m.Beam[Beam == 0 ? 0 : 1] = SightingOf(Seen);
    return m;
}

TBeamMeasure MeasurePair(const TVehicle& First, const TVehicle& Second, const TBeamSettings& s, double PaceUs) {
    TBeamMeasure m = MeasureOneBeam();
    m.BothBeams = true;
    m.Beam[0] = SightingOf(First);
    m.Beam[1] = SightingOf(Second);
    const TEdges e = EdgesOf(First, Second, PaceUs);
    const double starts = e.SecondStart - e.FirstStart, ends = e.SecondEnd - e.FirstEnd;
    if (starts != 0) m.Travel = starts > 0 ? TTravel::Forward : TTravel::WrongWay;
    if (starts == 0 || (starts > 0) != (ends > 0)) return m;
    const double agree = std::max(s.AgreePercent / 100.0 * std::max(std::fabs(starts), std::fabs(ends)), s.AgreeMs * 1000.0);
    if (std::fabs(starts - ends) > agree) return m; // it stopped or changed speed between the beams
    const double between = std::fabs(starts + ends) / 2;
    const double speed = s.SpacingCm / 100.0 / (between / 1e6); // m/s
    const double kmh = speed * 3.6;
    if (kmh < s.MinSpeedKmh || kmh > s.MaxSpeedKmh) return m;
    const double under = ((e.FirstEnd - e.FirstStart) + (e.SecondEnd - e.SecondStart)) / 2 / 1e6;
    m.HasSpeed = true;
    m.SpeedKmh = kmh;
    m.LengthM = std::max(speed * under - s.FootprintCm / 100.0, 0.0);
    m.Class = s.Classes.Classify(m.LengthM);
    return m;
}

// Within the pairing window, or under both beams at once.
bool TBeamPairing::Pairs(const TVehicle& a, const TVehicle& b) const {
    const bool overlap = a.StartMoment <= b.EndMoment && b.StartMoment <= a.EndMoment;
    return overlap || std::llabs(a.StartMoment - b.StartMoment) <= Config.PairWindowUs();
}

// A vehicle of the first beam and a later one of the second, too far apart to pair by their
// starts, with no vehicle paired between them, the second starting soon after the first ended:
// one vehicle that stood under the first beam with its front between the beams (in one lane
// nothing passes it meanwhile). Only in the lane's direction, so a vehicle the second beam missed
// does not pair with a wrong-way one after it.
bool TBeamPairing::Stood(const TVehicle& First, const TVehicle& Second) const {
    return LastPairStart < First.StartMoment && First.StartMoment < Second.StartMoment &&
           Second.StartMoment - First.EndMoment <= Config.PairWindowUs() &&
           Second.StartMoment - First.StartMoment <= int64_t{Config.StandLimitS} * 1'000'000;
}

void TBeamPairing::Emit(const TVehicle& First, const TVehicle& Second) {
    Done.push_back({First, Second, 0, true});
    LastPairStart = std::max(LastPairStart, std::min(First.StartMoment, Second.StartMoment));
}

void TBeamPairing::Add(int Beam, const TVehicle& Vehicle) {
    std::vector<TVehicle>& others = Waiting[1 - Beam];
    // Of the other beam's waiting vehicles that may be this one, one under both beams at once
    // first (a vehicle longer than the spacing, or standing), then the one whose start is nearest.
    auto best = others.end();
    std::pair<bool, int64_t> bestKey{true, INT64_MAX}; // (apart, distance of the starts)
    for (auto it = others.begin(); it != others.end(); ++it) {
        if (!Pairs(*it, Vehicle)) continue;
        const bool apart = !(it->StartMoment <= Vehicle.EndMoment && Vehicle.StartMoment <= it->EndMoment);
        const std::pair<bool, int64_t> key{apart, std::llabs(it->StartMoment - Vehicle.StartMoment)};
        if (key < bestKey) {
            bestKey = key;
            best = it;
        }
    }
    if (best == others.end() && Beam == 1)
        best = std::find_if(others.begin(), others.end(), [&](const TVehicle& v) { return Stood(v, Vehicle); });
    if (best == others.end()) {
        Waiting[Beam].push_back(Vehicle);
        return;
    }
    if (Beam == 0)
        Emit(Vehicle, *best);
    else
        Emit(*best, Vehicle);
    others.erase(best);
}

void TBeamPairing::Expire(int64_t Moment) {
    const int64_t window = Config.PairWindowUs();
    for (int beam = 0; beam < 2; ++beam) {
        std::vector<TVehicle>& waiting = Waiting[beam];
        auto it = waiting.begin();
        while (it != waiting.end()) {
            const bool passed = std::max(it->EndMoment, it->StartMoment + window) < Moment;
            const bool missed = passed && LastPairStart > it->StartMoment;
            if (missed || it->StartMoment + int64_t{Config.StandLimitS} * 1'000'000 < Moment) {
                Done.push_back({*it, {}, beam, false});
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void TBeamPairing::Finish() {
    for (int beam = 0; beam < 2; ++beam) {
        for (const TVehicle& v : Waiting[beam])
            Done.push_back({v, {}, beam, false});
        Waiting[beam].clear();
    }
}

bool TBeamPairing::Next(TPairedVehicle& Out) {
    if (Done.empty()) return false;
    const TDone& done = Done.front();
    Out.Vehicle = done.Vehicle;
    Out.Measure = done.Paired ? MeasurePair(done.Vehicle, done.Partner, Config, PaceUs)
                              : MeasureOneBeam(done.Beam, done.Vehicle);
    Done.pop_front();
    return true;
}
