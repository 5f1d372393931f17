#pragma once
// Traffic on one lane as a laser over it sees it, made from vehicle profiles rather than from the
// sensor simulator, with its own ground truth: cars, vans and trucks with trailers (bumpers,
// bonnets, windscreens and rear windows without echo, roof loads, a coupling gap), at 10 to
// 130 km/h, dense or stop-and-go, vehicles standing still, rain (no-echo readings and stray short
// echoes), birds, and a road that steps closer or farther for good.

#include "decode/LaserNode.h"

#include <cstdint>
#include <random>
#include <vector>

struct TTrueVehicle {
    int64_t FirstRecord = 0, LastRecord = 0; // its first and last reading
    int HeightCm = 0;                          // its highest part above the road under it
    int RoadCm = 0;                            // the road level under it
};

struct TTrafficOptions {
    int RecordsPerSecond = 3840;
    double Seconds = 180;
    double RainNoEcho = 0;  // share of readings without echo
    double RainStray = 0;   // share of readings 50 to 400 cm too short
    double BirdsPerMinute = 0;
    int RoadCm = 650;
    // Road steps: at these seconds the road moves by StepCm (negative: closer), each once.
    std::vector<double> StepAtS;
    int StepCm = -60;
    double StandingShare = 0; // share of vehicles that stop under the sensor for 20 s
    uint32_t Seed = 1;
};

struct TTraffic {
    std::vector<TLaserNode> Nodes;
    std::vector<int64_t> Times; // clock times in ms
    std::vector<TTrueVehicle> Vehicles;
};

TTraffic MakeRoadTraffic(const TTrafficOptions& Options);
