#include "serial/PortDevice.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// A server whose network cable is pulled sends nothing more: keep-alive probes notice within
// about 11 s where the connection would otherwise look alive for hours.
void SetNetworkOptions(int Fd) {
    const int on = 1, idle = 5, interval = 2, count = 3;
    ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(Fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(Fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(Fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(Fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Connects Fd to Address within the time left; 0 or the error.
int ConnectWithin(int Fd, const addrinfo& Address, int CancelFd, std::chrono::steady_clock::time_point End) {
    if (::connect(Fd, Address.ai_addr, Address.ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        pollfd fds[2] = {{Fd, POLLOUT, 0}, {CancelFd, POLLIN, 0}};
        const int n = ::poll(fds, CancelFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (CancelFd >= 0 && (fds[1].revents & POLLIN)) return ECANCELED;
        if (fds[0].revents == 0) continue;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
        return error;
    }
}

// One name lookup on a thread of its own: the system's resolver cannot be cancelled and may wait
// many seconds for a name server, which would hold up a reconnect loop that is asked to stop.
// Whoever ends last (the lookup or the one waiting for it) frees the result.
struct TLookup {
    std::string Host, Service;
    std::mutex Mutex; // guards Found, Error and Errno
    addrinfo* Found = nullptr;
    int Error = 0;
    int Errno = 0;
    int Pipe[2] = {-1, -1}; // the lookup thread closes the write end when done
    ~TLookup() {
        if (Found) ::freeaddrinfo(Found);
        for (int fd : Pipe)
            if (fd >= 0) ::close(fd);
    }
};

// Addresses of Host: at once for a numeric address, else within the time left and until CancelFd
// becomes readable. 0, a getaddrinfo error, or EAI_SYSTEM with Errno ECANCELED / ETIMEDOUT.
int LookUpHost(const std::string& Host, int Port, int CancelFd, std::chrono::steady_clock::time_point End,
               addrinfo*& Found, int& Errno) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    const std::string service = std::to_string(Port);
    if (::getaddrinfo(Host.c_str(), service.c_str(), &hints, &Found) == 0) return 0;

    auto lookup = std::make_shared<TLookup>();
    lookup->Host = Host;
    lookup->Service = service;
    if (::pipe2(lookup->Pipe, O_CLOEXEC) != 0) {
        Errno = errno;
        return EAI_SYSTEM;
    }
    hints.ai_flags = 0;
    std::thread([lookup, hints] {
        addrinfo* found = nullptr;
        const int error = ::getaddrinfo(lookup->Host.c_str(), lookup->Service.c_str(), &hints, &found);
        const int savedErrno = errno;
        const std::lock_guard<std::mutex> hold(lookup->Mutex);
        lookup->Found = found;
        lookup->Error = error;
        lookup->Errno = savedErrno;
        ::close(std::exchange(lookup->Pipe[1], -1)); // end of file wakes the waiting side
    }).detach();
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            Errno = ETIMEDOUT;
            return EAI_SYSTEM;
        }
        pollfd fds[2] = {{CancelFd, POLLIN, 0}, {lookup->Pipe[0], POLLIN, 0}};
        const int n = ::poll(CancelFd >= 0 ? fds : fds + 1, CancelFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Errno = errno;
            return EAI_SYSTEM;
        }
        if (CancelFd >= 0 && (fds[0].revents & POLLIN)) {
            Errno = ECANCELED;
            return EAI_SYSTEM;
        }
        if (fds[1].revents == 0) continue;
        const std::lock_guard<std::mutex> hold(lookup->Mutex);
        Found = std::exchange(lookup->Found, nullptr);
        Errno = lookup->Errno;
        return lookup->Error;
    }
}

} // namespace

bool IsNetworkPort(const std::string& Path) {
    return Path.size() >= 6 && ::strncasecmp(Path.c_str(), "tcp://", 6) == 0;
}

bool SplitNetworkPort(const std::string& Path, std::string& Host, int& Port) {
    if (!IsNetworkPort(Path)) return false;
    const std::string rest = Path.substr(6);
    size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
        Host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        Host = rest.substr(0, colon);
        if (Host.find(':') != std::string::npos) return false; // IPv6 addresses go in brackets
    }
    const std::string digits = rest.substr(colon + 1);
    if (Host.empty() || digits.empty() || digits.size() > 5) return false;
    Port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        Port = Port * 10 + (c - '0');
    }
    return Port >= 1 && Port <= 65535;
}

bool TPortDevice::Open(const std::string& Path, int CancelFd, std::string& Error) {
    Close();
    Network = IsNetworkPort(Path);
    const bool opened = Network ? Connect(Path, CancelFd, Error) : OpenSerial(Path, Error);
    if (opened) OpenPath = Path;
    return opened;
}

bool TPortDevice::OpenSerial(const std::string& Path, std::string& Error) {
    const int fd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        Error = Path + ": " + std::strerror(err);
        if (err == EBUSY) Error = Path + ": in use by another program (" + std::strerror(err) + ")";
        if (err == EACCES) Error += " (the user needs read and write rights, e.g. the dialout group)";
        return false;
    }
    struct stat st {};
    if (!::isatty(fd) || ::fstat(fd, &st) != 0) {
        Error = Path + ": not a serial device";
        ::close(fd);
        return false;
    }
    // flock keeps out programs of this kind, the lock file the others, TIOCEXCL later openers.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Error = Path + ": in use by another program";
        ::close(fd);
        return false;
    }
    int holder = 0;
    if (Lock.Acquire(Path, holder) == TLockResult::InUse) {
        Error = Path + ": in use by another program (process " + std::to_string(holder) + " holds " +
                UucpLockPath(Path) + ")";
        ::close(fd);
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    Device = st.st_rdev;
    Handle = fd;
    return true;
}

bool TPortDevice::Connect(const std::string& Path, int CancelFd, std::string& Error) {
    std::string host;
    int port = 0;
    if (!SplitNetworkPort(Path, host, port)) {
        Error = Path + ": not a network port (write tcp://HOST:PORT)";
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    addrinfo* found = nullptr;
    int lookupErrno = 0;
    if (const int err = LookUpHost(host, port, CancelFd, end, found, lookupErrno); err != 0) {
        const std::string reason =
            err != EAI_SYSTEM              ? ::gai_strerror(err)
            : lookupErrno == ETIMEDOUT     ? "no answer within " + std::to_string(kConnectTimeoutMs / 1000) + " s"
                                           : std::strerror(lookupErrno);
        Error = Path + ": cannot find host " + host + " (" + reason + ")";
        return false;
    }
    int error = ECONNREFUSED;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        error = ConnectWithin(fd, *a, CancelFd, end);
        if (error == 0) {
            SetNetworkOptions(fd);
            Handle = fd;
            break;
        }
        ::close(fd);
        if (error == ETIMEDOUT || error == ECANCELED) break;
    }
    ::freeaddrinfo(found);
    if (Handle >= 0) return true;
    if (error == ETIMEDOUT)
        Error = Path + ": no answer within " + std::to_string(kConnectTimeoutMs / 1000) + " s";
    else
        Error = Path + ": " + std::strerror(error);
    return false;
}

void TPortDevice::Close() {
    if (Handle < 0) return;
    // The exclusive flag stays on the terminal after close and would keep every later opener
    // without root rights out while the other side lives on (pseudo-terminals, virtual ports).
    if (!Network) ::ioctl(Handle, TIOCNXCL);
    ::close(Handle);
    Handle = -1;
    Lock.Release();
}

bool TPortDevice::NodeGone(std::string& Reason) const {
    if (Handle < 0 || Network) return false;
    struct stat st {};
    if (::stat(OpenPath.c_str(), &st) != 0) {
        Reason = OpenPath + " is gone (" + std::strerror(errno) + ")";
        return true;
    }
    if (st.st_rdev != Device) {
        Reason = OpenPath + " now belongs to another device";
        return true;
    }
    return false;
}
