#pragma once
// One open serial device with a worker thread that moves received bytes into a receive ring
// and writes the bytes handed to it. The GUI thread never blocks on the device.

#include "serial/PortDevice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Event mask bits and the notifications the worker sends for them.
enum : uint32_t {
    EV_RXCHAR = 0x0001,
    EV_RXFLAG = 0x0002,
    EV_CTS = 0x0008,
    EV_BREAK = 0x0040,
    EV_ERR = 0x0080,
    EV_RING = 0x0100
};
enum : unsigned { WM_USER = 1024 };

// The side of the program a port reports to.
class TSerialPortOwner {
public:
    virtual ~TSerialPortOwner() = default;
    // Device path for a port number, empty when the number has no device.
    virtual std::string PortDevicePath(unsigned PortNr) = 0;
    // A warning for the operator; called from any thread and must not wait for the operator.
    virtual void ShowPortWarning(const std::string& Text) = 0;
    // Event-mask notifications (WM_USER + n), called on the worker thread.
    virtual void PortNotification(unsigned Message, unsigned PortNr) {
        (void)Message;
        (void)PortNr;
    }
    // A failed device call: Operation is the step ("ReadFile()", "SetCommState()", ...), Reason
    // the system's text. Shows the warning box text by default.
    virtual void PortError(const char* Operation, const std::string& Reason, unsigned PortNr);
    // The device went away (once per loss, worker thread).
    virtual void PortLost(const std::string& Reason, unsigned PortNr) { PortError("ReadFile()", Reason, PortNr); }
    // The device is back after a loss (worker thread).
    virtual void PortBack(unsigned PortNr) { (void)PortNr; }
};

// Connected: bytes flow. Reconnecting: the device went away and is tried again about once a
// second. Lost: it went away and reconnecting is off. Closed: not opened or closed again.
enum class TLinkState { Closed, Connected, Reconnecting, Lost };

// One time the device was away.
struct TOutage {
    std::chrono::system_clock::time_point Start, End; // End: when it came back or the port was closed
    bool Ongoing = true;
    bool Returned = false; // it came back (not closed while away)
    std::string Reason;
    double Seconds() const { return std::chrono::duration<double>(End - Start).count(); }
};

// A manual-reset event that a poll() can wait on.
class TPortEvent {
public:
    TPortEvent();
    ~TPortEvent();
    void Set();
    void Reset();
    bool IsSet() const { return Signalled.load(std::memory_order_acquire); }
    int Fd() const { return EventFd; }

private:
    std::atomic<bool> Signalled{false};
    int EventFd = -1;
};

class TSerialPort {
public:
    static constexpr uint32_t kRingSize = 2000001; // one slot always stays free
    static constexpr int kReadChunk = 18;
    static constexpr int kBurstMilliseconds = 500;

    TSerialPort();
    virtual ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Opens and sets up the device of port portnr (1..99) for Baud, Parity ('N', 'E', 'O', 'M', 'S'),
    // DataBits (5..8) and StopBits (1, 2). False when the device cannot be opened; true otherwise,
    // also when a later set-up step failed (that was reported to the owner).
    bool OpenComm(TSerialPortOwner* pPortOwner, unsigned portnr, int Baud, char Parity, int DataBits,
                  int StopBits, uint32_t EventMask, uint32_t SendBufferSize);
    // Whether the worker reopens a device that went away (by the same path, about every
    // IntervalMs) instead of stopping at the loss. Off until set; set before StartWorker.
    void SetReconnect(bool On, int IntervalMs = 1000);
    bool StartWorker();
    // Moves up to MaxCount received bytes, oldest first, into Dest; returns how many.
    int FetchBytes(uint8_t* Dest, int MaxCount);
    // Hands Count bytes to the worker, replacing a request it has not started on. False (nothing
    // sent) when no device is connected or the bytes do not fit the send buffer.
    bool SendBytes(const uint8_t* Data, int Count);
    // Bytes received since creation, those dropped at a full ring included.
    int64_t GetRxTotal() const { return RxTotal.load(std::memory_order_acquire); }
    // Bytes that arrived while the ring was full.
    int64_t GetDroppedTotal() const { return DroppedTotal.load(std::memory_order_acquire); }
    // Stops the worker and closes the device; returns when the worker has ended.
    void CloseComm();

    unsigned GetPortNr() const { return PortNr; }
    // Why the last OpenComm returned false: the device and the system's reason.
    const std::string& OpenError() const { return LastOpenError; }
    // Opened and not closed again, whether or not the device is there right now.
    bool IsOpen() const { return LinkState() != TLinkState::Closed; }
    bool IsConnected() const { return LinkState() == TLinkState::Connected; }
    TLinkState LinkState() const { return State.load(std::memory_order_acquire); }
    // The device stopped answering (unplugged, other end closed) and reconnecting is off; reported
    // once, bytes kept.
    bool DeviceLost() const { return LinkState() == TLinkState::Lost; }
    // The path opened: a device path or tcp://HOST:PORT.
    const std::string& DevicePath() const { return Path; }
    // Successful connections so far: the first open and every reconnection.
    uint32_t ConnectionCount() const { return Connections.load(std::memory_order_acquire); }
    // GetRxTotal when the current connection began.
    int64_t RxTotalAtConnect() const { return RxAtConnect.load(std::memory_order_acquire); }
    // Every time the device was away, oldest first.
    std::vector<TOutage> Outages() const;
    // Why the last reconnection attempt failed.
    std::string ReconnectError() const;

private:
    void WorkerLoop(std::promise<void>* Started);
    void ReceiveBurst();
    void SendPending();
    void StoreBytes(const uint8_t* Chunk, int Count);
    bool RingFull() const;
    void ReportCommError(const char* Name, int Errno);
    void LoseDevice(const std::string& Reason);
    void TryReconnect();
    void CheckDeviceNode();
    int WaitTimeoutMs() const;
    void Purge();
    void StopWorker();
    bool ApplySettings();

    std::atomic<uint32_t> SendCount{0};
    TPortDevice Comm;
    int m_hComm = -1; // Comm's descriptor while connected
    std::atomic<int64_t> RxTotal{0};
    std::atomic<int64_t> DroppedTotal{0};
    unsigned PortNr = 0;
    std::thread WorkerThread;
    std::mutex PortLock;
    std::atomic<bool> WorkerAlive{false};
    TPortEvent SendEvent;
    TPortEvent StopEvent;
    TSerialPortOwner* Owner = nullptr;
    std::unique_ptr<uint8_t[]> SendBuffer;
    std::unique_ptr<uint8_t[]> Ring;
    std::atomic<uint32_t> RingRead{0};
    std::atomic<uint32_t> RingWrite{0};
    uint32_t EventMask = 0;
    uint32_t SendBufferSize = 0;
    std::atomic<TLinkState> State{TLinkState::Closed};
    std::string LastOpenError;
    std::string Path;
    int Baud = 0;
    char Parity = 'N';
    int DataBits = 8;
    int StopBits = 1;
    bool Reconnect = false;
    int ReconnectIntervalMs = 1000;
    int64_t NextAttemptMs = 0; // worker only
    int64_t NextNodeCheckMs = 0;
    std::atomic<uint32_t> Connections{0};
    std::atomic<int64_t> RxAtConnect{0};
    mutable std::mutex OutageLock; // never held together with PortLock
    std::vector<TOutage> OutageList;
    std::string LastReconnectError;
};

// "WARNING:  <Name> Failed with the following error: \n<reason>\nPort: <n>\n"
std::string CommErrorText(const char* Name, const std::string& Reason, unsigned PortNr);
// The step of a device call in plain words: "ReadFile()" -> "reading", ...
std::string PlainOperationName(const char* Name);
