#pragma once
// Helpers shared by the tests: byte builders, temporary folders and running qmxtool.

#include "decode/LaserNode.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

// "70 07 E8" -> {0x70, 0x07, 0xE8}
TBytes Hex(const std::string& Text);
TBytes Ascii(const std::string& Text);
TBytes Concat(std::initializer_list<TBytes> Parts);
TBytes Frame3(int Distance, int LaserNo = 0);
TBytes Frame2(int Distance);
// Count 3-byte frames of laser 0; frame i reads Distance + i % Spread.
TBytes FrameRun(int Count, int Distance, int Spread = 1);
// Count pseudo-random bytes; the same seed gives the same bytes.
TBytes RandomBytes(size_t Count, unsigned Seed);
TBytes FlipBit(TBytes Bytes, size_t Index, int Bit);

std::string ReadFileBytes(const std::filesystem::path& Path);
void WriteFileBytes(const std::filesystem::path& Path, const TBytes& Bytes);

// A fresh folder, removed with everything in it at the end of the test.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    const std::filesystem::path& Path() const { return Dir; }
    std::filesystem::path operator/(const std::string& Name) const { return Dir / Name; }

private:
    std::filesystem::path Dir;
};

struct TProcessResult {
    int ExitCode = -1;
    std::string Out, Err;
};

// Runs Program with Args and the file Input as standard input (none by default), and collects
// its output and exit status.
TProcessResult RunProcess(const std::string& Program, const std::vector<std::string>& Args,
                          const std::string& Input = "/dev/null");
TProcessResult RunQmxtool(const std::vector<std::string>& Args, const std::string& Input = "/dev/null");

// A pseudo-terminal pair: the test plays the device on the master side; the program opens the
// slave by its path.
class TPty {
public:
    // Raw from the start, or (Raw false) with the terminal's defaults, as a device just plugged in.
    explicit TPty(bool Raw = true);
    ~TPty();
    const std::string& SlavePath() const { return Path; }
    int Master() const { return MasterFd; }
    int Slave() const { return SlaveFd; }
    // Writes all bytes to the master side, waiting while the terminal's queue is full.
    void Write(const TBytes& Bytes);
    // Reads from the master side until Count bytes came or the test's patience ends.
    TBytes Read(size_t Count, int TimeoutMs = 10000);
    // The device goes away: the master side is closed.
    void CloseMaster();

private:
    int MasterFd = -1, SlaveFd = -1;
    std::string Path;
};

// Waits (polling every millisecond) until Condition holds or TimeoutMs passes; returns Condition().
template <typename F> bool WaitUntil(F Condition, int TimeoutMs = 10000);

#include <chrono>
#include <thread>
template <typename F> bool WaitUntil(F Condition, int TimeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > end) return Condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A process running in the background with its output going to files.
class TBackgroundProcess {
public:
    TBackgroundProcess(const std::string& Program, const std::vector<std::string>& Args);
    ~TBackgroundProcess();
    // Waits for the end; the exit status, or 128 + signal.
    int Wait();
    void Signal(int Number);
    int ProcessId() const { return Pid; }
    std::string Out() const;
    std::string Err() const;
    // Bytes the process has read so far with read() and its kind (from /proc/PID/io).
    int64_t BytesRead() const;

private:
    TTempDir Dir;
    int Pid = -1;
    int Status = -1;
};

// Entries of a zip archive, read with libzip, in archive order.
std::vector<std::pair<std::string, std::string>> ZipEntries(const std::filesystem::path& Archive);
// The contents of every entry of an archive, one after the other.
std::string RecordedBytes(const std::filesystem::path& Archive);
// Writes a zip archive with the given entries stored (Stored) or deflated.
void WriteZip(const std::filesystem::path& Archive,
              const std::vector<std::pair<std::string, TBytes>>& Entries, bool Stored = false);
// Gives entry Entry of an archive an extra field (local and central) with header ID Id.
void SetZipExtraField(const std::filesystem::path& Archive, int Entry, uint16_t Id, const TBytes& Data);

// A serial device that can be unplugged and plugged in again behind one path (a link, as
// /dev/serial/by-id gives one), each time on a new pseudo-terminal with the terminal's defaults
// (canonical mode, echo, 38400 baud), as a replugged adapter comes back.
class TReplugDevice {
public:
    explicit TReplugDevice(const std::filesystem::path& Link); // plugged in
    const std::string& Path() const { return LinkPath; }
    TPty& Pty() { return *Terminal; }
    bool Plugged() const { return Terminal != nullptr; }
    // The link goes first, so that no other terminal can be opened by its name; then the
    // terminal ends for good.
    void Unplug();
    void Plug();

private:
    std::string LinkPath;
    std::unique_ptr<TPty> Terminal;
};

// A serial device server in raw TCP mode: listens on 127.0.0.1 on a port of the system's choice.
class TTcpServer {
public:
    TTcpServer();
    ~TTcpServer();
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(PortNumber); }
    int Port() const { return PortNumber; }
    // Waits for the next client.
    bool Accept(int TimeoutMs = 10000);
    void Write(const TBytes& Bytes);
    TBytes Read(size_t Count, int TimeoutMs = 10000);
    // Ends the current connection (the device server loses its client or restarts).
    void CloseClient();
    // Stops listening: later connections are refused.
    void StopListening();

private:
    int Listener = -1, Client = -1, PortNumber = 0;
};
