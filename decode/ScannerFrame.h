#pragma once
// The 4-byte frame of a rotating scanner: a 12-bit distance and a 13-bit angle, ended by a byte
// with bit 7 set. As a record (TLaserNode) a frame gives Kind = the angle field and Distance =
// the distance field, which is how the polar and installation views read scanner records:
// angles 0..5759 are readings in sixteenths of a degree, angle 5768 marks the start of a
// rotation (the distance field holds the rotation number, modulo 2048) and angle 5770 carries
// the input/output state.

#include "decode/LaserNode.h"

#include <cstdint>

inline constexpr int kScannerFullTurn = 5760;
inline constexpr int kScannerRotationKind = 5768;
inline constexpr int kScannerIoKind = 5770;
inline constexpr int kScannerMaxDistance = 4095;

// Writes the 4 bytes of a frame; Distance 0..4095 and Angle 0..8191 (higher bits are cut).
void EncodeScannerFrame(uint8_t* Out, int Distance, int Angle);

// Frame[0..3] as a record; false, with Node untouched, when framing or check is wrong.
bool DecodeScannerFrame(const uint8_t* Frame, TLaserNode* Node);

// Every frame of Data that frames and checks: the three bytes before each end byte, so a frame
// right after a text line is found too. Writes at most MaxNodes records and returns how many.
int DecodeScannerBuffer(TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Length);
