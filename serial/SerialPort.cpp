#include "serial/SerialPort.h"

#include "serial/SerialBaud.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kWriteTimeoutMs = 1000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsHangUp(int Errno) {
    return Errno == EIO || Errno == ENXIO || Errno == ENODEV || Errno == EBADF;
}

} // namespace

std::string CommErrorText(const char* Name, const std::string& Reason, unsigned PortNr) {
    return std::string("WARNING:  ") + Name + " Failed with the following error: \n" + Reason +
           "\nPort: " + std::to_string(PortNr) + "\n";
}

TPortEvent::TPortEvent() : EventFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TPortEvent::~TPortEvent() {
    if (EventFd >= 0) ::close(EventFd);
}

void TPortEvent::Set() {
    Signalled.store(true, std::memory_order_release);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(EventFd, &one, sizeof one);
}

void TPortEvent::Reset() {
    Signalled.store(false, std::memory_order_release);
    uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(EventFd, &value, sizeof value);
}

TSerialPort::TSerialPort() = default;

TSerialPort::~TSerialPort() {
    StopWorker();
    if (m_hComm >= 0) ::close(m_hComm);
}

bool TSerialPort::OpenComm(TSerialPortOwner* pPortOwner, unsigned portnr, int Baud, char Parity, int DataBits,
                           int StopBits, uint32_t NewEventMask, uint32_t NewSendBufferSize) {
    if (portnr < 1 || portnr > 99 || !pPortOwner) return false;
    StopWorker();
    StopEvent.Reset();
    SendEvent.Reset();

    Owner = pPortOwner;
    PortNr = portnr;
    EventMask = NewEventMask;
    SendBufferSize = NewSendBufferSize;
    SendBuffer.reset(new uint8_t[SendBufferSize > 0 ? SendBufferSize : 1]);
    if (!Ring) Ring.reset(new uint8_t[kRingSize]);
    Lost.store(false);

    std::lock_guard<std::mutex> lock(PortLock);
    if (m_hComm >= 0) {
        ::close(m_hComm);
        m_hComm = -1;
    }
    LastOpenError.clear();
    const std::string path = Owner->PortDevicePath(portnr);
    if (path.empty()) {
        LastOpenError = "COM" + std::to_string(portnr) + " has no device";
        return false;
    }

    // Exclusive: TIOCEXCL keeps out other openers, the lock also those running as root.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LastOpenError = path + ": " + std::strerror(errno);
        if (errno == EACCES)
            LastOpenError += " (the user needs read and write rights, e.g. the dialout group)";
        return false;
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked || !::isatty(fd)) {
        LastOpenError = path + (locked ? ": not a serial device" : ": in use by another program");
        ::close(fd);
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    m_hComm = fd;

    ApplySettings(Baud, Parity, DataBits, StopBits);
    Purge();
    return true;
}

bool TSerialPort::ApplySettings(int Baud, char Parity, int DataBits, int StopBits) {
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
    struct termios tio {};
    if (::tcgetattr(m_hComm, &tio) != 0) {
        ReportCommError("GetCommState()", errno);
        return false;
    }

    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    bool valid = Baud > 0 && DataBits >= 5 && DataBits <= 8 && (StopBits == 1 || StopBits == 2);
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
    if (m_hComm >= 0) ::tcflush(m_hComm, TCIOFLUSH);
}

bool TSerialPort::StartWorker() {
    if (WorkerThread.joinable()) return true;
    std::promise<void> started;
    try {
        WorkerAlive.store(true, std::memory_order_release);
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

void TSerialPort::WorkerLoop(std::promise<void>* Started) {
    {
        std::lock_guard<std::mutex> lock(PortLock);
        Purge();
    }
    Started->set_value();
    for (;;) {
        // Stop comes before a send, a send before received data.
        pollfd fds[3] = {{StopEvent.Fd(), POLLIN, 0}, {SendEvent.Fd(), POLLIN, 0}, {-1, POLLIN, 0}};
        if (!Lost.load(std::memory_order_acquire)) fds[2].fd = m_hComm;
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) {
            ReportCommError("WaitCommEvent()", errno);
            continue;
        }
        if (StopEvent.IsSet()) break;
        if (SendEvent.IsSet()) {
            SendPending();
            continue;
        }
        if (fds[2].revents == 0) continue;
        if (EventMask & EV_RXCHAR) ReceiveBurst();
        if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            ReceiveBurst(); // keep what was still queued
            MarkDeviceLost(EIO);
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

void TSerialPort::ReceiveBurst() {
    const int64_t start = NowMs();
    uint8_t chunk[kReadChunk];
    int queued = 0; // bytes known to wait in the input queue; it only grows until read
    for (;;) {
        if (StopEvent.IsSet() || Lost.load(std::memory_order_acquire)) return;
        ssize_t n;
        {
            std::lock_guard<std::mutex> lock(PortLock);
            if (queued <= 0 && ::ioctl(m_hComm, FIONREAD, &queued) != 0) {
                const int err = errno;
                if (IsHangUp(err))
                    MarkDeviceLost(err);
                else
                    ReportCommError("ClearCommError()", err);
                return;
            }
            if (queued <= 0) return;
            if (NowMs() - start > kBurstMilliseconds) return;
            n = ::read(m_hComm, chunk, kReadChunk);
        }
        if (n < 0) {
            const int err = errno;
            if (err == EAGAIN || err == EINTR) {
                queued = 0;
                continue;
            }
            if (IsHangUp(err))
                MarkDeviceLost(err);
            else
                ReportCommError("ReadFile()", err);
            return;
        }
        if (n == 0) { // end of file: the other end is gone
            MarkDeviceLost(EIO);
            return;
        }
        queued -= static_cast<int>(n);
        RxTotal.fetch_add(n, std::memory_order_acq_rel);
        StoreBytes(chunk, static_cast<int>(n));
    }
}

void TSerialPort::MarkDeviceLost(int Errno) {
    if (Lost.exchange(true, std::memory_order_acq_rel)) return;
    ReportCommError("ReadFile()", Errno);
}

void TSerialPort::SendPending() {
    SendEvent.Reset();
    std::lock_guard<std::mutex> lock(PortLock);
    if (Lost.load(std::memory_order_acquire)) return;
    Purge(); // unread input and pending output are discarded before every write
    const uint32_t count = SendCount.load(std::memory_order_acquire);
    uint32_t done = 0;
    const int64_t deadline = NowMs() + kWriteTimeoutMs + static_cast<int64_t>(count) * kWriteTimeoutMs / 1000;
    while (done < count && !StopEvent.IsSet()) {
        const ssize_t n = ::write(m_hComm, SendBuffer.get() + done, count - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        const int err = n < 0 ? errno : EIO;
        if (err == EINTR) continue;
        if (err == EAGAIN && NowMs() < deadline) {
            pollfd fds[2] = {{m_hComm, POLLOUT, 0}, {StopEvent.Fd(), POLLIN, 0}};
            ::poll(fds, 2, static_cast<int>(deadline - NowMs()));
            continue;
        }
        ReportCommError("WriteFile()", err == EAGAIN ? ETIMEDOUT : err);
        return;
    }
}

bool TSerialPort::SendBytes(const uint8_t* Data, int Count) {
    if (m_hComm < 0 || !SendBuffer || Count < 0 || static_cast<uint32_t>(Count) > SendBufferSize)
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
    return w + 1 == r || (w == kRingSize - 1 && r == 0);
}

void TSerialPort::StoreBytes(const uint8_t* Chunk, int Count) {
    if (RingFull()) {
        DroppedTotal.fetch_add(Count, std::memory_order_acq_rel);
        return;
    }
    uint32_t w = RingWrite.load(std::memory_order_relaxed);
    const uint32_t r = RingRead.load(std::memory_order_acquire);
    const uint32_t room = (r + kRingSize - w - 1) % kRingSize;
    const uint32_t n = static_cast<uint32_t>(Count) < room ? static_cast<uint32_t>(Count) : room;
    const uint32_t first = n < kRingSize - w ? n : kRingSize - w;
    std::memcpy(Ring.get() + w, Chunk, first);
    std::memcpy(Ring.get(), Chunk + first, n - first);
    w = (w + n) % kRingSize;
    RingWrite.store(w, std::memory_order_release); // published after the bytes are stored
    if (n < static_cast<uint32_t>(Count)) DroppedTotal.fetch_add(Count - n, std::memory_order_acq_rel);
}

int TSerialPort::FetchBytes(uint8_t* Dest, int MaxCount) {
    if (!Ring || MaxCount <= 0) return 0;
    uint32_t r = RingRead.load(std::memory_order_relaxed);
    const uint32_t w = RingWrite.load(std::memory_order_acquire);
    const uint32_t available = (w + kRingSize - r) % kRingSize;
    const uint32_t n =
        static_cast<uint32_t>(MaxCount) < available ? static_cast<uint32_t>(MaxCount) : available;
    const uint32_t first = n < kRingSize - r ? n : kRingSize - r;
    std::memcpy(Dest, Ring.get() + r, first);
    std::memcpy(Dest + first, Ring.get(), n - first);
    r = (r + n) % kRingSize;
    RingRead.store(r, std::memory_order_release);
    return static_cast<int>(n);
}

void TSerialPort::StopWorker() {
    if (!WorkerThread.joinable()) return;
    StopEvent.Set();
    WorkerThread.join();
}

void TSerialPort::CloseComm() {
    StopWorker();
    std::lock_guard<std::mutex> lock(PortLock);
    if (m_hComm >= 0) ::close(m_hComm);
    m_hComm = -1;
    StopEvent.Reset();
    SendEvent.Reset();
}

void TSerialPort::ReportCommError(const char* Name, int Errno) {
    if (Owner) Owner->ShowPortWarning(CommErrorText(Name, std::strerror(Errno), PortNr));
}
