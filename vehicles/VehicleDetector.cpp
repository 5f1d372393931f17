#include "vehicles/VehicleDetector.h"

#include "files/time/TimeIndex.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr int kMaxStride = 32;                   // over the road, at most one reading in this many is looked at
constexpr int64_t kRelearnUs = 250'000;          // farther readings for this long move the level there
constexpr int kLevelLooksPerSecond = 4;         // under a vehicle, how often its level is looked at

// The laser number and kind of a record in one word.
uint32_t HeadOf(const TLaserNode& Node) {
    uint32_t head;
    std::memcpy(&head, &Node, sizeof head);
    return head;
}

// The heads of Count records or-ed together, in four independent chains.
template <int Count>
uint32_t HeadsOf(const TLaserNode* Nodes) {
    static_assert(Count % 4 == 0);
    uint32_t a = 0, b = 0, c = 0, d = 0;
    for (int i = 0; i < Count; i += 4) {
        a |= HeadOf(Nodes[i]);
        b |= HeadOf(Nodes[i + 1]);
        c |= HeadOf(Nodes[i + 2]);
        d |= HeadOf(Nodes[i + 3]);
    }
    return a | b | c | d;
}

uint32_t HeadsOf(const TLaserNode* Nodes, int Count) {
    uint32_t a = 0, b = 0, c = 0, d = 0;
    int i = 0;
    for (; i + 4 <= Count; i += 4) {
        a |= HeadOf(Nodes[i]);
        b |= HeadOf(Nodes[i + 1]);
        c |= HeadOf(Nodes[i + 2]);
        d |= HeadOf(Nodes[i + 3]);
    }
    for (; i < Count; ++i)
        a |= HeadOf(Nodes[i]);
    return a | b | c | d;
}

// Bit 7 of a record's kind marks a vehicle record, which is never skipped.
const uint32_t kVehicleRecordBit = [] {
    TLaserNode node{};
    node.Kind = 0x80;
    return HeadOf(node);
}();

int64_t Us(int Ms) {
    return static_cast<int64_t>(Ms) * 1000;
}

} // namespace

bool CheckVehicleSettings(const TVehicleSettings& s, const char*& Error) {
    Error = nullptr;
    if (s.ThresholdCm < 1 || s.ThresholdCm > 10000) Error = "the threshold must be 1 to 10000 cm";
    else if (s.HysteresisCm < 0 || s.HysteresisCm >= s.ThresholdCm)
        Error = "the hysteresis must be 0 cm or more and below the threshold";
    else if (s.MinBeginMs < 0 || s.MinBeginMs > 60000) Error = "the minimum time must be 0 to 60000 ms";
    else if (s.MinGapMs < 0 || s.MinGapMs > 60000) Error = "the minimum gap must be 0 to 60000 ms";
    else if (s.RoadCm < 0 || s.RoadCm > 32767) Error = "the road level must be 0 (learnt) to 32767 cm";
    else if (s.DriftCmPerS < 0 || s.DriftCmPerS > 10000) Error = "the road drift must be 0 to 10000 cm/s";
    else if (s.Laser < kAnyLaser || s.Laser > 7) Error = "the laser must be 0 to 7, or every one";
    else if (s.RecordsPerSecond < 1 || s.RecordsPerSecond > 1000000)
        Error = "the record rate must be 1 to 1000000 a second";
    else if (s.MatchWindowMs < 0 || s.MatchWindowMs > 60000) Error = "the match window must be 0 to 60000 ms";
    else if (s.RoadChangeS < 0 || s.RoadChangeS > 86400) Error = "the road-change time must be 0 (never) to 86400 s";
    return Error == nullptr;
}

int64_t TVehicle::DurationMs() const {
    if (StartMs != kNoTime && EndMs != kNoTime) return EndMs - StartMs;
    return (EndMoment - StartMoment) / 1000;
}

TVehicleDetector::TVehicleDetector(const TVehicleSettings& Settings)
    : Config(Settings), PaceUs(1e6 / std::max(Settings.RecordsPerSecond, 1)),
      // Half the minimum time at the record pace, so no vehicle fits between two looks.
      Stride(static_cast<int>(std::clamp<int64_t>(int64_t{Settings.MinBeginMs} * Settings.RecordsPerSecond / 2000, 1, kMaxStride))) {
    TLaserNode mask{}, reading{};
    mask.LaserNo = Settings.Laser < 0 ? 0 : 0xFF; // every laser: the number is not compared
    mask.Kind = static_cast<int16_t>(0xFF80); // a vehicle record's code, or a kind no reading has
    reading.LaserNo = static_cast<uint8_t>(Settings.Laser < 0 ? 0 : Settings.Laser);
    ReadingMask = HeadOf(mask);
    Reading = HeadOf(reading);
    mask.LaserNo = 0;
    KindBits = HeadOf(mask);
    EnterBelow = INT_MIN; // no fast path before the first level
    FartherAbove = INT_MIN;
    if (Config.RoadCm > 0) SetRoad(Config.RoadCm);
    RoadChangeUs = int64_t{Config.RoadChangeS} * 1'000'000;
    LevelLookEvery = std::max(Config.RecordsPerSecond / kLevelLooksPerSecond, 16);
    if (RoadChangeUs > 0 && Config.RoadCm == 0) {
        TVehicleSettings onLevel = Config;
        onLevel.RoadCm = 1;
        onLevel.RoadChangeS = 0;
        Shadow = std::make_unique<TVehicleDetector>(onLevel);
        // As many vehicles as fit in the road-change time, each at least its minimum time and gap long.
        const int64_t each = std::max(Config.MinBeginMs + Config.MinGapMs, 1);
        Waiting.reserve(static_cast<size_t>(std::clamp<int64_t>(RoadChangeUs / 1000 / each + 4, 16, 100'000)));
    }
}

TVehicleDetector::~TVehicleDetector() = default;

int TVehicleDetector::RoadCm() const {
    return HaveRoad ? static_cast<int>(std::lround(Road)) : 0;
}

int64_t TVehicleDetector::MomentOf(const int64_t* Times, int i) {
    const int64_t record = Fed + i;
    if (Times && Times[i] != kNoTime) {
        KnownMoment = Times[i] * 1000;
        KnownRecord = record;
        return KnownMoment;
    }
    if (KnownRecord < 0) {
        KnownRecord = 0;
        KnownMoment = 0;
    }
    return KnownMoment + std::llround(static_cast<double>(record - KnownRecord) * PaceUs);
}

void TVehicleDetector::SetRoad(double Level) {
    Road = Level;
    HaveRoad = true;
    // Integer bounds, so that a reading is compared once: d < x is d < ceil(x) for whole d.
    EnterBelow = static_cast<int>(std::ceil(Road - Config.ThresholdCm));
    BackAbove = static_cast<int>(std::floor(Road - (Config.ThresholdCm - Config.HysteresisCm)));
    FartherAbove = Config.RoadCm > 0 ? INT_MAX : static_cast<int>(std::floor(Road + Config.ThresholdCm));
    MirrorAbove = static_cast<int>(std::floor(Road + (Config.ThresholdCm - Config.HysteresisCm)));
}

void TVehicleDetector::TrackRoad(int Distance, int64_t Moment) {
    RoadSum += Distance;
    if (++RoadReadings < kTrackEvery) return;
    const double mean = static_cast<double>(RoadSum) / RoadReadings;
    RoadSum = 0;
    RoadReadings = 0;
    if (Config.RoadCm > 0) return;
    const double step = Config.DriftCmPerS * static_cast<double>(std::max<int64_t>(Moment - LastTrackMoment, 0)) / 1e6;
    LastTrackMoment = Moment;
    SetRoad(Road + std::clamp(mean - Road, -step, step));
}

int TVehicleDetector::Feed(const TLaserNode* Nodes, int Count, const int64_t* Times, TBlockKinds Kinds) {
    LastEvent = TEvent::None;
    if (NextWaiting()) return 0;
    const int laser = Config.Laser;
    const bool readKinds = Kinds == TBlockKinds::MayHoldVehicleRecords;
    int slowUntil = -1; // records up to here are looked at one by one
    for (int i = 0; i < Count; ++i) {
        if (i > slowUntil) {
            if (State == TState::Road && !Provisional && !Farther) {
                i = Skim(Nodes, i, Count, Times, readKinds, slowUntil);
            } else if (State == TState::Vehicle && Gap) {
                if (!Provisional) i = SkipGap(Nodes, i, Count, Times);
            } else if (State == TState::Vehicle) {
                i = SkipVehicle(Nodes, i, Count, Times);
            } else if (State == TState::Candidate) {
                i = SkipCandidate(Nodes, i, Count, Times);
            }
            if (i >= Count) break;
        }
        const TLaserNode& n = Nodes[i];
        if (n.Kind >= 128) {
            if (n.Kind < 0xE0) continue;
            Device = {n.Kind, n.Distance, n.Param2, n.Param3, n.Param4, Fed + i,
                      Times ? Times[i] : kNoTime, MomentOf(Times, i)};
            LastEvent = TEvent::DeviceRecord;
            Fed += i + 1;
            return i + 1;
        }
        const int d = n.Distance;
        if (!OfLaser(n, laser) || d <= 0) continue; // another laser, or no echo
        if (!SeenReading) {
            SeenReading = true;
            FirstReadingRecord = Fed + i;
        }
        bool event = false;
        if (State == TState::Road) {
            const bool sample = IsSample(Fed + i);
            if (d >= EnterBelow && d <= FartherAbove && !Provisional && !Farther) {
                // The road, as nearly every reading is: only its samples go into the level.
                if (sample) SampleRoad(d, Times, i);
                continue;
            }
            event = ReadRoad(d, Times, i, sample);
        } else if (State == TState::Candidate) {
            event = ReadCandidate(d, Times, i);
        } else {
            event = ReadVehicle(Nodes, d, Times, i);
        }
        if (event) {
            Fed += i + 1;
            return i + 1;
        }
    }
    Fed += Count;
    return Count;
}

// The level's samples lie at fixed places of the stream, whatever blocks it comes in: over the
// road, the first reading (with an echo) of each stretch of Stride records counted from the
// detector's start. Only samples as far above the level as below it go into it, so that the
// excursions of vehicles and rain pull it neither way.
bool TVehicleDetector::IsSample(int64_t Record) {
    if (Record < NextSampleFrom) return false;
    NextSampleFrom = (Record / Stride + 1) * Stride;
    return true;
}

void TVehicleDetector::SampleRoad(int Distance, const int64_t* Times, int i) {
    if (Distance <= BackAbove || Distance > MirrorAbove) return;
    // The level's running sum is all it costs; the time is looked up only when the level moves.
    if (RoadReadings + 1 < kTrackEvery) {
        RoadSum += Distance;
        ++RoadReadings;
    } else {
        TrackRoad(Distance, MomentOf(Times, i));
    }
}

// Over the road, the stretches of Stride records are looked at by the last reading of each: when
// it is the road, the ones before it are too, or they held an excursion shorter than the minimum
// time that a road reading ended. Anything else (another record, no echo, a reading off the road)
// makes the records up to it go one by one. A stretch the block's start or end cuts is looked at
// the same way, by its part in the block. The kinds of the records between are read only when a
// vehicle record may be among them (ReadKinds), as it must not be skipped.
int TVehicleDetector::Skim(const TLaserNode* Nodes, int i, int Count, const int64_t* Times, bool ReadKinds,
                           int& SlowUntil) {
    const int laser = Config.Laser;
    const int stride = Stride;
    SlowUntil = Count - 1;
    // The level's state in registers; written back where the level moves (and its bounds with it).
    int low = std::max(BackAbove, 0), high = FartherAbove, mirror = MirrorAbove;
    int64_t sum = RoadSum, next = NextSampleFrom;
    int readings = RoadReadings;
    const int64_t fed = Fed;
    // The stretches of the stream, cut where the block begins or ends.
    int64_t stretchEnd = (fed + i) / stride * stride + stride;
    for (int end = i; i < Count; i = end, stretchEnd += stride) {
        end = static_cast<int>(std::min<int64_t>(Count, stretchEnd - fed));
        int probe = end - 1;
        const uint32_t heads = !ReadKinds                    ? 0
                               : end - i == kMaxStride ? HeadsOf<kMaxStride>(Nodes + i)
                                                            : HeadsOf(Nodes + i, end - i);
        if (heads & kVehicleRecordBit) {
            SlowUntil = probe;
            break;
        }
        // With lasers in turn, the last reading of this laser is looked at; the other lasers'
        // readings after it are passed over as they would be one by one.
        while (probe > i && OtherLasers(Nodes[probe]))
            --probe;
        const TLaserNode& n = Nodes[probe];
        if (OtherLasers(n)) continue; // none of this laser's readings among them
        // The stretch's sample first, as one by one it comes first and may move the level.
        if (fed + i >= next) {
            int first = i;
            while (first < probe && (Nodes[first].Kind >= 128 || !OfLaser(Nodes[first], laser) || Nodes[first].Distance <= 0))
                ++first;
            const int sample = Nodes[first].Distance;
            if (Nodes[first].Kind < 128 && OfLaser(Nodes[first], laser) && sample > 0) {
                next = stretchEnd; // as IsSample, the stretch being known
                if (sample > low && sample <= mirror && readings + 1 < kTrackEvery) {
                    sum += sample;
                    ++readings;
                } else if (sample > low && sample <= mirror) {
                    RoadSum = sum;
                    RoadReadings = readings;
                    NextSampleFrom = next;
                    TrackRoad(sample, MomentOf(Times, first));
                    sum = RoadSum;
                    readings = RoadReadings;
                    low = std::max(BackAbove, 0), high = FartherAbove, mirror = MirrorAbove;
                }
            }
        }
        const int d = n.Distance;
        if (!OfLaser(n, laser) || d <= low || d > high) {
            SlowUntil = probe;
            // The reading before it may still be the road (a reading off it every other record
            // where every laser is read): then only the records after that one go one by one.
            int before = probe - 1;
            while (before > i && OtherLasers(Nodes[before]))
                --before;
            const TLaserNode& b = Nodes[before];
            if (before > i && b.Kind < 128 && OfLaser(b, laser) && b.Distance > low && b.Distance <= high) {
                if (!SeenReading) {
                    SeenReading = true;
                    FirstReadingRecord = fed + i;
                }
                i = before + 1;
            }
            break;
        }
        if (!SeenReading) {
            SeenReading = true;
            FirstReadingRecord = fed + i;
        }
    }
    RoadSum = sum;
    RoadReadings = readings;
    NextSampleFrom = next;
    // What is left goes one by one: its road readings first eight records at a time.
    return SkipRoadEights(Nodes, i, SlowUntil + 1, Times);
}

// Under a vehicle, readings closer than the road only lower its lowest reading and move its end:
// they are taken in one pass up to the first record that may change more (one lower than the
// lowest held so far, one farther than the level a long vehicle holds), and the end's time is
// worked out once.
int TVehicleDetector::SkipVehicle(const TLaserNode* Nodes, int i, int Count, const int64_t* Times) {
    if (Shadow && Level == 0) return i; // the level is taken from the next reading
    const int laser = Config.Laser;
    // With a level held, the run ends where the level is next looked at (a place of the stream,
    // whatever the blocks): the first reading from there goes one by one.
    if (Shadow && Fed + i >= NextLevelLook) return i;
    const int end = Shadow ? static_cast<int>(std::min<int64_t>(Count, NextLevelLook - Fed)) : Count;
    const int high = Level != 0 ? std::min(BackAbove, LevelAbove) : BackAbove;
    const int first = i;
    int last = -1;
    constexpr int kRun = 8;
    for (bool more = true; more && i < end;) {
        i = SkipEightsUnder(Nodes, i, end, high, last);
        // Then one by one through eight that were not all alike.
        for (const int stop = std::min(i + kRun, end); i < stop; ++i) {
            const TLaserNode& n = Nodes[i];
            const int d = n.Distance;
            if (n.Kind >= 128 || (OfLaser(n, laser) && d > high)) {
                more = false;
                break;
            }
            if (!OfLaser(n, laser) || d <= 0) continue;
            Low.Take(d);
            last = i;
        }
    }
    if (ShadowOn && i > first) FeedLevel(Nodes, first, i - first, Times);
    if (last < 0) return i;
    Open.EndRecord = Fed + last;
    Open.EndMs = Times ? Times[last] : kNoTime;
    if (Times && Times[last] == kNoTime) KnowLastTimeBefore(Nodes, Times, first, last);
    Open.EndMoment = MomentOf(Times, last);
    return i;
}

// The pace counts from the last reading looked at whose time is known: among the readings of
// First..Last (all looked at), that is the last one with a time.
void TVehicleDetector::KnowLastTimeBefore(const TLaserNode* Nodes, const int64_t* Times, int First, int Last) {
    for (int k = Last; k >= First; --k) {
        if (!OfLaser(Nodes[k], Config.Laser) || Nodes[k].Distance <= 0 || Times[k] == kNoTime) continue;
        KnownMoment = Times[k] * 1000;
        KnownRecord = Fed + k;
        return;
    }
}

inline bool TVehicleDetector::Before(const int64_t* Times, int i, int64_t Limit, int64_t LimitRecord) const {
    return Times ? Times[i] != kNoTime && Times[i] * 1000 < Limit : Fed + i < LimitRecord;
}

// A candidate's readings until its minimum time only lower its lowest reading and move its end:
// they are taken in one pass up to the one that makes it a vehicle or ends it.
int TVehicleDetector::SkipCandidate(const TLaserNode* Nodes, int i, int Count, const int64_t* Times) {
    if (Provisional) return i;
    const int laser = Config.Laser;
    const int back = BackAbove, enter = EnterBelow;
    const int64_t begins = Open.StartMoment + Us(Config.MinBeginMs);
    const int64_t beginsRecord = Times ? 0 : FirstPacedRecordAt(begins);
    int last = -1;
    constexpr int kRun = 8;
    for (bool more = true; more && i < Count;) {
        i = SkipEightsOfCandidate(Nodes, i, Count, Times, begins, beginsRecord, last);
        // Then one by one through eight that were not all alike.
        for (const int stop = std::min(i + kRun, Count); i < stop; ++i) {
            const TLaserNode& n = Nodes[i];
            const int d = n.Distance;
            if (n.Kind >= 128 || (OfLaser(n, laser) && d > back)) {
                more = false;
                break;
            }
            if (!OfLaser(n, laser) || d <= 0) continue;
            if (d < enter) {
                if (!Before(Times, i, begins, beginsRecord)) {
                    more = false;
                    break;
                }
                last = i;
            }
            Low.Take(d);
        }
    }
    if (last >= 0) {
        Open.EndRecord = Fed + last;
        Open.EndMs = Times ? Times[last] : kNoTime;
        Open.EndMoment = MomentOf(Times, last);
    }
    return i;
}

// In a gap after a vehicle, road readings only count the time it has lasted: they are taken in
// one pass up to the one that ends the vehicle or a reading that brings the vehicle back.
int TVehicleDetector::SkipGap(const TLaserNode* Nodes, int i, int Count, const int64_t* Times) {
    const int laser = Config.Laser;
    const int back = BackAbove;
    const int64_t ends = GapMoment + Us(Config.MinGapMs);
    const int64_t endsRecord = Times ? 0 : FirstPacedRecordAt(ends);
    int last = -1;
    constexpr int kRun = 8;
    for (bool more = true; more && i < Count;) {
        i = SkipEightsInGap(Nodes, i, Count, Times, ends, endsRecord, last);
        // Then one by one through eight that were not all alike.
        for (const int stop = std::min(i + kRun, Count); i < stop; ++i) {
            const TLaserNode& n = Nodes[i];
            if (n.Kind >= 128) {
                more = false;
                break;
            }
            const int d = n.Distance;
            if (!OfLaser(n, laser) || d <= 0) continue;
            if (d <= back || !Before(Times, i, ends, endsRecord)) {
                more = false;
                break;
            }
            last = i;
        }
    }
    if (last >= 0) {
        Blip = false; // the readings off the road in the gap were too short for a vehicle
        ForgetLevel();
    }
    if (Times && last >= 0) {
        KnownMoment = Times[last] * 1000;
        KnownRecord = Fed + last;
    }
    return i;
}

// Without clock times: the first record whose moment at the record pace is at least Moment.
int64_t TVehicleDetector::FirstPacedRecordAt(int64_t Moment) const {
    const auto paced = [this](int64_t Record) {
        return KnownMoment + std::llround(static_cast<double>(Record - KnownRecord) * PaceUs);
    };
    int64_t record = KnownRecord + std::max<int64_t>(static_cast<int64_t>(std::ceil((Moment - KnownMoment) / PaceUs)), 0);
    while (record > KnownRecord && paced(record - 1) >= Moment)
        --record;
    while (paced(record) < Moment)
        ++record;
    return record;
}

bool TVehicleDetector::ReadRoad(int d, const int64_t* Times, int i, bool Sample) {
    const int64_t moment = MomentOf(Times, i);
    if (!HaveRoad) {
        SetRoad(d);
        Provisional = true;
        FirstRecord = LastCloserRecord = Fed + i;
        FirstMs = LastCloserMs = Times ? Times[i] : kNoTime;
        FirstMoment = LastCloserMoment = LastTrackMoment = moment;
        FirstLow = {};
        FirstLow.Take(d);
        return false;
    }
    if (d < EnterBelow) {
        Farther = false;
        BeginCandidate(d, Times, i);
        return false;
    }
    if (d > FartherAbove) return RoadJumped(d, Times, i);
    Farther = false;
    if (Provisional) {
        // A first level held longer than the road-change time is the road, whatever stands there.
        if (RoadChangeUs > 0 && moment - FirstMoment >= RoadChangeUs) {
            Provisional = false;
        } else {
            FirstLow.Take(d);
            LastCloserRecord = Fed + i;
            LastCloserMs = Times ? Times[i] : kNoTime;
            LastCloserMoment = moment;
        }
    }
    // The first level is learnt from every reading, later ones from the samples.
    if (Provisional) TrackRoad(d, moment);
    else if (Sample) SampleRoad(d, Times, i);
    return false;
}

// Readings farther than the level for a while: the level was wrong. When it was the first level,
// what the sensor saw until then was a vehicle standing under it; else the road moved away.
bool TVehicleDetector::RoadJumped(int d, const int64_t* Times, int i) {
    const int64_t moment = MomentOf(Times, i);
    if (!Farther) {
        Farther = true;
        FartherRecord = Fed + i;
        FartherMs = Times ? Times[i] : kNoTime;
        FartherMoment = moment;
        return false;
    }
    if (moment - FartherMoment < kRelearnUs) return false;
    Farther = false;
    const int from = RoadCm();
    SetRoad(d);
    RoadSum = 0;
    RoadReadings = 0;
    LastTrackMoment = moment;
    if (Provisional) return StartedUnderAVehicle();
    Change = {from, RoadCm(), FartherRecord, FartherMs, FartherMoment};
    LastEvent = TEvent::RoadChange;
    return true;
}

// The first level was a vehicle standing under the sensor when the data began: it is reported
// from the first reading to the last one before the road showed, and measured against the road.
bool TVehicleDetector::StartedUnderAVehicle() {
    Provisional = false;
    const bool underVehicle = State == TState::Vehicle;
    const TVehicle open = Open;
    const int lowest = underVehicle ? std::min(FirstLow.Value(), Low.Value()) : FirstLow.Value();
    State = TState::Road;
    Gap = false;
    Blip = false;
    ForgetLevel();
    Found = {};
    Found.StartRecord = FirstRecord;
    Found.StartMs = FirstMs;
    Found.StartMoment = FirstMoment;
    const bool lastInGap = !underVehicle || LastCloserRecord > open.EndRecord;
    Found.EndRecord = lastInGap ? LastCloserRecord : open.EndRecord;
    Found.EndMs = lastInGap ? LastCloserMs : open.EndMs;
    Found.EndMoment = lastInGap ? LastCloserMoment : open.EndMoment;
    if (Found.EndMoment - Found.StartMoment < Us(Config.MinBeginMs)) return false; // a stray first reading
    Found.LowestCm = lowest;
    Found.RoadCm = RoadCm();
    Found.BegunBefore = true;
    LastEvent = TEvent::Vehicle;
    return true;
}

void TVehicleDetector::BeginCandidate(int d, const int64_t* Times, int i) {
    State = TState::Candidate;
    Open = {};
    Open.StartRecord = Open.EndRecord = Fed + i;
    Open.StartMs = Open.EndMs = Times ? Times[i] : kNoTime;
    Open.StartMoment = Open.EndMoment = MomentOf(Times, i);
    Open.RoadCm = RoadCm();
    Open.BegunBefore = Fed + i == FirstReadingRecord;
    Low = {};
    Low.Take(d);
    Gap = false;
    Blip = false;
    ForgetLevel();
    LevelFresh = true;
    if (Us(Config.MinBeginMs) == 0) State = TState::Vehicle;
}

bool TVehicleDetector::ReadCandidate(int d, const int64_t* Times, int i) {
    if (d > BackAbove) { // back at the road too soon: a bird, a splash, a spike
        State = TState::Road;
        return false;
    }
    Low.Take(d);
    if (d >= EnterBelow) return false; // within the hysteresis: neither in nor out yet
    Open.EndRecord = Fed + i;
    Open.EndMs = Times ? Times[i] : kNoTime;
    Open.EndMoment = MomentOf(Times, i);
    if (Open.EndMoment - Open.StartMoment >= Us(Config.MinBeginMs)) State = TState::Vehicle;
    return false;
}

// A reading under the vehicle, or off the road in the gap after it: there it is a blip until the
// readings off the road last the minimum time, and only then does the vehicle go on.
bool TVehicleDetector::ReadVehicle(const TLaserNode* Nodes, int d, const int64_t* Times, int i) {
    if (d > BackAbove) return ReadGap(d, Times, i);
    const int64_t moment = MomentOf(Times, i);
    const bool look = Shadow && !Telling && IsLevelLook(Fed + i);
    if (Shadow && !Telling) HoldLevel(Nodes, d, Times, i, moment, look);
    if (Gap) {
        if (!Blip) {
            Blip = true;
            BlipMoment = moment;
            BlipLow = Low;
        }
        BlipLow.Take(d);
        if (moment - BlipMoment < Us(Config.MinBeginMs)) return false;
        Low = BlipLow;
        Gap = false;
        Blip = false;
    } else {
        Low.Take(d);
    }
    Open.EndRecord = Fed + i;
    Open.EndMs = Times ? Times[i] : kNoTime;
    Open.EndMoment = moment;
    if (!look || !LevelHeldLongEnough()) return false;
    return TakeLevelAsRoad();
}

// A reading back at the road after a vehicle: the vehicle ends when they last the minimum gap.
// While the first level may be a vehicle's, readings farther than it may tell the road instead.
bool TVehicleDetector::ReadGap(int d, const int64_t* Times, int i) {
    const int64_t moment = MomentOf(Times, i);
    Blip = false;
    ForgetLevel();
    if (!Gap) {
        Gap = true;
        GapMoment = moment;
    }
    if (Provisional && d > FartherAbove) return RoadJumped(d, Times, i);
    Farther = false;
    if (Provisional) { // closer than the road, should the first level prove to be a vehicle's
        LastCloserRecord = Fed + i;
        LastCloserMs = Times ? Times[i] : kNoTime;
        LastCloserMoment = moment;
    }
    if (moment - GapMoment < Us(Config.MinGapMs)) return false;
    // The level may move only by what the road drifts in the time it is seen again.
    LastTrackMoment = moment;
    EndVehicle();
    return true;
}

void TVehicleDetector::EndVehicle() {
    Found = Open;
    Found.LowestCm = Low.Value();
    State = TState::Road;
    Gap = false;
    Blip = false;
    Farther = false;
    Provisional = false;
    ForgetLevel();
    LastEvent = TEvent::Vehicle;
}

bool TVehicleDetector::Finish() {
    LastEvent = TEvent::None;
    if (NextWaiting()) return true;
    if (State == TState::Candidate) State = TState::Road;
    if (State != TState::Vehicle) return false;
    EndVehicle();
    return true;
}
