/*
 * Runs the loop that paces a stream, answers commands and replaces a departed program by the next.
 * Each pass refills a byte credit, turns it into whole units in Out, then sleeps in ppoll until
 * there is input, room to write, a timer or a signal. QuietUntil ties the parts together: while it
 * lies ahead no units are generated, and units behind an inserted answer stay held. Stream totals
 * and the source's position carry over from one program to the next, whereas credit and queued
 * bytes do not.
 */
#include "SimulatorServer.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr auto kSettle = std::chrono::milliseconds(200); // a program that opened the port settles
constexpr auto kPauseAfterCommand = std::chrono::seconds(2);
constexpr double kBurstSeconds = 0.2; // the most the pace makes up for after a stall
constexpr int kStreamTickMs = 5;

} // namespace

// ---- outgoing bytes

void TOutgoing::Written(size_t Count) {
    Head += Count;
    // Ends holds only units not yet written whole, in ascending order, so UnitStart becomes the
    // end of the last finished one.
    while (!Ends.empty() && Ends.front() <= Head) {
        UnitStart = Ends.front();
        Ends.pop_front();
    }
    if (Head == Data.size()) { // all written: start again at the front
        // A hold in force must survive the reset: 0 keeps later units back and marks where the
        // next answer goes.
        if (Hold != SIZE_MAX) Hold = 0;
        Data.clear();
        Head = UnitStart = 0;
    } else if (Head >= 65536) {
        // Drops the written front only in large pieces, to avoid moving the rest after every
        // write. Every stored offset must shift by the same amount.
        Data.erase(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(Head));
        for (size_t& end : Ends)
            end -= Head;
        UnitStart -= Head;
        if (Hold != SIZE_MAX) Hold -= Head;
        Head = 0;
    }
}

// Example: units end at 100, 200 and 300 and 130 bytes are written. A 10-byte answer goes in at
// 200, the last end moves to 310, Hold becomes 210 and Ends reads 200, 210, 310. Now 80 bytes may
// be written: the rest of the unit and the answer.
void TOutgoing::InsertAnswer(const std::string& Answer) {
    size_t at = Head;
    if (Hold != SIZE_MAX)
        at = Hold; // after the answers still waiting
    else if (Head > UnitStart)
        at = Ends.front(); // after the rest of the unit being written
    Data.insert(Data.begin() + static_cast<std::ptrdiff_t>(at), Answer.begin(), Answer.end());
    for (size_t& end : Ends)
        if (end > at) end += Answer.size();
    Hold = at + Answer.size();
    // The answer counts as a unit of its own, so a later insertion cannot split it.
    Ends.insert(std::lower_bound(Ends.begin(), Ends.end(), Hold), Hold);
}

void TOutgoing::Clear() {
    Data.clear();
    Ends.clear();
    Head = UnitStart = 0;
    Hold = SIZE_MAX;
}

// ---- server

TSimulatorServer::TSimulatorServer(TSimulatorPort& NewPort, TStreamSource& NewSource, TSensorSimulator& NewSensor,
                                   const TServerSettings& NewSettings)
    : Port(NewPort), Source(NewSource), Sensor(NewSensor), Settings(NewSettings) {}

void TSimulatorServer::Run(const std::atomic<bool>& Stopping, const std::atomic<bool>& StreamEnded,
                           const sigset_t& WaitMask) {
    bool connected = false;
    while (!Stopping) {
        if (!connected) {
            if (!Port.WaitForClient(WaitMask)) continue;
            Connected();
            connected = true;
        }
        TClock::time_point now = TClock::now();
        // Must precede Generate and the poll set-up, so that released units count as writable in
        // this pass.
        if (now >= QuietUntil) Out.Resume();
        const bool streaming = Streaming(now, StreamEnded);
        Refill(now, streaming);
        if (streaming) Generate();

        // POLLOUT is requested only when bytes may go out; otherwise a writable port would end
        // every sleep immediately. A SideFd of -1 is ignored by ppoll.
        pollfd fds[2] = {{Port.ClientFd(), static_cast<short>(POLLIN | (Out.WritableCount() ? POLLOUT : 0)), 0},
                         {Port.SideFd(), POLLIN, 0}};
        const int timeoutMs = TimeoutMs(now, streaming);
        const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        if (::ppoll(fds, 2, timeoutMs < 0 ? nullptr : &timeout, &WaitMask) < 0) continue; // a signal
        now = TClock::now();
        // Commands are read before anything is written, so an answer can still get in ahead of
        // queued units.
        bool gone = (fds[0].revents & POLLIN) && !ReadCommands(now);
        gone = gone || (fds[0].revents & (POLLHUP | POLLERR));
        gone = gone || ((fds[0].revents & POLLOUT) && !WritePending());
        if (gone) {
            Port.DropClient();
            Out.Clear(); // the next program starts at the beginning of a unit
            connected = false;
            continue; // a program already knocking is taken as the next one
        }
        if (fds[1].revents & POLLIN) Port.ServeSide();
    }
}

void TSimulatorServer::Connected() {
    const TClock::time_point now = TClock::now();
    QuietUntil = now + kSettle;
    LastRefill = now;
    Credit = 0;
    Out.Clear();
}

bool TSimulatorServer::Streaming(TClock::time_point Now, bool Ended) const {
    return !Ended && !SourceEnded && Now >= QuietUntil &&
           (Settings.ByteLimit == 0 || StreamQueued < Settings.ByteLimit);
}

void TSimulatorServer::Refill(TClock::time_point Now, bool IsStreaming) {
    if (IsStreaming) { // the quiet time before is no credit
        // At 11520 bytes per second a 5 ms tick earns about 58 bytes, and the cap is 11520 * 0.2 +
        // 64 = 2368.
        const double seconds = std::chrono::duration<double>(Now - std::max(LastRefill, QuietUntil)).count();
        const double burst = Settings.BytesPerSecond * kBurstSeconds + 64;
        Credit = std::min(Credit + seconds * Settings.BytesPerSecond, burst);
    } else {
        // Unused credit is lost during a pause, but a debt from an oversized unit remains.
        Credit = std::min(Credit, 0.0);
    }
    LastRefill = Now;
}

void TSimulatorServer::Generate() {
    const size_t maxQueued = std::max<size_t>(4096, static_cast<size_t>(Settings.BytesPerSecond / 10));
    std::vector<uint8_t>& bytes = Out.Bytes();
    // Any positive credit buys a whole unit, which may push it below zero: 58 of credit and a
    // 500-byte unit leave -442, so the next waits about 38 ms. The queue limit stops generation
    // when the program reads slowly.
    while (Credit > 0 && Out.Unwritten() < maxQueued) {
        const size_t before = bytes.size();
        if (!Source.NextUnit(bytes)) {
            SourceEnded = true;
            std::fprintf(stderr, "qmxtool simulate: the stream has ended after %lld bytes; commands are "
                                 "still answered\n", static_cast<long long>(StreamQueued));
            break;
        }
        size_t added = bytes.size() - before;
        if (Settings.ByteLimit > 0 && StreamQueued + static_cast<int64_t>(added) > Settings.ByteLimit) {
            // The limit may cut the last unit: with 1000 allowed and 900 queued, a 250-byte unit
            // keeps 100 bytes.
            added = static_cast<size_t>(Settings.ByteLimit - StreamQueued);
            bytes.resize(before + added);
        }
        if (added > 0) Out.UnitAdded();
        StreamQueued += static_cast<int64_t>(added);
        Credit -= static_cast<double>(added);
        if (Settings.ByteLimit > 0 && StreamQueued >= Settings.ByteLimit) break;
    }
}

bool TSimulatorServer::ReadCommands(TClock::time_point Now) {
    uint8_t input[512];
    for (;;) {
        const ssize_t n = ::read(Port.ClientFd(), input, sizeof input);
        if (n == 0) return false; // end of file: the program closed the connection
        // Nothing left to read or an interrupted call is normal; other errors mean the program has
        // gone.
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        std::string answers;
        Sensor.BytesSent = Sent;
        if (Sensor.Receive(input, static_cast<size_t>(n), answers)) {
            // A sensor in set-up answers between two frames and pauses its stream.
            if (!answers.empty()) Out.InsertAnswer(answers);
            QuietUntil = Now + kPauseAfterCommand;
        }
        if (static_cast<size_t>(n) < sizeof input) return true;
    }
}

bool TSimulatorServer::WritePending() {
    const size_t count = Out.WritableCount();
    if (count == 0) return true;
    const ssize_t n = ::write(Port.ClientFd(), Out.Writable(), count);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (Settings.Record) {
        // Recorded before Out.Written, which may move or clear the buffer Writable points into.
        // Only the n bytes the port accepted are recorded.
        std::fwrite(Out.Writable(), 1, static_cast<size_t>(n), Settings.Record);
        std::fflush(Settings.Record);
    }
    Out.Written(static_cast<size_t>(n));
    Sent += n;
    return true;
}

int TSimulatorServer::TimeoutMs(TClock::time_point Now, bool IsStreaming) const {
    if (IsStreaming) return kStreamTickMs;
    if (Now < QuietUntil)
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(QuietUntil - Now).count()) + 1;
    return -1; // nothing to send until the program writes, goes away, or a signal comes
}
