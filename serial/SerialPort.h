#pragma once
// One open serial device with a worker thread that moves received bytes into a receive ring
// and writes the bytes handed to it. The GUI thread never blocks on the device.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
    bool StartWorker();
    // Moves up to MaxCount received bytes, oldest first, into Dest; returns how many.
    int FetchBytes(uint8_t* Dest, int MaxCount);
    // Hands Count bytes to the worker, replacing a request it has not started on. False (nothing
    // sent) when no device is open or the bytes do not fit the send buffer.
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
    bool IsOpen() const { return m_hComm >= 0; }
    // The device stopped answering (unplugged, other end closed); reported once, bytes kept.
    bool DeviceLost() const { return Lost.load(std::memory_order_acquire); }

private:
    void WorkerLoop(std::promise<void>* Started);
    void ReceiveBurst();
    void SendPending();
    void StoreBytes(const uint8_t* Chunk, int Count);
    bool RingFull() const;
    void ReportCommError(const char* Name, int Errno);
    void MarkDeviceLost(int Errno);
    void Purge();
    void StopWorker();
    bool ApplySettings(int Baud, char Parity, int DataBits, int StopBits);

    std::atomic<uint32_t> SendCount{0};
    int m_hComm = -1;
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
    std::atomic<bool> Lost{false};
    std::string LastOpenError;
};

// "WARNING:  <Name> Failed with the following error: \n<reason>\nPort: <n>\n"
std::string CommErrorText(const char* Name, const std::string& Reason, unsigned PortNr);
