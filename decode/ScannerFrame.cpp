/*
 * Packs a distance and an angle into a checked 4-byte frame and turns frames back into records,
 * DecodeScannerBuffer trying DecodeScannerFrame at each possible end byte.
 */
#include "decode/ScannerFrame.h"

#include "decode/FrameExplain.h"

void EncodeScannerFrame(uint8_t* Out, int Distance, int Angle) {
    Out[1] = static_cast<uint8_t>((Distance >> 1) & 0x7F);
    Out[2] = static_cast<uint8_t>(((Distance & 1) << 6) | ((Angle >> 7) & 0x3F));
    Out[3] = static_cast<uint8_t>(0x80 | (Angle & 0x7F));
    Out[0] = 0;
    Out[0] = static_cast<uint8_t>((GetCrcPackage4Byte(Out) << 4) | ((Distance >> 8) & 0x0F));
}

bool DecodeScannerFrame(const uint8_t* Frame, TLaserNode* Node) {
    if (((Frame[0] | Frame[1] | Frame[2]) & 0x80) != 0 || (Frame[3] & 0x80) == 0) return false;
    if (GetCrcPackage4Byte(Frame) != ((Frame[0] >> 4) & 7)) return false;
    Node->Kind = static_cast<int16_t>(((Frame[2] & 0x3F) << 7) | (Frame[3] & 0x7F));
    Node->Distance = ((Frame[0] & 0x0F) << 8) | ((Frame[1] & 0x7F) << 1) | ((Frame[2] >> 6) & 1);
    Node->LaserNo = 0;
    return true;
}

int DecodeScannerBuffer(TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Length) {
    int count = 0;
    // Accepted frames cannot overlap: a frame ending one to three bytes after another would
    // contain that one's end byte, whose bit 7 the first three bytes must not have.
    for (int end = 3; end < Length && count < MaxNodes; ++end)
        if ((Data[end] & 0x80) && DecodeScannerFrame(Data + end - 3, &Nodes[count])) ++count;
    return count;
}
