#pragma once
// The device behind a port: a serial device by its path (locked against other programs) or a
// raw TCP connection "tcp://HOST:PORT" to a serial device server. Both give a non-blocking
// file descriptor that the port's worker polls and reads alike.

#include "serial/UucpLock.h"

#include <string>
#include <sys/types.h>

inline constexpr int kConnectTimeoutMs = 5000;

// "tcp://..." (any letter case).
bool IsNetworkPort(const std::string& Path);
// Host and port number of "tcp://HOST:PORT" ("tcp://[::1]:4001" for IPv6); false when malformed.
bool SplitNetworkPort(const std::string& Path, std::string& Host, int& Port);

class TPortDevice {
public:
    TPortDevice() = default;
    ~TPortDevice() { Close(); }
    TPortDevice(const TPortDevice&) = delete;
    TPortDevice& operator=(const TPortDevice&) = delete;

    // Opens Path for reading and writing; false with Error naming Path and the reason. A network
    // connection gives up after kConnectTimeoutMs, or at once when CancelFd (if not -1) becomes
    // readable.
    bool Open(const std::string& Path, int CancelFd, std::string& Error);
    // Ends exclusive use and closes; the lock file goes.
    void Close();
    int Fd() const { return Handle; }
    bool IsOpen() const { return Handle >= 0; }
    bool IsNetwork() const { return Network; }
    // True with Reason when the device node was removed or now belongs to another device.
    bool NodeGone(std::string& Reason) const;

private:
    bool OpenSerial(const std::string& Path, std::string& Error);
    bool Connect(const std::string& Path, int CancelFd, std::string& Error);

    int Handle = -1;
    bool Network = false;
    std::string OpenPath;
    dev_t Device = 0;
    TUucpLock Lock;
};
