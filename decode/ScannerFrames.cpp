/*
 * Cuts a byte stream into checked 4-byte frames at their end bytes and appends the resulting
 * records. Both Decode overloads go through DecodeFrames, where each byte ends up either in one
 * valid frame or in the dropped count. LastAngle, Rotation and Dropped live on between calls, so a
 * later call continues the rotation count.
 */
#include "decode/ScannerFrames.h"

void EncodeScannerFrame(uint8_t* Out, int Distance, int Angle) {
    const uint8_t b = static_cast<uint8_t>((Distance >> 1) & 0x7F);
    const uint8_t c = static_cast<uint8_t>(((Distance & 1) << 6) | ((Angle >> 7) & 0x3F));
    const uint8_t d = static_cast<uint8_t>(0x80 | (Angle & 0x7F));
    const int check = (cbit[b] + cbit[c] + cbit[d]) & 7;
    Out[0] = static_cast<uint8_t>((check << 4) | ((Distance >> 8) & 0x0F));
    Out[1] = b;
    Out[2] = c;
    Out[3] = d;
}

void TScannerDecode::Decode(const uint8_t* Data, size_t Size, std::vector<TLaserNode>& Records) {
    DecodeFrames(Data, Size, Records, nullptr);
}

void TScannerDecode::Decode(const uint8_t* Data, size_t Size, std::vector<TLaserNode>& Records,
                            std::vector<uint32_t>& FrameStarts) {
    DecodeFrames(Data, Size, Records, &FrameStarts);
}

void TScannerDecode::DecodeFrames(const uint8_t* Data, size_t Size, std::vector<TLaserNode>& Records,
                                  std::vector<uint32_t>* FrameStarts) {
    size_t start = 0; // first byte not yet part of a frame or counted as dropped
    for (size_t i = 0; i < Size; ++i) {
        if (!(Data[i] & 0x80)) continue;
        const bool framed =
            i >= start + 3 && !(Data[i - 3] & 0x80) && !(Data[i - 2] & 0x80) && !(Data[i - 1] & 0x80);
        const uint8_t* f = Data + i - 3;
        // An unframed end byte gets kFullTurn, an angle that is never valid, so f is read only
        // when three payload bytes precede it.
        const int angle = framed ? ((f[2] & 0x3F) << 7) | (f[3] & 0x7F) : kFullTurn;
        const bool valid =
            framed && ((cbit[f[1]] + cbit[f[2]] + cbit[f[3]]) & 7) == ((f[0] >> 4) & 7) && angle < kFullTurn;
        if (!valid) {
            Dropped += i + 1 - start;
            start = i + 1;
            continue;
        }
        Dropped += i - 3 - start;
        start = i + 1;
        // Angles 5750 then 10 start a rotation; an equal angle does not, nor does the first
        // reading, as LastAngle is still -1.
        if (LastAngle >= 0 && angle < LastAngle) {
            TLaserNode rotation{};
            rotation.Kind = kRotationKind;
            rotation.Distance = ++Rotation % 2048;
            Records.push_back(rotation);
            if (FrameStarts) FrameStarts->push_back(static_cast<uint32_t>(i - 3));
        }
        LastAngle = angle;
        TLaserNode reading{};
        reading.Kind = static_cast<int16_t>(angle);
        reading.Distance = ((f[0] & 0x0F) << 8) | ((f[1] & 0x7F) << 1) | ((f[2] >> 6) & 1);
        Records.push_back(reading);
        if (FrameStarts) FrameStarts->push_back(static_cast<uint32_t>(i - 3));
    }
    // An unfinished frame at the end counts as dropped; it is not kept for the next call.
    Dropped += Size - start;
}
