#pragma once
// A simulated rotating scanner hanging 4 m above a road lane inside a gantry: a 4-byte scanner
// frame for every degree, turn after turn (a turn begins where the angle starts again at 0).
// Vehicles drive through the scan plane now and then: their cross-section shows as a box
// standing on the road, and a "#CART" line announces each one when asked.

#include "StreamSource.h"

#include <cstdint>
#include <random>
#include <vector>

class TScannerScene : public TStreamSource {
public:
    static constexpr int kMountHeight = 400; // cm above the road
    static constexpr int kGantryHalfWidth = 350;
    static constexpr int kBeamHeight = 60; // the beam the scanner hangs from, above it
    static constexpr int kAngleStep = 16;  // one reading per degree

    TScannerScene(unsigned Seed, bool VehicleLines);

    bool NextUnit(std::vector<uint8_t>& Out) override;

    // Distance in cm from the scanner to the scene at Angle (sixteenths of a degree, 0 straight
    // down, growing towards the left as the installation view draws it), without noise.
    int DistanceAt(int Angle) const;
    bool VehicleInside() const { return VehicleRotationsLeft > 0; }

private:
    void StartRotation(std::vector<uint8_t>& Out);

    std::mt19937 Random;
    bool VehicleLines;
    int Angle = 0; // of the next reading
    int VehicleRotationsLeft = 0, GapRotations = 12, VehicleCount = 0;
    int VehicleLeft = 0, VehicleRight = 0, VehicleHeight = 0; // cm across the lane, above the road
};
