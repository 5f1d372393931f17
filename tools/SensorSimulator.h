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

class TSensorSimulator : public TStreamSource {
public:
    TSensorSimulator(unsigned Seed, int FrameBytes, bool VehicleLines);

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

    std::mt19937 Random;
    int FrameBytes;
    bool VehicleLines;
    int Road = 600;
    int VehicleLeft = 0, VehicleLength = 0, VehicleHeight = 0, GapLeft = 200, VehicleNumber = 0;
    std::string Pending;
};
