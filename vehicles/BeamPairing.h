#pragma once
// Speed, length and class from two beams a known distance apart along the lane. Each beam's
// detector finds the vehicles under it; a vehicle seen by both gets a speed (the spacing over the
// time between its starts at the two beams, checked against the time between its ends), a length
// (speed times the time under a beam, less the beam's footprint on the road), a class from the
// length, and a direction (reaching the second beam first is the wrong way). A vehicle whose
// starts and ends disagree (it stopped or changed speed between the beams), that is slower than
// can be measured, or that one beam missed keeps its place in the list with no speed and the
// class "unknown": a speed is never made up.

#include "vehicles/VehicleClasses.h"
#include "vehicles/VehicleDetector.h"

#include <deque>
#include <vector>

struct TBeamSettings {
    int FirstLaser = -1;     // the beam traffic reaches first; -1: no pairing
    int SecondLaser = 1;     // the beam it reaches second
    int SpacingCm = 100;     // between the two beams along the lane, at the road
    int FootprintCm = 10;    // a beam's spot on the road, along the lane
    int MinSpeedKmh = 5;     // slower is not measured (a vehicle standing between the beams)
    int MaxSpeedKmh = 250;   // faster is taken for two different vehicles
    int AgreePercent = 15;   // the times between starts and between ends agree within this...
    int AgreeMs = 3;         // ...or within this, whichever is larger
    int StandLimitS = 30;    // how long a vehicle may stand between the beams and still be one
    TClassTable Classes;

    bool On() const { return FirstLaser >= 0; }
    // How far apart two beams' vehicles may start and still be one vehicle, in µs: the spacing at
    // half the slowest speed measured, so a vehicle creeping slower still pairs (unmeasured).
    int64_t PairWindowUs() const;
};

// False with Error set when a setting is out of range.
bool CheckBeamSettings(const TBeamSettings& Settings, const char*& Error);

enum class TTravel { Unknown, Forward, WrongWay };
// "", "forward", "wrong_way".
const char* TravelName(TTravel Travel);

// Where one beam saw a vehicle: its first and last record (counted as the detectors count them,
// the same for both beams) and its height; First -1 when that beam did not see it.
struct TBeamSighting {
    int64_t First = -1, Last = -1;
    int HeightCm = 0;
    bool Seen() const { return First >= 0; }
};

struct TBeamMeasure {
    bool Asked = false;     // pairing was on for this vehicle
    bool BothBeams = false; // both beams saw it
    bool HasSpeed = false;  // speed and length measured
    double SpeedKmh = 0, LengthM = 0;
    TVehicleClass Class = TVehicleClass::Unknown;
    TTravel Travel = TTravel::Unknown;
    TBeamSighting Beam[2];  // as the first and the second beam saw it
};

// The measure of one vehicle as the first and the second beam saw it. PaceUs: the time from one
// record to the next, measured over a long stretch of the stream; 0 when not known, and the
// edges are then timed by the clock times over the vehicle's own span, or by the detectors' time.
TBeamMeasure MeasurePair(const TVehicle& First, const TVehicle& Second, const TBeamSettings& Settings,
                         double PaceUs = 0);
// The measure of a vehicle only one beam saw; Beam (0: the first, 1: the second) saw it as Seen.
TBeamMeasure MeasureOneBeam();
TBeamMeasure MeasureOneBeam(int Beam, const TVehicle& Seen);

struct TPairedVehicle {
    TVehicle Vehicle; // as the first beam saw it, or the second when the first missed it
    TBeamMeasure Measure;
};

// Pairs the vehicles the two beams' detectors found, as they come. A vehicle waits for its
// partner until the other beam has read past its pairing window and a later vehicle has been
// paired (in one lane vehicles keep their order, so the other beam missed it), or until the
// stand limit has passed. A vehicle that stood between the beams reaches the second long after
// the first: the two pair when nothing was paired between them (in the lane's direction only).
class TBeamPairing {
public:
    explicit TBeamPairing(const TBeamSettings& Settings) : Config(Settings) {}

    // A vehicle found by the first (Beam 0) or the second (Beam 1) beam.
    void Add(int Beam, const TVehicle& Vehicle);
    // Both detectors have read up to Moment and neither is in a vehicle: the vehicles whose window
    // has passed go out unpaired.
    void Expire(int64_t Moment);
    // The data ended: every vehicle waiting goes out.
    void Finish();

    // The time from one record to the next, measured by the caller over a long stretch: clock
    // times come in bursts as the port delivers them, the records at the steady pace of the line.
    // A vehicle is measured when it is taken by Next, at the pace set then.
    void SetPace(double Us) { PaceUs = Us; }

    // The next vehicle done, in the order they were done; false when none.
    bool Next(TPairedVehicle& Out);
    // Vehicles done and not yet taken.
    size_t DoneCount() const { return Done.size(); }
    const TBeamSettings& Settings() const { return Config; }

private:
    bool Pairs(const TVehicle& a, const TVehicle& b) const;
    bool Stood(const TVehicle& First, const TVehicle& Second) const;
    void Emit(const TVehicle& First, const TVehicle& Second);

    int64_t LastPairStart = INT64_MIN; // the latest start of a vehicle both beams saw

    TBeamSettings Config;
    double PaceUs = 0;
    // A vehicle done: both beams' sightings (paired), or one beam's.
    struct TDone {
        TVehicle Vehicle, Partner; // Partner: the second beam's, when paired
        int Beam = 0;
        bool Paired = false;
    };
    std::vector<TVehicle> Waiting[2];
    std::deque<TDone> Done;
};
