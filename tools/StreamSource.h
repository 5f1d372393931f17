#pragma once
// Where the simulated sensor's stream comes from, one unit at a time. A unit is what must stay
// whole on the line: a frame, or a vehicle line together with the frame after it.

#include <cstdint>
#include <vector>

class TStreamSource {
public:
    virtual ~TStreamSource() = default;
    // Appends the next unit to Out; false when the source has nothing more to send.
    virtual bool NextUnit(std::vector<uint8_t>& Out) = 0;
};
