#pragma once
// What the front ends make of a port's connection: noticing, once, that the device went away,
// came back or is lost for good, and the words for it. The window looks once per tick, capture
// once per loop; both say the same things.

#include "serial/SerialPort.h"

#include <string>
#include <vector>

class TConnectionWatch {
public:
    enum class TChange { None, Lost, Back, GaveUp };

    // Starts watching a freshly opened port.
    void Reset(const TSerialPort& Port);
    // What happened since the last look. A loss and return between two looks shows as Back.
    TChange Check(const TSerialPort& Port);

private:
    uint32_t Connections = 0;
    TLinkState State = TLinkState::Closed;
};

// "14:02:11" (local time).
std::string ClockText(std::chrono::system_clock::time_point When);
// "12.3 s", "4 min 12 s", "2 h 03 min"
std::string DurationText(double Seconds);
// "from 14:02:11 for 12.3 s (Input/output error)", "..., still away at the end"
std::string OutageText(const TOutage& Outage);
// "away 2 times, 14.3 s in all" ("away 1 time, 12.0 s"); empty when never away.
std::string OutageSummary(const std::vector<TOutage>& Outages);
