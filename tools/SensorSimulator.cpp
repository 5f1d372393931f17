/*
 * Makes a stream of distance frames whose clock is the number of bytes made so far, and answers
 * set-up commands. NextUnit starts a vehicle when one is due, reads the scene at the present line
 * time, adds noise and losses, and hands the frame to Append, which moves the time on. One laser
 * goes through StartVehicle and Reading, several through StartBeamVehicle and BeamReading; both
 * ways share Current, NextVehicleUs and the random generator. Rate and beams belong before the
 * first frame. Receive collects command lines for Answer, which changes the stream only through
 * Config.Min, the lower limit of the readings.
 */
#include "SensorSimulator.h"

#include "decode/LaserNode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// NewFrameBytes must be 2 or 3: NextUnit has a 3-byte buffer and indexes it with FrameBytes - 2.
TSensorSimulator::TSensorSimulator(unsigned Seed, int NewFrameBytes, bool NewVehicleLines)
    : Random(Seed), FrameBytes(NewFrameBytes), VehicleLines(NewVehicleLines) {}

// Number 7 gives "#CARTF0,7,0x1007,...". Length is in milliseconds when StartVehicle calls this
// and in centimetres when StartBeamVehicle does.
void AppendVehicleLine(std::vector<uint8_t>& Out, int Number, int Height, int Length) {
    char line[96];
    // The longest possible line is well below 96 characters, so n is the number of characters
    // really written.
    const int n = std::snprintf(line, sizeof line, "#CARTF0,%d,0x%04X,%d,%d\r\n", Number,
                                0x1000 + Number, Height, Length);
    Out.insert(Out.end(), line, line + n);
}

namespace {

constexpr int64_t kEdgeUs = 20'000;      // a vehicle's front and back rise and fall over this
constexpr int64_t kTailgateUs = 300'000; // gap behind a tailgated vehicle
constexpr int64_t kBirdUs = 5'000;
constexpr double kPi = 3.14159265358979;

} // namespace

void TSensorSimulator::SetLineRate(int NewBaud) {
    // NowUs divides by the rate, so it must not be 0.
    Baud = std::max(NewBaud, 1);
}

int64_t TSensorSimulator::NowUs() const {
    // Ten bits a byte: a 3-byte frame at 115200 baud takes about 260 µs. Working from the total
    // byte count keeps rounding from adding up, but it also means that a new rate rescales the
    // time already past.
    return Bytes * 10'000'000 / Baud;
}

// Stream bytes must be added here; bytes put into Out directly would take no line time.
void TSensorSimulator::Append(std::vector<uint8_t>& Out, const uint8_t* Data, int Count) {
    Out.insert(Out.end(), Data, Data + Count);
    Bytes += Count;
}

// The road drifts 40 cm either way over ten minutes in the hard cases: a sagging mount, snow.
int TSensorSimulator::RoadAt(int64_t Now) const {
    if (!HardCases) return 600;
    // One sine wave lasts 600e6 µs: the road reads 560 after 150 s and 640 after 450 s.
    return 600 - static_cast<int>(std::lround(40 * std::sin(2 * kPi * static_cast<double>(Now) / 600e6)));
}

void TSensorSimulator::StartVehicle(std::vector<uint8_t>& Out, int64_t Now) {
    // This must come before Current is cleared, as it compares the planned start with the end of
    // the vehicle before. Number 0 means there was none.
    const bool tailgating = Current.Number != 0 && NextVehicleUs == Current.EndUs + kTailgateUs;
    Current = {};
    Current.Number = ++VehicleNumber;
    Current.Tailgating = tailgating;
    Current.Height = 120 + static_cast<int>(Random() % 300);
    // The length is a time here, 150 to 900 ms, as a single beam knows no speed.
    const int64_t length = 150'000 + static_cast<int64_t>(Random() % 750'000);
    if (VehicleLines) {
        Current.LineUs = Now;
        std::vector<uint8_t> line;
        AppendVehicleLine(line, Current.Number, Current.Height, static_cast<int>(length / 1000));
        Append(Out, line.data(), static_cast<int>(line.size()));
    }
    // The time is read again because the vehicle line has just used some of it; the vehicle begins
    // after its line.
    Current.StartUs = NowUs();
    Current.EndUs = Current.StartUs + length;
    Current.Road = RoadAt(Current.StartUs);
    HoleStartUs = HoleEndUs = 0;
    if (HardCases && Random() % 4 == 0) { // a windscreen from a quarter of the way, 60..150 ms long
        Current.Windscreen = true;
        HoleStartUs = Current.StartUs + length / 4;
        // Limiting the hole to half the length ends it by three quarters of the way. The shortest
        // vehicle, 150 ms, gets at most 75 ms without echo.
        HoleEndUs = HoleStartUs + std::min<int64_t>(60'000 + Random() % 90'000, length / 2);
    }
    if (HardCases && Random() % 5 == 0)
        NextVehicleUs = Current.EndUs + kTailgateUs;
    else
        NextVehicleUs = Current.EndUs + 1'500'000 + static_cast<int64_t>(Random() % 6'500'000);
    InVehicle = true;
    // Truth receives a copy, so the fields must be complete by now.
    if (Truth) Truth->push_back(Current);
}

int TSensorSimulator::Reading(int64_t Now) {
    const int road = RoadAt(Now);
    if (InVehicle && Now > Current.EndUs) InVehicle = false;
    if (InVehicle) {
        if (Now >= HoleStartUs && Now < HoleEndUs) return 0;
        // The time to the nearer end, capped at kEdgeUs, drives a quarter sine wave. A vehicle 200
        // cm high over a road at 600 reads 459 when 10 ms have passed: 200 times sin 45° is 141.
        const int64_t edge = std::min({Now - Current.StartUs, Current.EndUs - Now, kEdgeUs});
        return road - static_cast<int>(Current.Height * std::sin(kPi / 2 * static_cast<double>(edge) / kEdgeUs));
    }
    // Birds fly through now and then, a second or more clear of any vehicle.
    if (HardCases && Now >= NextBirdUs && Now + 1'000'000 < NextVehicleUs && Now > Current.EndUs + 1'000'000) {
        BirdEndUs = Now + kBirdUs;
        ++Birds;
        NextBirdUs = Now + 20'000'000 + static_cast<int64_t>(Random() % 40'000'000);
    }
    if (Now < BirdEndUs) return 200;
    return road;
}

void TSensorSimulator::SetBeams(int NewLasers, int NewSpacingCm) {
    // A vehicle's beam times are held in arrays of three, which sets the upper limit.
    Lasers = std::clamp(NewLasers, 1, 3);
    SpacingCm = std::max(NewSpacingCm, 1);
}

// Where the beam of a laser lies along the vehicle's way, in metres from the first it meets.
double TSensorSimulator::BeamAtM(int Laser) const {
    // For a vehicle going the wrong way the order is mirrored: with three beams 100 cm apart,
    // laser 2 lies at 0 m and laser 0 at 2 m.
    const int order = Current.WrongWay ? Lasers - 1 - Laser : Laser;
    return order * SpacingCm / 100.0;
}

// How far the vehicle's front has come along its way at Now, in metres.
double TSensorSimulator::FrontM(int64_t Now) const {
    const double v = Current.SpeedKmh / 3.6 / 1e6; // m/µs
    int64_t moving = Now - WayStartUs;
    // The front moves freely up to StandAtM, then holds still for StandUs. If it gets there after
    // 0.1 s and stands for 3 s, it is still there at 2 s, and at 3.5 s it has come as far as 0.5 s
    // of driving takes it.
    if (StandAtM >= 0) {
        const int64_t reach = static_cast<int64_t>(StandAtM / v);
        if (moving > reach) moving = std::max(reach, moving - StandUs);
    }
    return static_cast<double>(moving) * v;
}

// When the front reaches a point of its way.
int64_t TSensorSimulator::BeamTimeUs(double AtM) const {
    const double v = Current.SpeedKmh / 3.6 / 1e6;
    // The inverse of FrontM: points beyond the stopping place are reached later by the whole
    // standing time. Rounding up keeps the time from falling before the front arrives.
    return WayStartUs + static_cast<int64_t>(std::ceil(AtM / v)) + (StandAtM >= 0 && AtM > StandAtM ? StandUs : 0);
}

namespace {

// Lengths as traffic has them: mostly cars, some motorcycles, vans, trucks, buses and long
// vehicles; with heights to match.
void PickVehicle(std::mt19937& Random, double& LengthM, int& HeightCm) {
    auto uniform = [&](double Low, double High) { return Low + (High - Low) * (Random() % 10001) / 10000.0; };
    // The limits below add up the shares: 12, 54, 12, 14 and 8 in a hundred. Another number or
    // order of draws changes the whole stream that follows for the same seed.
    const unsigned kind = Random() % 100;
    if (kind < 12) {
        LengthM = uniform(2.0, 2.4);
        HeightCm = 120 + static_cast<int>(Random() % 40);
    } else if (kind < 66) {
        LengthM = uniform(3.6, 5.2);
        HeightCm = 135 + static_cast<int>(Random() % 45);
    } else if (kind < 78) {
        LengthM = uniform(5.8, 7.2);
        HeightCm = 200 + static_cast<int>(Random() % 80);
    } else if (kind < 92) {
        LengthM = uniform(8.0, 12.5);
        HeightCm = 300 + static_cast<int>(Random() % 120);
    } else {
        LengthM = uniform(13.5, 18.0);
        HeightCm = 350 + static_cast<int>(Random() % 70);
    }
}

} // namespace

void TSensorSimulator::StartBeamVehicle(std::vector<uint8_t>& Out, int64_t Now) {
    Current = {};
    Current.Number = ++VehicleNumber;
    PickVehicle(Random, Current.LengthM, Current.Height);
    Current.SpeedKmh = 10 + (Random() % 1201) / 10.0;
    // A negative StandAtM means no stop; it must be reset, or the last vehicle's stop would carry
    // over.
    StandAtM = -1;
    StandUs = 0;
    if (HardCases && Random() % 15 == 0) Current.WrongWay = true;
    if (HardCases && !Current.WrongWay && Random() % 12 == 0) { // slows into a queue and stands
        Current.Standing = true;
        Current.SpeedKmh = 10 + (Random() % 201) / 10.0;
        // Half the spacing in metres: beams 100 cm apart make the front stop at 0.5 m, midway
        // between the first two.
        StandAtM = SpacingCm / 200.0;
        StandUs = 3'000'000 + static_cast<int64_t>(Random() % 5'000'000);
    }
    if (VehicleLines) {
        Current.LineUs = Now;
        std::vector<uint8_t> line;
        AppendVehicleLine(line, Current.Number, Current.Height, static_cast<int>(Current.LengthM * 100));
        Append(Out, line.data(), static_cast<int>(line.size()));
    }
    WayStartUs = NowUs();
    // The beam's spot has a width of its own, so a vehicle 4 m long covers it for 4.1 m of its
    // way.
    const double covered = Current.LengthM + kSimulatedFootprintCm / 100.0;
    LeavesUs = 0;
    for (int laser = 0; laser < Lasers; ++laser) {
        Current.BeamStartUs[laser] = BeamTimeUs(BeamAtM(laser));
        Current.BeamEndUs[laser] = BeamTimeUs(BeamAtM(laser) + covered);
        // The latest end over the beams; for a vehicle going the wrong way that is the end at
        // laser 0.
        LeavesUs = std::max(LeavesUs, Current.BeamEndUs[laser]);
    }
    Current.StartUs = Current.BeamStartUs[0];
    Current.EndUs = Current.BeamEndUs[0];
    Current.Road = RoadAt(WayStartUs);
    Current.Windscreen = HardCases && Random() % 4 == 0;
    if (HardCases && Random() % 5 == 0) {
        Current.Tailgating = true;
        NextVehicleUs = LeavesUs + kTailgateUs;
    } else {
        // Counting from LeavesUs keeps two vehicles from being under the beams at once, which
        // Current, holding one, relies on.
        NextVehicleUs = LeavesUs + 1'500'000 + static_cast<int64_t>(Random() % 6'500'000);
    }
    InVehicle = true;
    if (Truth) Truth->push_back(Current);
}

bool TSensorSimulator::UnderBeam(int Laser, int64_t Now) const {
    return Now >= Current.BeamStartUs[Laser] && Now <= Current.BeamEndUs[Laser];
}

int TSensorSimulator::BeamReading(int Laser, int64_t Now) {
    const int road = RoadAt(Now);
    // The vehicle stays current until it has left the last beam, even while this laser already
    // sees road.
    if (InVehicle && Now > LeavesUs) InVehicle = false;
    if (InVehicle && UnderBeam(Laser, Now)) {
        // A windscreen a quarter of the way back gives no echo over 0.6 m of the vehicle.
        const double back = FrontM(Now) - BeamAtM(Laser);
        // On a vehicle 4 m long the echo is missing from 1.0 to 1.6 m behind the front.
        if (Current.Windscreen && back >= Current.LengthM / 4 && back < Current.LengthM / 4 + 0.6) return 0;
        return road - Current.Height;
    }
    // Birds are drawn and seen at laser 0 alone; the others go on reading the road.
    if (Laser != 0) return road;
    if (HardCases && !InVehicle && Now >= NextBirdUs && Now + 1'000'000 < NextVehicleUs && Now > LeavesUs + 1'000'000) {
        BirdEndUs = Now + kBirdUs;
        ++Birds;
        NextBirdUs = Now + 20'000'000 + static_cast<int64_t>(Random() % 40'000'000);
    }
    return Now < BirdEndUs ? 200 : road;
}

bool TSensorSimulator::NextUnit(std::vector<uint8_t>& Out) {
    if (Lasers > 1) {
        if (!InVehicle && NowUs() >= NextVehicleUs) StartBeamVehicle(Out, NowUs());
        // Frames counts frames and not vehicle lines, so a line in between does not upset the
        // lasers' turns.
        const int laser = static_cast<int>(Frames++ % Lasers);
        int distance = BeamReading(laser, NowUs());
        // Noise of -2 to 2 cm. The cast comes before the subtraction, as the generator's numbers
        // are unsigned and would wrap below 0. A reading of 0 means no echo and stays as it is.
        if (distance != 0) distance += static_cast<int>(Random() % 5) - 2;
        if (Random() % 300 == 0) distance = 0; // no echo
        uint8_t frame[3];
        EncodeFrame3(frame, std::max(distance, distance == 0 ? 0 : Config.Min), laser);
        if (Random() % 1000 == 0) frame[1] ^= 0x01; // damaged on the line
        Append(Out, frame, 3);
        return true;
    }
    if (!InVehicle && NowUs() >= NextVehicleUs) StartVehicle(Out, NowUs());
    int distance = Reading(NowUs());
    if (distance != 0) distance += static_cast<int>(Random() % 5) - 2;
    if (Random() % 300 == 0) distance = 0; // no echo
    if (distance < Config.Min && distance != 0) distance = Config.Min;

    uint8_t frame[3];
    if (FrameBytes == 2) {
        // The cap comes after the lift to Config.Min, which #D12 can set above 4095.
        EncodeFrame2(frame, std::min(distance, 4095));
    } else {
        EncodeFrame3(frame, distance, 0);
    }
    if (Random() % 1000 == 0) frame[FrameBytes - 2] ^= 0x01; // damaged on the line
    Append(Out, frame, FrameBytes);
    return true;
}

bool TSensorSimulator::Receive(const uint8_t* Data, size_t Count, std::string& Replies) {
    bool command = false;
    for (size_t i = 0; i < Count; ++i) {
        const char c = static_cast<char>(Data[i]);
        // Either character ends a line; after CR LF the LF finds Pending empty and brings no
        // second answer. A line without its end waits in Pending for the next call.
        if (c == '\r' || c == '\n') {
            if (!Pending.empty()) {
                Answer(Pending, Replies);
                command = true;
            }
            Pending.clear();
        } else if (Pending.size() < 200) {
            Pending += c;
        }
    }
    return command;
}

void TSensorSimulator::Answer(const std::string& Line, std::string& Replies) {
    int a = 0, b = 0;
    auto reply = [&](const char* Format, auto... Values) {
        char text[96];
        std::snprintf(text, sizeof text, Format, Values...);
        Replies += text;
        Replies += "\r\n";
    };
    if (Line == "#RS") {
        reply("#RSBA,%d", Config.Baud);
        reply("#RSAV,%d", Config.Average);
        reply("#RSOT,%d", Config.OutputType);
        reply("#RSDT,%d", Config.PulseTime);
        reply("#RSRG,%d", Config.Range);
        reply("#RSDIS,%d,%d", Config.Min, Config.Max);
        reply("#RSDO1,%d,%d", Config.TriggerStart, Config.TriggerEnd);
        reply("#RSDO2,%d,%d", Config.Do1, Config.Do2);
    } else if (Line == "#ST") {
        reply("#ST QMX-SIM ready, %d baud, %lld bytes sent", Config.Baud, static_cast<long long>(BytesSent));
    } else if (Line == "#SU") {
        Saved = Config;
        reply("#SU OK");
    } else if (std::sscanf(Line.c_str(), "#BR %d", &a) == 1) {
        // This changes what #RS and #ST report; line time goes on at the rate given to
        // SetLineRate.
        Config.Baud = a;
        reply("#BR OK");
    } else if (std::sscanf(Line.c_str(), "#PO %d", &a) == 1) {
        Config.Average = a;
        reply("#PO OK");
    } else if (std::sscanf(Line.c_str(), "#DT %d", &a) == 1) {
        Config.PulseTime = a;
        reply("#DT OK");
    } else if (std::sscanf(Line.c_str(), "#D12 %d,%d", &a, &b) == 2) {
        Config.Min = a;
        Config.Max = b;
        reply("#D12 OK");
    } else if (std::sscanf(Line.c_str(), "#D34 %d,%d", &a, &b) == 2) {
        Config.TriggerStart = a;
        Config.TriggerEnd = b;
        reply("#D34 OK");
    } else if (std::sscanf(Line.c_str(), "#D56 %d,%d", &a, &b) == 2 && a >= 0 && a <= 3 && b >= 0 && b <= 3) {
        Config.Do1 = a;
        Config.Do2 = b;
        reply("#D56 OK");
    } else {
        reply("#ERR unknown command");
    }
}
