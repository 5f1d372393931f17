/*
 * Runs one port with a worker thread that waits in poll for a stop, a send request or received
 * data. OpenComm prepares the port and StartWorker then starts the thread; received bytes go
 * through a ring buffer to FetchBytes, and SendBytes hands over a block that the worker writes.
 * PortLock guards the handle and the send buffer, OutageLock the outage list, and atomics the ring
 * positions and link state. When a device is lost, the worker records an outage and, if
 * reconnecting is on, tries to open the path again until it succeeds or is stopped.
 */
#include "serial/SerialPort.h"

#include "serial/SerialBaud.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kWriteTimeoutMs = 1000;

// A steady clock, so that setting the system time does not move deadlines and retry times.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// These errors mean that the device or connection is gone and lead to LoseDevice; others are only
// reported.
bool IsHangUp(int Errno) {
    return Errno == EIO || Errno == ENXIO || Errno == ENODEV || Errno == EBADF || Errno == ECONNRESET ||
           Errno == ETIMEDOUT || Errno == EPIPE || Errno == EHOSTUNREACH || Errno == ENETUNREACH;
}

constexpr int kNodeCheckMs = 1000;

} // namespace

std::string CommErrorText(const char* Name, const std::string& Reason, unsigned PortNr) {
    return std::string("WARNING:  ") + Name + " Failed with the following error: \n" + Reason +
           "\nPort: " + std::to_string(PortNr) + "\n";
}

std::string PlainOperationName(const char* Name) {
    static const std::pair<const char*, const char*> names[] = {
        {"ReadFile()", "reading"},
        {"GetOverlappedResults() in ReadFile()", "reading"},
        {"WriteFile()", "writing"},
        {"WaitCommEvent()", "waiting for data"},
        {"ClearCommError()", "asking for the input queue"},
        {"SetCommTimeouts()", "setting non-blocking mode"},
        {"SetCommMask()", "setting the event mask"},
        {"GetCommState()", "reading the line settings"},
        {"BuildCommDCB()", "setting the line (baud rate, parity, bits)"},
        {"SetCommState()", "setting the line (baud rate, parity, bits)"},
        {"Create Thread Error", "starting the reader thread"},
    };
    for (const auto& [windows, plain] : names)
        if (std::strcmp(windows, Name) == 0) return plain;
    // An operation not in the table is returned under its own name.
    return Name;
}

void TSerialPortOwner::PortError(const char* Operation, const std::string& Reason, unsigned PortNr) {
    ShowPortWarning(CommErrorText(Operation, Reason, PortNr));
}

// The event is held twice: as a flag that can be checked without a system call, and as a
// descriptor that poll can wait on.
TPortEvent::TPortEvent() : EventFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TPortEvent::~TPortEvent() {
    if (EventFd >= 0) ::close(EventFd);
}

void TPortEvent::Set() {
    // The flag is set before the write, so that a thread woken through the descriptor finds it
    // set.
    Signalled.store(true, std::memory_order_release);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(EventFd, &one, sizeof one);
}

void TPortEvent::Reset() {
    Signalled.store(false, std::memory_order_release);
    uint64_t value;
    // One read clears the counter however often Set was called, so several requests merge into
    // one. Non-blocking mode lets it return when nothing was set.
    [[maybe_unused]] ssize_t n = ::read(EventFd, &value, sizeof value);
}

TSerialPort::TSerialPort() = default;

TSerialPort::~TSerialPort() {
    // The worker uses the handle, so it has to end before the device closes. Destroying a running
    // std::thread would also end the program.
    StopWorker();
    Comm.Close();
}

bool TSerialPort::OpenComm(TSerialPortOwner* pPortOwner, unsigned portnr, int NewBaud, char NewParity,
                           int NewDataBits, int NewStopBits, uint32_t NewEventMask, uint32_t NewSendBufferSize) {
    if (portnr < 1 || portnr > 99 || !pPortOwner) return false;
    // The worker has to be gone before the buffers and settings below are replaced, as it reads
    // them without a lock.
    StopWorker();
    StopEvent.Reset();
    SendEvent.Reset();

    Owner = pPortOwner;
    PortNr = portnr;
    EventMask = NewEventMask;
    SendBufferSize = NewSendBufferSize;
    SendBuffer.reset(new uint8_t[SendBufferSize > 0 ? SendBufferSize : 1]);
    // The ring and its positions are kept when the port is opened again, so bytes not yet fetched
    // stay available.
    if (!Ring) Ring.reset(new uint8_t[kRingSize]);
    Baud = NewBaud;
    Parity = NewParity;
    DataBits = NewDataBits;
    StopBits = NewStopBits;

    std::lock_guard<std::mutex> lock(PortLock);
    Comm.Close();
    m_hComm = -1;
    State.store(TLinkState::Closed, std::memory_order_release);
    LastOpenError.clear();
    Path = Owner->PortDevicePath(portnr);
    if (Path.empty()) {
        LastOpenError = "COM" + std::to_string(portnr) + " has no device";
        return false;
    }
    // No cancel descriptor is given here, so a network port can hold the caller for up to
    // kConnectTimeoutMs.
    if (!Comm.Open(Path, -1, LastOpenError)) return false;
    m_hComm = Comm.Fd();
    ApplySettings();
    Purge();
    RxAtConnect.store(RxTotal.load());
    Connections.fetch_add(1, std::memory_order_acq_rel);
    // Set last, when the handle, the settings and the counters are in place.
    State.store(TLinkState::Connected, std::memory_order_release);
    return true;
}

void TSerialPort::SetReconnect(bool On, int IntervalMs) {
    Reconnect = On;
    ReconnectIntervalMs = IntervalMs > 0 ? IntervalMs : 1000;
}

// Runs after each successful open, including a reconnect, since a device that comes back does not
// keep its settings. Both callers hold PortLock.
bool TSerialPort::ApplySettings() {
    // Non-blocking reads and writes: the worker waits with poll() and bounds its own waits.
    const int flags = ::fcntl(m_hComm, F_GETFL);
    if (flags < 0 || ::fcntl(m_hComm, F_SETFL, flags | O_NONBLOCK) != 0) {
        ReportCommError("SetCommTimeouts()", errno);
        return false;
    }
    if ((EventMask & ~static_cast<uint32_t>(0x1FFF)) != 0) {
        ReportCommError("SetCommMask()", EINVAL);
        return false;
    }
    if (Comm.IsNetwork()) return true; // the device server keeps the line settings of its own
    struct termios tio {};
    if (::tcgetattr(m_hComm, &tio) != 0) {
        ReportCommError("GetCommState()", errno);
        return false;
    }

    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // The size bits are cleared before the new size is added: cfmakeraw has set CS8, whose bits
    // include those of CS7, so adding CS7 alone would leave 8 bits.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    // With both at 0 a read returns at once with whatever is there, even nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    bool valid = Baud > 0 && DataBits >= 5 && DataBits <= 8 && (StopBits == 1 || StopBits == 2);
    // The range check above protects the table index: 7 data bits take sizes[2], which is CS7.
    if (valid) tio.c_cflag |= sizes[DataBits - 5] | (StopBits == 2 ? CSTOPB : 0);
    switch (Parity) {
    case 'N':
    case 'n':
        break;
    case 'E':
    case 'e':
        tio.c_cflag |= PARENB;
        break;
    case 'O':
    case 'o':
        tio.c_cflag |= PARENB | PARODD;
        break;
    case 'M':
    case 'm':
        // CMSPAR makes the parity bit constant: 1 (mark) together with PARODD, 0 (space) without
        // it.
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case 'S':
    case 's':
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        valid = false;
    }
    if (!valid) {
        ReportCommError("BuildCommDCB()", EINVAL);
        return false;
    }
    if (::tcsetattr(m_hComm, TCSANOW, &tio) != 0) {
        ReportCommError("SetCommState()", errno);
        return false;
    }
    // The rate comes after tcsetattr, because tio still holds the rate code read from the device,
    // and writing it later would put that back.
    if (const int err = SetDeviceBaud(m_hComm, Baud); err != 0) {
        ReportCommError("SetCommState()", err);
        return false;
    }
    // RTS on; a pseudo-terminal has no modem lines, which is no failure.
    int rts = TIOCM_RTS;
    ::ioctl(m_hComm, TIOCMBIS, &rts);
    return true;
}

void TSerialPort::Purge() {
    if (m_hComm < 0) return;
    if (!Comm.IsNetwork()) {
        ::tcflush(m_hComm, TCIOFLUSH);
        return;
    }
    // A connection has no device queue to flush: what the server already sent is read and
    // dropped instead (not counted, as on a serial line).
    uint8_t scrap[4096];
    int queued = 0;
    // Only bytes reported as queued are read, so an end of file is not used up here but left for
    // ReceiveBurst to find.
    while (::ioctl(m_hComm, FIONREAD, &queued) == 0 && queued > 0)
        if (::read(m_hComm, scrap, std::min<size_t>(sizeof scrap, static_cast<size_t>(queued))) <= 0) break;
}

bool TSerialPort::StartWorker() {
    if (WorkerThread.joinable()) return true;
    std::promise<void> started;
    try {
        // Set before the thread exists, because WorkerLoop clears it at its end and a later store
        // here could overwrite that.
        WorkerAlive.store(true, std::memory_order_release);
        // The promise lives in this function's frame, so the wait below also keeps it valid until
        // the worker has used it.
        WorkerThread = std::thread(&TSerialPort::WorkerLoop, this, &started);
    } catch (const std::system_error& e) {
        WorkerAlive.store(false);
        ReportCommError("Create Thread Error", e.code().value());
        return false;
    }
    // Bytes that arrive from here on are past the worker's opening purge and are kept.
    started.get_future().wait();
    return true;
}

int TSerialPort::WaitTimeoutMs() const {
    // While reconnecting, the next attempt sets the wait, otherwise the next node check. One due
    // in 250 ms gives 250, an overdue one gives 0.
    const int64_t until = LinkState() == TLinkState::Reconnecting ? NextAttemptMs : NextNodeCheckMs;
    const int64_t left = until - NowMs();
    return left < 0 ? 0 : static_cast<int>(left);
}

void TSerialPort::WorkerLoop(std::promise<void>* Started) {
    {
        std::lock_guard<std::mutex> lock(PortLock);
        Purge();
    }
    NextNodeCheckMs = NowMs() + kNodeCheckMs;
    Started->set_value();
    for (;;) {
        // Stop comes before a send, a send before received data.
        const bool connected = LinkState() == TLinkState::Connected;
        // poll ignores a negative descriptor, so the third slot stays out of use while there is no
        // connection.
        pollfd fds[3] = {{StopEvent.Fd(), POLLIN, 0}, {SendEvent.Fd(), POLLIN, 0}, {-1, POLLIN | POLLRDHUP, 0}};
        if (connected) fds[2].fd = m_hComm;
        // In the other states nothing is due at a set time, so the worker sleeps until a stop or
        // send request.
        const int timeout = connected || LinkState() == TLinkState::Reconnecting ? WaitTimeoutMs() : -1;
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
            ReportCommError("WaitCommEvent()", errno);
            continue;
        }
        if (StopEvent.IsSet()) break;
        if (SendEvent.IsSet()) {
            SendPending();
            // Poll again before reading: the purge in SendPending may have emptied the queue, and
            // ReceiveBurst would take an empty first read for a lost device.
            continue;
        }
        if (LinkState() == TLinkState::Reconnecting) {
            if (NowMs() >= NextAttemptMs) TryReconnect();
            continue;
        }
        if (!connected) continue;
        if (NowMs() >= NextNodeCheckMs) CheckDeviceNode();
        if (fds[2].revents == 0) continue;
        // If the node check has just found the device lost, ReceiveBurst sees the changed state
        // and returns at once.
        if (EventMask & EV_RXCHAR) ReceiveBurst();
        if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // The burst above may have stopped at its time limit, or not run at all without
            // EV_RXCHAR.
            if (LinkState() == TLinkState::Connected) ReceiveBurst(); // keep what was still queued
            if (LinkState() == TLinkState::Connected) LoseDevice(std::strerror(EIO));
        }
        if (!Owner) continue;
        if (EventMask & EV_CTS) Owner->PortNotification(WM_USER + 2, PortNr);
        if (EventMask & EV_BREAK) Owner->PortNotification(WM_USER + 1, PortNr);
        if (EventMask & EV_ERR) Owner->PortNotification(WM_USER + 4, PortNr);
        if (EventMask & EV_RING) Owner->PortNotification(WM_USER + 5, PortNr);
        if (EventMask & EV_RXFLAG) Owner->PortNotification(WM_USER + 8, PortNr);
    }
    WorkerAlive.store(false, std::memory_order_release);
}

// Reads until the queue is empty, the time limit is reached or the link fails. Call it only when
// poll has reported the handle or the node is gone, because a first read that returns 0 bytes
// counts as a loss.
void TSerialPort::ReceiveBurst() {
    const int64_t start = NowMs();
    uint8_t chunk[kReadChunk];
    int queued = 0; // bytes known to wait in the input queue; it only grows until read
    bool first = true;
    for (;;) {
        if (StopEvent.IsSet() || LinkState() != TLinkState::Connected) return;
        ssize_t n;
        {
            // Held for the queue check and the read only. LoseDevice takes the same mutex, so it
            // has to be called after this block.
            std::lock_guard<std::mutex> lock(PortLock);
            if (queued <= 0 && ::ioctl(m_hComm, FIONREAD, &queued) != 0) {
                const int err = errno;
                if (!IsHangUp(err)) {
                    ReportCommError("ClearCommError()", err);
                    return;
                }
                queued = 0;
                first = true; // the read below names the loss
            }
            // An empty queue on the first look may be an end of file, which only a read shows.
            if (queued <= 0 && !first) return;
            // A steady stream must not keep the worker from stop and send requests; what is left
            // makes the next poll return at once.
            if (NowMs() - start > kBurstMilliseconds) return;
            n = ::read(m_hComm, chunk, kReadChunk);
        }
        const bool probe = queued <= 0;
        first = false;
        if (n < 0) {
            const int err = errno;
            if (err == EAGAIN || err == EINTR) {
                // Without known bytes, EAGAIN means there is nothing to read. With known bytes the
                // count is dropped and asked for again.
                if (probe) return;
                queued = 0;
                continue;
            }
            if (IsHangUp(err))
                LoseDevice(std::strerror(err));
            else
                ReportCommError("ReadFile()", err);
            return;
        }
        if (n == 0) { // end of file: the other end is gone
            LoseDevice(Comm.IsNetwork() ? "the connection was closed by the other end" : std::strerror(EIO));
            return;
        }
        // After 60 of 100 known bytes, 40 remain and the next round skips the ioctl. A result of 0
        // or less makes it ask again.
        queued -= static_cast<int>(n);
        // Counts all bytes read, including those StoreBytes then drops for lack of room.
        RxTotal.fetch_add(n, std::memory_order_acq_rel);
        StoreBytes(chunk, static_cast<int>(n));
    }
}

void TSerialPort::CheckDeviceNode() {
    // Without a new time WaitTimeoutMs would keep giving 0 and the worker would spin.
    NextNodeCheckMs = NowMs() + kNodeCheckMs;
    std::string reason;
    if (Comm.NodeGone(reason)) {
        ReceiveBurst(); // keep what was still queued
        if (LinkState() == TLinkState::Connected) LoseDevice(reason);
    }
}

// Records the loss once and moves to Reconnecting or Lost. The caller must hold neither PortLock
// nor OutageLock, as both are taken here in turn.
void TSerialPort::LoseDevice(const std::string& Reason) {
    if (LinkState() != TLinkState::Connected) return;
    {
        std::lock_guard<std::mutex> lock(OutageLock);
        TOutage outage;
        outage.Start = outage.End = std::chrono::system_clock::now();
        outage.Reason = Reason;
        OutageList.push_back(outage);
        LastReconnectError.clear();
    }
    if (Reconnect) {
        {
            // Closed at once: the lock file goes and the device is free for its return.
            std::lock_guard<std::mutex> lock(PortLock);
            Comm.Close();
            m_hComm = -1;
        }
        NextAttemptMs = NowMs() + ReconnectIntervalMs;
        State.store(TLinkState::Reconnecting, std::memory_order_release);
    } else {
        // Without reconnecting the handle stays open until CloseComm, the next OpenComm or the
        // destructor closes it.
        State.store(TLinkState::Lost, std::memory_order_release);
    }
    // The owner is told after the locks are released and the state has changed, so it can call
    // Outages from the callback.
    if (Owner) Owner->PortLost(Reason, PortNr);
}

void TSerialPort::TryReconnect() {
    std::string error;
    bool opened;
    {
        std::lock_guard<std::mutex> lock(PortLock);
        // The stop descriptor breaks off a waiting connect, so StopWorker need not sit out the
        // timeout. PortLock is held for the whole attempt.
        opened = Comm.Open(Path, StopEvent.Fd(), error);
        if (opened) {
            m_hComm = Comm.Fd();
            ApplySettings();
            Purge();
        }
    }
    if (!opened) {
        // The interval counts from the end of the failed attempt: a connect that times out after
        // 5000 ms, with an interval of 1000 ms, is repeated about every 6 seconds.
        NextAttemptMs = NowMs() + ReconnectIntervalMs;
        std::lock_guard<std::mutex> lock(OutageLock);
        LastReconnectError = error;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(OutageLock);
        if (!OutageList.empty()) {
            OutageList.back().End = std::chrono::system_clock::now();
            OutageList.back().Ongoing = false;
            OutageList.back().Returned = true;
        }
        LastReconnectError.clear();
    }
    RxAtConnect.store(RxTotal.load());
    Connections.fetch_add(1, std::memory_order_acq_rel);
    NextNodeCheckMs = NowMs() + kNodeCheckMs;
    State.store(TLinkState::Connected, std::memory_order_release);
    // By now the state is Connected and no lock is held, so the owner can send from this callback.
    if (Owner) Owner->PortBack(PortNr);
}

std::vector<TOutage> TSerialPort::Outages() const {
    std::lock_guard<std::mutex> lock(OutageLock);
    std::vector<TOutage> list = OutageList;
    // Only the returned copy gets the current time as its end; the stored outage stays open.
    for (TOutage& outage : list)
        if (outage.Ongoing) outage.End = std::chrono::system_clock::now();
    return list;
}

std::string TSerialPort::ReconnectError() const {
    std::lock_guard<std::mutex> lock(OutageLock);
    return LastReconnectError;
}

void TSerialPort::SendPending() {
    // Reset before the count is read, so that a SendBytes call arriving during the write wakes the
    // worker again.
    SendEvent.Reset();
    // Held until the write ends, so SendBytes cannot change the buffer halfway through.
    std::lock_guard<std::mutex> lock(PortLock);
    if (LinkState() != TLinkState::Connected) return;
    Purge(); // unread input and pending output are discarded before every write
    const uint32_t count = SendCount.load(std::memory_order_acquire);
    uint32_t done = 0;
    // One second plus one millisecond for each byte: 500 bytes get 1500 ms for the whole write,
    // not for each part.
    const int64_t deadline = NowMs() + kWriteTimeoutMs + static_cast<int64_t>(count) * kWriteTimeoutMs / 1000;
    while (done < count && !StopEvent.IsSet()) {
        // A closed connection must give an error, not the signal that would end the program.
        const ssize_t n = Comm.IsNetwork() ? ::send(m_hComm, SendBuffer.get() + done, count - done, MSG_NOSIGNAL)
                                           : ::write(m_hComm, SendBuffer.get() + done, count - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        // A write that takes nothing sets no errno, so it is treated as EIO.
        const int err = n < 0 ? errno : EIO;
        if (err == EINTR) continue;
        if (err == EAGAIN && NowMs() < deadline) {
            // Waits for room in the output queue, but a stop request ends the wait early.
            pollfd fds[2] = {{m_hComm, POLLOUT, 0}, {StopEvent.Fd(), POLLIN, 0}};
            ::poll(fds, 2, static_cast<int>(deadline - NowMs()));
            continue;
        }
        ReportCommError("WriteFile()", err == EAGAIN ? ETIMEDOUT : err);
        return;
    }
}

// True means only that the block was handed over; a failed write reaches the owner through
// PortError. There is one buffer, so a second call before the worker has taken the first block
// replaces it.
bool TSerialPort::SendBytes(const uint8_t* Data, int Count) {
    if (!IsConnected() || !SendBuffer || Count < 0 || static_cast<uint32_t>(Count) > SendBufferSize)
        return false;
    {
        std::lock_guard<std::mutex> lock(PortLock);
        if (Count > 0) std::memcpy(SendBuffer.get(), Data, static_cast<size_t>(Count));
        SendCount.store(static_cast<uint32_t>(Count), std::memory_order_release);
    }
    SendEvent.Set();
    return true;
}

bool TSerialPort::RingFull() const {
    const uint32_t w = RingWrite.load(std::memory_order_relaxed);
    const uint32_t r = RingRead.load(std::memory_order_acquire);
    // One slot always stays empty, since equal positions mean an empty ring. With 8 slots, write 7
    // and read 0 is full, and so is write 2 and read 3.
    return w + 1 == r || (w == kRingSize - 1 && r == 0);
}

// Only the worker moves RingWrite and only FetchBytes moves RingRead, so the two need no mutex.
// Bytes that do not fit are dropped and counted, and those already stored are kept.
void TSerialPort::StoreBytes(const uint8_t* Chunk, int Count) {
    if (RingFull()) {
        DroppedTotal.fetch_add(Count, std::memory_order_acq_rel);
        return;
    }
    uint32_t w = RingWrite.load(std::memory_order_relaxed);
    const uint32_t r = RingRead.load(std::memory_order_acquire);
    // With 8 slots, read 2 and write 5, the room is (2 + 8 - 5 - 1) % 8 = 4.
    const uint32_t room = (r + kRingSize - w - 1) % kRingSize;
    const uint32_t n = static_cast<uint32_t>(Count) < room ? static_cast<uint32_t>(Count) : room;
    // The copy is split at the end of the ring: 4 bytes from position 5 of 8 put 3 at the end and
    // 1 at the start, and the write position becomes 1.
    const uint32_t first = n < kRingSize - w ? n : kRingSize - w;
    std::memcpy(Ring.get() + w, Chunk, first);
    std::memcpy(Ring.get(), Chunk + first, n - first);
    w = (w + n) % kRingSize;
    RingWrite.store(w, std::memory_order_release); // published after the bytes are stored
    if (n < static_cast<uint32_t>(Count)) DroppedTotal.fetch_add(Count - n, std::memory_order_acq_rel);
}

// Takes up to MaxCount bytes without waiting and returns 0 when there are none. It must be called
// from one thread at a time, as the read position has a single owner.
int TSerialPort::FetchBytes(uint8_t* Dest, int MaxCount) {
    if (!Ring || MaxCount <= 0) return 0;
    uint32_t r = RingRead.load(std::memory_order_relaxed);
    // Pairs with the release store in StoreBytes, so the bytes up to this position are visible
    // here.
    const uint32_t w = RingWrite.load(std::memory_order_acquire);
    const uint32_t available = (w + kRingSize - r) % kRingSize;
    const uint32_t n =
        static_cast<uint32_t>(MaxCount) < available ? static_cast<uint32_t>(MaxCount) : available;
    const uint32_t first = n < kRingSize - r ? n : kRingSize - r;
    std::memcpy(Dest, Ring.get() + r, first);
    std::memcpy(Dest + first, Ring.get(), n - first);
    r = (r + n) % kRingSize;
    // Moved only after the copy, because it gives these slots back to the worker for writing.
    RingRead.store(r, std::memory_order_release);
    return static_cast<int>(n);
}

// Must not be called from an owner callback on the worker, which would then wait for itself.
// StopEvent stays set until OpenComm or CloseComm resets it, and a worker started before that
// would end at once.
void TSerialPort::StopWorker() {
    if (!WorkerThread.joinable()) return;
    StopEvent.Set();
    WorkerThread.join();
}

void TSerialPort::CloseComm() {
    StopWorker();
    {
        std::lock_guard<std::mutex> lock(PortLock);
        Comm.Close();
        m_hComm = -1;
        State.store(TLinkState::Closed, std::memory_order_release);
        StopEvent.Reset();
        SendEvent.Reset();
    }
    std::lock_guard<std::mutex> lock(OutageLock);
    for (TOutage& outage : OutageList)
        if (outage.Ongoing) {
            // An outage still open ends with the closing, and Returned is not set because the
            // device did not come back.
            outage.End = std::chrono::system_clock::now();
            outage.Ongoing = false;
        }
}

// Some callers, such as ApplySettings and SendPending, hold PortLock here, so the owner's
// PortError must not call SendBytes or CloseComm, which take it as well.
void TSerialPort::ReportCommError(const char* Name, int Errno) {
    if (Owner) Owner->PortError(Name, std::strerror(Errno), PortNr);
}
