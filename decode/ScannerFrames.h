#pragma once
// The 4-byte frames of a rotating scanner (A B C D, D ends the frame): a 12-bit distance in cm
// and a 13-bit angle in sixteenths of a degree, checked by (cbit[B] + cbit[C] + cbit[D]) & 7 in
// bits 6..4 of A. The live decoder does not read them; the polar and installation views draw
// the records made from them here.

#include "decode/LaserNode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int kFullTurn = 5760; // sixteenths of a degree
inline constexpr int kRotationKind =
    5768; // the record that starts a rotation; Distance counts them modulo 2048

void EncodeScannerFrame(uint8_t* Out, int Distance, int Angle);

// Turns a stream of scanner frames into records: a reading per frame (Kind = angle, Distance)
// and a rotation record before the first reading of every rotation that begins inside the
// stream (the angle went down), so that the records between two rotation records are one
// complete turn.
class TScannerDecode {
public:
    void Decode(const uint8_t* Data, size_t Size, std::vector<TLaserNode>& Records);
    // The same, and the offset in Data where each record's frame starts into FrameStarts (a
    // rotation record has the start of the reading after it), to look up the records' times.
    void Decode(const uint8_t* Data, size_t Size, std::vector<TLaserNode>& Records,
                std::vector<uint32_t>& FrameStarts);

    // Bytes that belonged to no valid frame (a bad check, an angle past a full turn, debris).
    uint64_t DroppedBytes() const { return Dropped; }

private:
    void DecodeFrames(const uint8_t* Data, size_t Size, std::vector<TLaserNode>& Records,
                      std::vector<uint32_t>* FrameStarts);

    int LastAngle = -1;
    int Rotation = 0;
    uint64_t Dropped = 0;
};
