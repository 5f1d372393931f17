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

bool TSensorSimulator::NextUnit(std::vector<uint8_t>& Out) {
    if (VehicleLeft == 0 && --GapLeft <= 0) { // a vehicle drives in
        VehicleLength = 300 + static_cast<int>(Random() % 900);
        VehicleHeight = 120 + static_cast<int>(Random() % 300);
        VehicleLeft = VehicleLength;
        GapLeft = 2000 + static_cast<int>(Random() % 6000);
        ++VehicleNumber;
        if (VehicleLines) AppendVehicleLine(Out, VehicleNumber, VehicleHeight, VehicleLength);
    }
    int distance = Road;
    if (VehicleLeft > 0) {
        const int done = VehicleLength - VehicleLeft;
        const int edge = std::min({done, VehicleLeft, 20});
        distance = Road - static_cast<int>(VehicleHeight * std::sin(1.5707963 * edge / 20.0));
        --VehicleLeft;
    }
    distance += static_cast<int>(Random() % 5) - 2;
    if (Random() % 300 == 0) distance = 0; // no echo
    if (distance < Config.Min && distance != 0) distance = Config.Min;

    uint8_t frame[3];
    if (FrameBytes == 2) {
        EncodeFrame2(frame, std::min(distance, 4095));
    } else {
        EncodeFrame3(frame, distance, 0);
    }
    if (Random() % 1000 == 0) frame[FrameBytes - 2] ^= 0x01; // damaged on the line
    Out.insert(Out.end(), frame, frame + FrameBytes);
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
