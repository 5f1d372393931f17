/*
 * Simulates a scanner that turns inside a gantry while vehicles come and go, as an endless stream
 * of frames. Each NextUnit call sends the frame of one angle: DistanceAt finds the nearest surface
 * along that ray, and noise, lost echoes and line damage are then added. When Angle is back at 0,
 * StartRotation first updates the vehicle, so its box stays the same for a whole rotation.
 */
#include "ScannerScene.h"

#include "SensorSimulator.h"

#include "decode/ScannerFrames.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxDistance = 4095;

void AppendFrame(std::vector<uint8_t>& Out, int Distance, int Angle) {
    uint8_t frame[4];
    EncodeScannerFrame(frame, Distance, Angle);
    Out.insert(Out.end(), frame, frame + 4);
}

// Distance along the ray (Dx, Dy) from the origin to the box [X0, X1] x [Y0, Y1], infinity when
// the ray misses it (slab method).
double HitBox(double Dx, double Dy, double X0, double X1, double Y0, double Y1) {
    // The ray is inside the box between the largest entry and the smallest exit over both axes.
    // For x 100..200, y -350..-100 and the ray (0.6, -0.8), x gives about 166.7..333.3 and y gives
    // 125..437.5, so the hit is at 166.7.
    double near = 0, far = std::numeric_limits<double>::infinity();
    const double origin[2] = {0, 0}, dir[2] = {Dx, Dy}, low[2] = {X0, Y0}, high[2] = {X1, Y1};
    for (int axis = 0; axis < 2; ++axis) {
        if (std::fabs(dir[axis]) < 1e-12) {
            if (origin[axis] < low[axis] || origin[axis] > high[axis]) return far;
            continue;
        }
        double t0 = (low[axis] - origin[axis]) / dir[axis], t1 = (high[axis] - origin[axis]) / dir[axis];
        // A negative direction meets the high side first, so the two crossings are put in order.
        if (t0 > t1) std::swap(t0, t1);
        near = std::max(near, t0);
        far = std::min(far, t1);
        if (near > far) return std::numeric_limits<double>::infinity();
    }
    // An origin inside the box leaves near at 0, which counts as no hit.
    return near > 0 ? near : std::numeric_limits<double>::infinity();
}

} // namespace

TScannerScene::TScannerScene(unsigned Seed, bool NewVehicleLines) : Random(Seed), VehicleLines(NewVehicleLines) {}

int TScannerScene::DistanceAt(int AngleIn) const {
    // 2880 steps make half a turn, so 16 steps are one degree. Angle 0 looks straight down and
    // 1440 to the left.
    const double a = AngleIn * kPi / 2880;
    const double dx = -std::sin(a), dy = -std::cos(a); // x to the right, y up
    // Inside the gantry every ray ends on the road, a post or the beam.
    double t = std::numeric_limits<double>::infinity();
    if (dy < 0) t = std::min(t, -kMountHeight / dy);
    if (dy > 0) t = std::min(t, kBeamHeight / dy);
    if (dx > 0) t = std::min(t, kGantryHalfWidth / dx);
    if (dx < 0) t = std::min(t, -kGantryHalfWidth / dx);
    if (VehicleInside())
        t = std::min(t, HitBox(dx, dy, VehicleLeft, VehicleRight, -kMountHeight, VehicleHeight - kMountHeight));
    return static_cast<int>(std::lround(t));
}

void TScannerScene::StartRotation(std::vector<uint8_t>& Out) {
    // The gap drawn here is 10 to 59, but the next line already counts it down in the same call,
    // so 9 to 58 rotations pass before the next vehicle.
    if (VehicleRotationsLeft > 0 && --VehicleRotationsLeft == 0) GapRotations = 10 + static_cast<int>(Random() % 50);
    if (VehicleRotationsLeft == 0 && GapRotations > 0 && --GapRotations == 0) { // a vehicle drives in
        const int width = 170 + static_cast<int>(Random() % 80);
        const int centre = static_cast<int>(Random() % 240) - 120;
        // Halving drops the odd unit: width 171 about centre 0 gives -85 to 85.
        VehicleLeft = centre - width / 2;
        VehicleRight = centre + width / 2;
        VehicleHeight = 140 + static_cast<int>(Random() % 260);
        VehicleRotationsLeft = 6 + static_cast<int>(Random() % 18);
        ++VehicleCount;
        // Written before the rotation's first frame, so this unit holds the line and the frame
        // together.
        if (VehicleLines) AppendVehicleLine(Out, VehicleCount, VehicleHeight, 300 + VehicleRotationsLeft * 50);
    }
}

bool TScannerScene::NextUnit(std::vector<uint8_t>& Out) {
    // Runs once a turn only if kAngleStep divides kFullTurn, so that Angle comes back to exactly
    // 0.
    if (Angle == 0) StartRotation(Out);
    // Noise of -2 to 2.
    int distance = DistanceAt(Angle) + static_cast<int>(Random() % 5) - 2;
    if (Random() % 300 == 0) distance = 0; // no echo
    // Taken after StartRotation, which may have appended a line, so that at + 1 is the second byte
    // of this frame.
    const size_t at = Out.size();
    AppendFrame(Out, std::clamp(distance, 0, kMaxDistance), Angle);
    if (Random() % 1000 == 0) Out[at + 1] ^= 0x01; // damaged on the line
    Angle = (Angle + kAngleStep) % kFullTurn;
    return true;
}
