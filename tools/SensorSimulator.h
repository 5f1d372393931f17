#pragma once
// A simulated sensor: a plausible stream of distance frames (road surface, vehicles passing,
// readings without echo, a damaged frame now and then, "#CART" vehicle lines on request) and the
// answers to the "#" command language of the set-up page.

#include "StreamSource.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct TSensorConfig {
    int Baud = 115200;
    int Average = 8;
    int OutputType = 3;
    int PulseTime = 150;
    int Range = 40;
    int Min = 25, Max = 3000;
    int TriggerStart = 80, TriggerEnd = 400;
    int Do1 = 2, Do2 = 1;
};

// The "#CART" line a profiling sensor sends as a vehicle begins.
void AppendVehicleLine(std::vector<uint8_t>& Out, int Number, int Height, int Length);

// A vehicle the simulator made: the truth a detector is measured against. Times are in µs of
// line time from the first byte the simulator sent (a byte is 10 bits at the line rate).
struct TSimulatedVehicle {
    int Number = 0;
    // With several beams: the time under each laser's beam (µs of line time), and what a pair
    // of beams measures. StartUs and EndUs are then those of laser 0.
    int64_t BeamStartUs[3] = {}, BeamEndUs[3] = {};
    double SpeedKmh = 0, LengthM = 0;
    bool WrongWay = false;   // it reaches the last laser's beam first
    bool Standing = false;   // it stands for seconds with its front between the first two beams
    int64_t StartUs = 0, EndUs = 0; // its first and last reading
    int64_t LineUs = 0;             // its "#CART" line, when lines are sent
    int Road = 0, Height = 0;
    bool Windscreen = false;        // with a stretch of readings without echo
    bool Tailgating = false;        // 0.3 s behind the one before
};

// A beam's spot on the road along the lane, as the simulated multi-beam unit has it.
constexpr int kSimulatedFootprintCm = 10;

class TSensorSimulator : public TStreamSource {
public:
    TSensorSimulator(unsigned Seed, int FrameBytes, bool VehicleLines);

    // A unit of 1 to 3 lasers, their beams SpacingCm apart along the lane (laser 0 first for
    // traffic in the lane's direction): 3-byte frames of each laser in turn, each beam seeing the
    // same vehicles shifted by the spacing over their speed. Vehicles then have a speed (10 to
    // 130 km/h) and a length (2 to 18 m); the hard cases add vehicles going the wrong way and
    // vehicles standing between the beams.
    void SetBeams(int Lasers, int SpacingCm);
    // Traffic runs in line time: the rate sets how long each frame lasts (default 115200 baud).
    void SetLineRate(int Baud);
    // Adds the cases that trip a detector: tailgating vehicles 0.3 s apart, vehicles with a
    // windscreen that gives no echo, a road that drifts slowly, and birds (a short dip).
    void SetHardCases(bool On) { HardCases = On; }
    // Every vehicle made from now on is appended to Truth (none when null).
    void KeepTruth(std::vector<TSimulatedVehicle>* NewTruth) { Truth = NewTruth; }
    int BirdsMade() const { return Birds; }
    // Line time of the next byte, in µs.
    int64_t NowUs() const;

    // Appends the next sample (and a vehicle line where a vehicle begins) to Out.
    bool NextUnit(std::vector<uint8_t>& Out) override;
    // Feeds bytes the host wrote; the answers to complete command lines are appended to Replies.
    // Returns true when a command line was seen.
    bool Receive(const uint8_t* Data, size_t Count, std::string& Replies);

    TSensorConfig Config;
    TSensorConfig Saved;   // what "#SU" stored
    int64_t BytesSent = 0; // told by "#ST"

private:
    void Answer(const std::string& Line, std::string& Replies);

    void StartVehicle(std::vector<uint8_t>& Out, int64_t Now);
    void StartBeamVehicle(std::vector<uint8_t>& Out, int64_t Now);
    int64_t BeamTimeUs(double FrontM) const;
    bool UnderBeam(int Laser, int64_t Now) const;
    int BeamReading(int Laser, int64_t Now);
    int RoadAt(int64_t Now) const;
    int Reading(int64_t Now);
    void Append(std::vector<uint8_t>& Out, const uint8_t* Bytes, int Count);

    std::mt19937 Random;
    int FrameBytes;
    bool VehicleLines;
    bool HardCases = false;
    int Baud = 115200;
    int64_t Bytes = 0; // made so far: the line time
    std::vector<TSimulatedVehicle>* Truth = nullptr;
    int Lasers = 1, SpacingCm = 100;
    int64_t Frames = 0;
    // The vehicle under the beams: when its front was at the first beam on its way, and where
    // (metres of its way) and how long it stands.
    int64_t WayStartUs = 0, StandUs = 0, LeavesUs = 0;
    double StandAtM = -1;
    double FrontM(int64_t Now) const;
    double BeamAtM(int Laser) const;

    int64_t NextVehicleUs = 500'000;
    bool InVehicle = false;
    TSimulatedVehicle Current;
    int64_t HoleStartUs = 0, HoleEndUs = 0; // a windscreen without echo
    int64_t NextBirdUs = 10'000'000, BirdEndUs = 0;
    int Birds = 0;
    int VehicleNumber = 0;
    std::string Pending;
};
