#pragma once
// Where the simulated sensor is reached: a pseudo-terminal (with its links) or a TCP port that
// one program at a time connects to, as to a serial device server. Waiting for a program sleeps
// in the kernel until one comes or a signal arrives.

#include "SimulatorLink.h"

#include <csignal>
#include <memory>
#include <string>
#include <vector>

class TSimulatorPort {
public:
    virtual ~TSimulatorPort() = default;
    // What a program opens: the terminal's path, or tcp://HOST:PORT.
    const std::string& Name() const { return PortName; }
    // Sleeps until a program has the port open; false when a signal came first. The signals of
    // WaitMask's complement are let in only while sleeping.
    virtual bool WaitForClient(const sigset_t& WaitMask) = 0;
    // The descriptor to read commands from and write the stream to while a program is there.
    virtual int ClientFd() const = 0;
    // A descriptor to watch besides the client's while it is served, -1 for none, and what to do
    // when it is readable.
    virtual int SideFd() const { return -1; }
    virtual void ServeSide() {}
    // The program has gone (hang-up, end of file, a write error).
    virtual void DropClient() {}

protected:
    std::string PortName;
};

class TPtyPort : public TSimulatorPort {
public:
    ~TPtyPort() override;
    // Opens the terminal and claims the links: Links[0] is the default one, kept only when it is
    // free if a second, asked-for link follows. False with Error set when the simulator must not
    // start.
    bool Open(const std::vector<std::string>& Links, std::string& Error);
    bool WaitForClient(const sigset_t& WaitMask) override;
    int ClientFd() const override { return Master; }

private:
    int Master = -1;
    int Watch = -1; // inotify: tells when a program opens the terminal
    std::vector<std::unique_ptr<TLinkClaim>> Claims;
};

// "PORT" (host 127.0.0.1), "HOST:PORT" or "[IPv6]:PORT"; false when it is none of these.
bool SplitListenAddress(const std::string& Address, std::string& Host, std::string& Port);

class TTcpPort : public TSimulatorPort {
public:
    ~TTcpPort() override;
    // Listens on an address SplitListenAddress takes; port 0 takes a free one.
    bool Open(const std::string& Address, std::string& Error);
    bool WaitForClient(const sigset_t& WaitMask) override;
    int ClientFd() const override { return Client; }
    int SideFd() const override { return Listener; }
    void ServeSide() override;
    void DropClient() override;

private:
    int Listener = -1;
    int Client = -1;
};
