#pragma once
// Vehicles found in the distance readings of one laser over a road lane. The road is the level the
// readings keep when nothing passes; a vehicle is a stretch of readings closer than the road by
// more than a threshold. No-echo readings (distance 0) are neither road nor vehicle.
//
// The road level is learnt: a running level that follows a slowly drifting road at a bounded rate
// and ignores the short-lived outliers a median would. The first level is the first reading's
// until readings farther than it hold for a while (the data began under a vehicle, which is then
// reported from the first reading on, however long it stood) or a vehicle has passed and the
// readings came back to it. Later, readings farther than the road for a while move it there, and
// a level closer than the road held for the road-change time becomes the road: both are told as
// road changes, and the vehicles on the new level since it began are found one by one. A level
// set by hand is kept as it is.
//
// A vehicle's lowest reading is the lowest level held by several neighbouring readings, so a
// single stray short echo (rain, spray) does not make it taller; readings off the road for less
// than the minimum time neither begin a vehicle nor, in the gap after one, prolong it.
//
// Records are fed in blocks; feeding stops after each record that completes a vehicle, changes
// the road or is a vehicle record of the sensor, so the caller reads it before it is replaced.
// Nothing is allocated while feeding.

#include "decode/LaserNode.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

// A laser setting that takes every reading, whatever its LaserNo.
inline constexpr int kAnyLaser = -1;

// Whether a record's LaserNo is that of laser Laser (every one for kAnyLaser).
inline bool OfLaser(const TLaserNode& Record, int Laser) {
    return Laser < 0 || Record.LaserNo == Laser;
}

struct TVehicleSettings {
    int ThresholdCm = 30;      // a vehicle is closer than the road by more than this
    int HysteresisCm = 10;     // ...and ends only when readings are back within ThresholdCm - this
    int MinBeginMs = 30;       // readings beyond the threshold for this long begin a vehicle
    int MinGapMs = 100;        // readings back at the road for this long end it
    int RoadCm = 0;            // the road level set by hand; 0: learnt from the readings
    int DriftCmPerS = 10;      // how fast the learnt level may follow a drifting road
    // The laser whose readings are looked at; kAnyLaser: every reading. Every reading is the
    // default because a 2-byte frame has no laser number (its LaserNo field holds distance bits),
    // so picking one number would hide a 2-byte unit's readings at most distances.
    int Laser = kAnyLaser;
    int RecordsPerSecond = 3840; // the pace taken for records without clock times (115200 baud); also
                                 // bounds how many road readings may go unread between two looks
    int MatchWindowMs = 1000;  // a sensor's vehicle record this close to a vehicle found is the same vehicle
    int RoadChangeS = 300;     // a level closer than the road held this long becomes the road (0: never)
};

// False with Error set when a setting is out of range.
bool CheckVehicleSettings(const TVehicleSettings& Settings, const char*& Error);

struct TVehicle {
    int64_t StartRecord = 0, EndRecord = 0; // first and last record of the vehicle, counted from the first fed
    int64_t StartMs = 0, EndMs = 0;         // their clock times (UTC ms), or kNoTime
    int64_t StartMoment = 0, EndMoment = 0; // the detector's own time in µs (clock time or record pace)
    int LowestCm = 0;                       // the lowest level held by several neighbouring readings
    int RoadCm = 0;                         // the road level it was measured against
    bool BegunBefore = false;               // it was under the sensor when the data began
    int HeightCm() const { return RoadCm - LowestCm; }
    // From the clock times when both are known, else from the detector's time.
    int64_t DurationMs() const;
};

// A vehicle record the sensor sent ("#CART..."), with its code and fields as parsed.
struct TDeviceVehicle {
    int Code = 0;   // 0xE0..0xFF
    int Number = 0; // the Distance field
    int Param2 = 0, Param3 = 0, Param4 = 0;
    int64_t Record = 0;
    int64_t TimeMs = 0;  // clock time, or kNoTime
    int64_t Moment = 0;  // the detector's own time in µs
};

// The road level moved: from FromCm to ToCm, since the record Record (its clock time TimeMs or
// kNoTime, and the detector's own time Moment in µs).
struct TRoadChange {
    int FromCm = 0, ToCm = 0;
    int64_t Record = 0;
    int64_t TimeMs = 0;
    int64_t Moment = 0;
};

// The lowest level held by kSupport neighbouring readings of a vehicle (the highest of its
// readings while it has fewer): the lowest over every run of kSupport readings of their highest.
struct TSupportedLow {
    static constexpr int kSupport = 4;
    int Low = 1 << 30;
    int Highest = -1;
    int Seen = 0;
    int Recent[kSupport - 1] = {-1, -1, -1};

    void Take(int Distance) {
        const int held = std::max(std::max(Distance, Recent[0]), std::max(Recent[1], Recent[2]));
        Recent[2] = Recent[1];
        Recent[1] = Recent[0];
        Recent[0] = Distance;
        if (++Seen >= kSupport) Low = std::min(Low, held);
        else Highest = std::max(Highest, Distance);
    }
    int Value() const { return Seen >= kSupport ? Low : Highest; }
};

class TVehicleDetector {
public:
    explicit TVehicleDetector(const TVehicleSettings& Settings = {});
    ~TVehicleDetector();
    TVehicleDetector(const TVehicleDetector&) = delete;
    TVehicleDetector& operator=(const TVehicleDetector&) = delete;

    enum class TEvent { None, Vehicle, DeviceRecord, RoadChange };
    // What the caller knows of the records fed: the decoder's count of the vehicle records it
    // made tells a block that holds none, and over the road such a block is skimmed without
    // reading each record's kind. A vehicle record in a block said to hold none may be missed.
    enum class TBlockKinds { MayHoldVehicleRecords, NoVehicleRecords };

    // Feeds up to Count records with their clock times (Times null, or kNoTime entries: unknown).
    // Returns how many were taken; after a record that makes an event it stops, and Event() tells
    // which (Vehicle(), DeviceRecord() or RoadChange() then holds it). A road change closer is
    // followed by the vehicles found on the new level since it began, one a call (taking none of
    // the records).
    int Feed(const TLaserNode* Nodes, int Count, const int64_t* Times,
             TBlockKinds Kinds = TBlockKinds::MayHoldVehicleRecords);
    // The data ended: a vehicle still under the sensor ends at its last reading. True when that
    // made a vehicle (in Vehicle()); call again until false, as vehicles may still be waiting.
    bool Finish();

    TEvent Event() const { return LastEvent; }
    const TVehicle& Vehicle() const { return Found; }
    const TDeviceVehicle& DeviceRecord() const { return Device; }
    const TRoadChange& RoadChange() const { return Change; }

    bool InVehicle() const { return State == TState::Vehicle; }
    // The road level now, or 0 before the first reading.
    int RoadCm() const;
    int64_t RecordsFed() const { return Fed; }
    const TVehicleSettings& Settings() const { return Config; }

private:
    enum class TState { Road, Candidate, Vehicle };
    static constexpr int kTrackEvery = 32; // samples of the road averaged before the level moves
    // A vehicle this long may be a road come closer: the vehicles on its level are looked for.
    static constexpr int64_t kLevelDetectionAfterUs = 2'000'000;

    int64_t MomentOf(const int64_t* Times, int i);
    int Skim(const TLaserNode* Nodes, int i, int Count, const int64_t* Times, bool ReadKinds, int& SlowUntil);
    int SkipVehicle(const TLaserNode* Nodes, int i, int Count, const int64_t* Times);
    int SkipEightsUnder(const TLaserNode* Nodes, int i, int Count, int High, int& Last);
    int SkipEightsOfCandidate(const TLaserNode* Nodes, int i, int Count, const int64_t* Times, int64_t Begins,
                              int64_t BeginsRecord, int& Last);
    int SkipEightsInGap(const TLaserNode* Nodes, int i, int Count, const int64_t* Times, int64_t Ends,
                        int64_t EndsRecord, int& Last) const;
    // Whether the reading of record Record is the level's sample of its stretch of the stream
    // (and the next sample is then looked for in the next stretch).
    bool IsSample(int64_t Record);
    // Over the road, where the records go one by one: eight records at a time while all their
    // readings are the road, the level taking its samples among them.
    int SkipRoadEights(const TLaserNode* Nodes, int i, int Count, const int64_t* Times);
    void SampleRoad(int Distance, const int64_t* Times, int i);
    // Where, among the records from Nodes on, the readings of the laser lie in a way eight records
    // at a time can take: in every record (Step 1), or in every other one from the first or the
    // second (Step 2, Phase 0 or 1: two lasers in turn). False when the first two records show
    // neither.
    bool ReadingsPattern(const TLaserNode* Nodes, int& Step, int& Phase) const;
    // A reading of another laser: every path passes over it.
    bool OtherLasers(const TLaserNode& Node) const { return Node.Kind < 128 && !OfLaser(Node, Config.Laser); }
    int SkipGap(const TLaserNode* Nodes, int i, int Count, const int64_t* Times);
    int SkipCandidate(const TLaserNode* Nodes, int i, int Count, const int64_t* Times);
    // True when record i comes before the moment Limit: by its clock time, or without times by the
    // record pace (LimitRecord, from FirstPacedRecordAt).
    bool Before(const int64_t* Times, int i, int64_t Limit, int64_t LimitRecord) const;
    void KnowLastTimeBefore(const TLaserNode* Nodes, const int64_t* Times, int First, int Last);
    int64_t FirstPacedRecordAt(int64_t Moment) const;
    void SetRoad(double Level);
    void TrackRoad(int Distance, int64_t Moment);
    bool ReadRoad(int Distance, const int64_t* Times, int i, bool Sample);
    bool ReadCandidate(int Distance, const int64_t* Times, int i);
    bool ReadVehicle(const TLaserNode* Nodes, int Distance, const int64_t* Times, int i);
    bool ReadGap(int Distance, const int64_t* Times, int i);
    void BeginCandidate(int Distance, const int64_t* Times, int i);
    bool RoadJumped(int Distance, const int64_t* Times, int i);
    bool StartedUnderAVehicle();
    void EndVehicle();

    // The level a long vehicle holds, a candidate for a road come closer, and the vehicles on it.
    void ForgetLevel();
    // Under a vehicle the level is looked at (the vehicles on it begin to be looked for, it may
    // become the road) on the first reading from each stretch of LevelLookEvery records of the
    // stream: true when the reading of record Record is that one.
    bool IsLevelLook(int64_t Record);
    void HoldLevel(const TLaserNode* Nodes, int Distance, const int64_t* Times, int i, int64_t Moment, bool Look);
    void FeedLevel(const TLaserNode* Nodes, int First, int Count, const int64_t* Times);
    bool LevelHeldLongEnough() const;
    void StartShadow(int64_t Record);
    bool TakeLevelAsRoad();
    bool NextWaiting();
    void Restart(int RoadLevel, int64_t Record, int64_t KnownAt, int64_t KnownRecordAt);

    TVehicleSettings Config;
    double PaceUs;
    int Stride; // over the road, one reading in this many is looked at
    // A record's first four bytes, masked, equal Reading when it is a reading of the laser looked at.
    uint32_t ReadingMask, Reading;
    uint32_t KindBits; // of a record's first four bytes, those of its kind that no reading has

    int64_t Fed = 0; // records fed before the current block
    int64_t KnownMoment = 0, KnownRecord = -1; // the last moment worked out, for the pace
    bool SeenReading = false;
    int64_t FirstReadingRecord = -1;

    // Road level and the integer bounds derived from it.
    bool HaveRoad = false;
    double Road = 0;
    int EnterBelow = 0; // a reading below this is beyond the threshold
    int BackAbove = 0;  // a reading above this is back at the road
    int FartherAbove = 0; // a reading above this is farther than the road by more than the threshold
    int MirrorAbove = 0;  // as far above the level as BackAbove is below it
    int64_t RoadSum = 0;
    int RoadReadings = 0;
    int64_t NextSampleFrom = 0; // the record from which the next reading over the road is a sample
    int64_t LastTrackMoment = 0;

    // While the first level may still be a vehicle standing under the sensor.
    bool Provisional = false;
    int64_t FirstRecord = 0, FirstMs = 0, FirstMoment = 0;
    int64_t LastCloserRecord = 0, LastCloserMs = 0, LastCloserMoment = 0;
    TSupportedLow FirstLow;
    bool Farther = false;
    int64_t FartherRecord = 0, FartherMs = 0, FartherMoment = 0;

    TState State = TState::Road;
    TVehicle Open;       // the vehicle being measured (from its candidate on)
    TSupportedLow Low;   // its lowest
    bool Gap = false;
    int64_t GapMoment = 0;
    // Readings off the road in the gap, not yet as long as the minimum time.
    bool Blip = false;
    int64_t BlipMoment = 0;
    TSupportedLow BlipLow;

    // The level held under a long vehicle (Level 0: none yet).
    int Level = 0, LevelAbove = 0;
    bool LevelFresh = false; // no level held yet under this vehicle
    int64_t LevelRecord = 0, LevelMs = 0, LevelMoment = 0;
    TVehicle BeforeLevel; // what came before the level, when it moved
    std::unique_ptr<TVehicleDetector> Shadow; // detection on the level
    bool ShadowOn = false;
    std::vector<TVehicle> Waiting;             // vehicles found on it, then waiting to be told
    size_t WaitingNext = 0;
    bool Telling = false;                      // the level became the road: its vehicles are told
    int64_t RoadChangeUs = 0;
    int LevelLookEvery = 1;
    int64_t NextLevelLook = 0;

    TEvent LastEvent = TEvent::None;
    TVehicle Found;
    TDeviceVehicle Device;
    TRoadChange Change;
};
