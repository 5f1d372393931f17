// DecodeBuffer over arbitrary bytes with arbitrary node room and distance limit: it writes only
// the room it is given and returns a count within it.

#include "decode/LaserNode.h"
#include <cstddef>
#include <cstdint>

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 8) return 0;
    int32_t limit;
    uint32_t room;
    std::memcpy(&limit, Data, 4);
    std::memcpy(&room, Data + 4, 4);
    room %= 4096;
    Data += 8;
    Size -= 8;
    std::vector<TLaserNode> nodes(room + 1);
    nodes[room].Distance = 0x5A5A5A5A; // the slot past the room must stay as it is
    TLaserDecode decoder(3);
    const int n =
        decoder.DecodeBuffer(nodes.data(), static_cast<int>(room), Data, static_cast<int>(Size), limit);
    if (n < 0 || n > static_cast<int>(room) || nodes[room].Distance != 0x5A5A5A5A) __builtin_trap();
    return 0;
}
