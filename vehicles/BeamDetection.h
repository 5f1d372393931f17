#pragma once
// Vehicle detection on one laser, or on two beams paired for speed, length and class: the
// detectors read the records in step, and what they find goes to a sink as it is done (the
// vehicles, with their beam measures when paired; the sensor's own vehicle records and the road
// changes, from the first beam only, so each is told once). Keeps no list of its own: a capture
// that runs for days holds only the vehicles waiting for their partner beam, and in the first
// seconds of clock times (of a stream, or after a break) the paired ones waiting for the record
// pace, so that no vehicle is measured by the bursts in which a port delivered it.

#include "vehicles/BeamPairing.h"
#include "vehicles/VehicleDetector.h"

#include <memory>
#include <vector>

class TDetectionSink {
public:
    virtual void FoundVehicle(const TVehicle& Vehicle, const TBeamMeasure& Measure) = 0;
    virtual void FoundDeviceRecord(const TDeviceVehicle& Record) = 0;
    virtual void FoundRoadChange(const TRoadChange& Change) = 0;

protected:
    ~TDetectionSink() = default;
};

class TBeamDetection {
public:
    TBeamDetection(const TVehicleSettings& Settings, const TBeamSettings& Beams, TDetectionSink& Sink);
    ~TBeamDetection();

    // Records with their clock times (Times null: unknown). True when anything reached the sink.
    bool Feed(const TLaserNode* Nodes, int Count, const int64_t* Times,
              TVehicleDetector::TBlockKinds Kinds = TVehicleDetector::TBlockKinds::MayHoldVehicleRecords);
    // The records ended (a vehicle still under a beam ends; those waiting for a partner go out).
    bool Finish();

    const TVehicleDetector& FirstBeam() const { return Detector; }
    const TVehicleSettings& Settings() const { return Detector.Settings(); }
    const TBeamSettings& BeamSettings() const { return Beams; }
    // The laser of the vehicles told: the first beam's.
    int Laser() const { return Detector.Settings().Laser; }

private:
    // The beams are read in steps of this many records counted from the first, whatever the
    // blocks: the vehicles each beam found in a step go to the pairing at its end, the first
    // beam's before the second's, and the clock and the pairing's windows move on there.
    static constexpr int kStepRecords = 256;
    bool FeedBeam(TVehicleDetector& Beam, int BeamNo, const TLaserNode* Nodes, int Count, const int64_t* Times,
                  TVehicleDetector::TBlockKinds Kinds);
    bool TakeEvent(TVehicleDetector& Beam, int BeamNo);
    bool EndStep();
    void PairFound();
    void FollowClock();
    bool TakePaired();

    TBeamSettings Beams;
    TDetectionSink& Sink;
    TVehicleDetector Detector;
    std::unique_ptr<TVehicleDetector> Second; // the second beam's, when paired
    std::unique_ptr<TBeamPairing> Pairing;
    // The moment of the last record fed, as the detectors reckon it, for the pairing's windows.
    int64_t ClockMoment = 0, ClockRecord = 0, Records = 0;
    int64_t LastTime = 0;        // the clock time of the last record fed (kNoTime: none)
    std::vector<TVehicle> Found[2]; // each beam's vehicles of the current step
    double PaceUs;
    // The record pace from the clock times, over 30 to 60 s (5 s and more at the start): two marks
    // that leapfrog, so a pause in the stream upsets it for a minute at most.
    struct TMark {
        int64_t Record = -1, Ms = 0;
    };
    TMark Older, Newer, Latest;
    // A line fitted by least squares to the (record, clock time) points since a mark: the
    // lateness of the times (a port's bursts, a late display tick) averages out over the many
    // points, where the two ends alone would carry all of theirs.
    struct TPaceFit {
        int64_t Points = 0, OriginRecord = 0, OriginMs = 0;
        double MeanRecord = 0, MeanMs = 0, Sxx = 0, Sxy = 0;
        void Add(int64_t Record, int64_t Ms);
        double PaceUs() const; // 0 before two records apart
    };
    TPaceFit OlderFit, NewerFit;
    // Clock times come in bursts as a port delivers them, so a vehicle timed by its own span is
    // off by several percent: paired vehicles wait (a few at most) until the pace is measured.
    static constexpr size_t kMostHeld = 32;
    bool PaceKnown = false;
    void MeasurePace(int64_t Record, int64_t Ms);
    bool AwaitsPace() const;
    void PaceOverWhatWasSeen();
    void ForgetPace();
};
