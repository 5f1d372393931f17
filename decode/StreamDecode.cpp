#include "decode/StreamDecode.h"

#include <cstring>

TStreamDecode::TStreamDecode(int BlockSize, uint8_t Tag)
    : Decoder(Tag), Block(BlockSize), Bytes(static_cast<size_t>(kMaxCarry) + static_cast<size_t>(BlockSize) + 1) {}

int TStreamDecode::Feed(const uint8_t* Data, int Count, TLaserNode* Nodes, int MaxNodes, int MaxDistance,
                        uint32_t* FrameStarts) {
    std::memcpy(BlockSpace(), Data, static_cast<size_t>(Count));
    return Decode(Count, Nodes, MaxNodes, MaxDistance, FrameStarts);
}

int TStreamDecode::Decode(int Count, TLaserNode* Nodes, int MaxNodes, int MaxDistance, uint32_t* FrameStarts) {
    const int length = Carried + Count;
    int used = 0;
    int made = Decoder.DecodePart(Nodes, MaxNodes, Bytes.data(), length, MaxDistance, used, FrameStarts);
    AddBase(FrameStarts, made);
    const int rest = length - used;
    if (rest > 0 && Decoder.FindFrameEnd(Bytes.data() + used, rest) < rest && rest > 2) {
        // The room ran out before the end bytes in the rest: those records are lost.
        Dropped += rest;
        Carried = 0;
        Base += static_cast<uint64_t>(length);
        return made;
    }
    Base += static_cast<uint64_t>(used);
    made += KeepTail(Bytes.data() + used, rest, Nodes + made, MaxNodes - made, FrameStarts ? FrameStarts + made : nullptr);
    return made;
}

// Tail holds no end byte (or is at most two bytes long). A text run longer than half the carry
// is parsed up to a line start that leaves a whole line of at least 11 bytes behind it, so that
// line is still parsed as in the unbroken stream; a single line too long for that is parsed from
// the part present, keeping its last two bytes, which may begin a frame. Base is Tail's offset.
int TStreamDecode::KeepTail(const uint8_t* Tail, int Count, TLaserNode* Nodes, int MaxNodes, uint32_t* FrameStarts) {
    int made = 0;
    if (Count > kMaxCarry / 2) {
        int cut = Count - 2;
        for (int s = Count - 13; s >= 11 && s >= Count - kMaxCarry / 2; --s)
            if (Tail[s] == '#') {
                cut = s;
                break;
            }
        made = ParseTextRun(Nodes, MaxNodes, Tail, cut, FrameStarts, static_cast<uint32_t>(Base));
        TailVehicleRecords += made;
        Tail += cut;
        Count -= cut;
        Base += static_cast<uint64_t>(cut);
    }
    std::memmove(Bytes.data(), Tail, static_cast<size_t>(Count));
    Carried = Count;
    return made;
}

int TStreamDecode::Finish(TLaserNode* Nodes, int MaxNodes, int MaxDistance, uint32_t* FrameStarts) {
    const int made = FrameStarts ? Decoder.DecodeBuffer(Nodes, MaxNodes, Bytes.data(), Carried, MaxDistance, FrameStarts)
                                 : Decoder.DecodeBuffer(Nodes, MaxNodes, Bytes.data(), Carried, MaxDistance);
    AddBase(FrameStarts, made);
    Base += static_cast<uint64_t>(Carried);
    Carried = 0;
    return made;
}

void TStreamDecode::AddBase(uint32_t* FrameStarts, int Count) const {
    if (!FrameStarts) return;
    const uint32_t base = static_cast<uint32_t>(Base);
    for (int i = 0; i < Count; ++i)
        FrameStarts[i] += base;
}
