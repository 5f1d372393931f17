#include "SensorSimulator.h"

#include "decode/LaserNode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

TSensorSimulator::TSensorSimulator(unsigned Seed, int NewFrameBytes, bool NewVehicleLines)
    : Random(Seed), FrameBytes(NewFrameBytes), VehicleLines(NewVehicleLines) {}

void AppendVehicleLine(std::vector<uint8_t>& Out, int Number, int Height, int Length) {
    char line[96];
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
    Baud = std::max(NewBaud, 1);
}

int64_t TSensorSimulator::NowUs() const {
    return Bytes * 10'000'000 / Baud;
}

void TSensorSimulator::Append(std::vector<uint8_t>& Out, const uint8_t* Data, int Count) {
    Out.insert(Out.end(), Data, Data + Count);
    Bytes += Count;
}

// The road drifts 40 cm either way over ten minutes in the hard cases: a sagging mount, snow.
int TSensorSimulator::RoadAt(int64_t Now) const {
    if (!HardCases) return 600;
    return 600 - static_cast<int>(std::lround(40 * std::sin(2 * kPi * static_cast<double>(Now) / 600e6)));
}

void TSensorSimulator::StartVehicle(std::vector<uint8_t>& Out, int64_t Now) {
    const bool tailgating = Current.Number != 0 && NextVehicleUs == Current.EndUs + kTailgateUs;
    Current = {};
    Current.Number = ++VehicleNumber;
    Current.Tailgating = tailgating;
    Current.Height = 120 + static_cast<int>(Random() % 300);
    const int64_t length = 150'000 + static_cast<int64_t>(Random() % 750'000);
    if (VehicleLines) {
        Current.LineUs = Now;
        std::vector<uint8_t> line;
        AppendVehicleLine(line, Current.Number, Current.Height, static_cast<int>(length / 1000));
        Append(Out, line.data(), static_cast<int>(line.size()));
    }
    Current.StartUs = NowUs();
    Current.EndUs = Current.StartUs + length;
    Current.Road = RoadAt(Current.StartUs);
    HoleStartUs = HoleEndUs = 0;
    if (HardCases && Random() % 4 == 0) { // a windscreen from a quarter of the way, 60..150 ms long
        Current.Windscreen = true;
        HoleStartUs = Current.StartUs + length / 4;
        HoleEndUs = HoleStartUs + std::min<int64_t>(60'000 + Random() % 90'000, length / 2);
    }
    if (HardCases && Random() % 5 == 0)
        NextVehicleUs = Current.EndUs + kTailgateUs;
    else
        NextVehicleUs = Current.EndUs + 1'500'000 + static_cast<int64_t>(Random() % 6'500'000);
    InVehicle = true;
    if (Truth) Truth->push_back(Current);
}

int TSensorSimulator::Reading(int64_t Now) {
    const int road = RoadAt(Now);
    if (InVehicle && Now > Current.EndUs) InVehicle = false;
    if (InVehicle) {
        if (Now >= HoleStartUs && Now < HoleEndUs) return 0;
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

bool TSensorSimulator::NextUnit(std::vector<uint8_t>& Out) {
    if (!InVehicle && NowUs() >= NextVehicleUs) StartVehicle(Out, NowUs());
    int distance = Reading(NowUs());
    if (distance != 0) distance += static_cast<int>(Random() % 5) - 2;
    if (Random() % 300 == 0) distance = 0; // no echo
    if (distance < Config.Min && distance != 0) distance = Config.Min;

    uint8_t frame[3];
    if (FrameBytes == 2) {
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
