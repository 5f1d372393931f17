// The vehicle text parser over arbitrary runs and room.

#include "decode/LaserNode.h"
#include <cstddef>
#include <cstdint>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    // The first byte picks a room of 0 to 7, so 0x0B gives 3, and the parser sees only the bytes
    // after it. The spare element keeps the vector non-empty at room 0.
    const int room = Data[0] % 8;
    std::vector<TLaserNode> nodes(static_cast<size_t>(room) + 1);
    const int n = ParseTextRun(nodes.data(), room, Data + 1, static_cast<int>(Size - 1));
    if (n < 0 || n > room) __builtin_trap();
    for (int i = 0; i < n; ++i)
        if (nodes[static_cast<size_t>(i)].Kind < 0xE0 || nodes[static_cast<size_t>(i)].Kind > 0xFF)
            __builtin_trap();
    return 0;
}
