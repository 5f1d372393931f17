#pragma once
// The simulated sensor's main loop: streams the source's units at the pace of the baud rate to
// the program connected to the port, answers its command lines between whole units, and sleeps
// whenever there is nothing to do (no program, stream ended, pause after a command).

#include "SensorSimulator.h"
#include "SimulatorPort.h"
#include "StreamSource.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

struct TServerSettings {
    int BytesPerSecond = 11520; // a byte is 10 bits on the line
    int64_t ByteLimit = 0;      // of the stream (answers not counted); 0 for none
    FILE* Record = nullptr;     // gets every byte written to a program
};

// Bytes waiting to be written, with the ends of their units, so an answer goes in between two
// units and never into the middle of a frame.
class TOutgoing {
public:
    // Appends a unit that the caller has just put at the end of Bytes().
    void UnitAdded() { Ends.push_back(Data.size()); }
    std::vector<uint8_t>& Bytes() { return Data; }
    const uint8_t* Writable() const { return Data.data() + Head; }
    // Bytes that may be written now: up to the hold while answers are being sent.
    size_t WritableCount() const { return std::min(Data.size(), Hold) - Head; }
    size_t Unwritten() const { return Data.size() - Head; }
    void Written(size_t Count);
    // Puts an answer after the unit being written (or after earlier answers) and holds back the
    // units after it until Resume().
    void InsertAnswer(const std::string& Answer);
    void Resume() { Hold = SIZE_MAX; }
    void Clear();

private:
    std::vector<uint8_t> Data;
    size_t Head = 0;       // first byte not yet written
    size_t UnitStart = 0;  // start of the unit Head is in
    std::deque<size_t> Ends; // ends of the units not yet written whole
    size_t Hold = SIZE_MAX;
};

class TSimulatorServer {
public:
    TSimulatorServer(TSimulatorPort& Port, TStreamSource& Source, TSensorSimulator& Sensor,
                     const TServerSettings& Settings);

    // Serves programs until Stopping is set; once StreamEnded is set no more stream is sent
    // (commands are still answered). WaitMask: the signal mask to sleep with.
    void Run(const std::atomic<bool>& Stopping, const std::atomic<bool>& StreamEnded, const sigset_t& WaitMask);
    int64_t BytesSent() const { return Sent; }

private:
    using TClock = std::chrono::steady_clock;

    void Connected();
    bool Streaming(TClock::time_point Now, bool Ended) const;
    void Refill(TClock::time_point Now, bool Streaming);
    void Generate();
    bool ReadCommands(TClock::time_point Now); // false when the program has gone
    bool WritePending();                        // false when the program has gone
    int TimeoutMs(TClock::time_point Now, bool Streaming) const;

    TSimulatorPort& Port;
    TStreamSource& Source;
    TSensorSimulator& Sensor;
    TServerSettings Settings;
    TOutgoing Out;
    int64_t Sent = 0;          // bytes written to programs
    int64_t StreamQueued = 0;  // stream bytes taken from the source
    bool SourceEnded = false;
    double Credit = 0;         // bytes the pace allows now
    TClock::time_point LastRefill, QuietUntil;
};
