/*
 * Gives the simulator something a program can open, either a pseudo-terminal reached through
 * claimed links or a listening TCP socket. Both ports follow the same cycle: Open sets up the
 * descriptors and PortName, WaitForClient sleeps until a program is there, and ClientFd is then
 * read and written until DropClient. The pseudo-terminal keeps one master descriptor throughout
 * and judges presence by its hang-up state, while TCP gets a new descriptor for each connection.
 * The descriptors start at -1, so the destructors also cope with an Open that failed halfway.
 */
#include "SimulatorPort.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Sleeps in ppoll on Fd (or only for TimeoutMs when Fd is -1); false when a signal came.
bool Sleep(int Fd, int TimeoutMs, const sigset_t& WaitMask) {
    // With a negative descriptor ppoll skips the entry, so the call becomes a plain timed sleep.
    pollfd p{Fd, POLLIN, 0};
    const timespec timeout{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000000L};
    // WaitMask is swapped in only for the duration of the call, so a signal the caller keeps
    // blocked is delivered here and ends the sleep, rather than slipping in just before it.
    const int r = ::ppoll(&p, 1, TimeoutMs < 0 ? nullptr : &timeout, &WaitMask);
    return !(r < 0 && errno == EINTR);
}

// The zero time-out makes this a look at the present state. Linux reports POLLHUP on a master for
// as long as nobody has the slave side open.
bool HasHungUp(int Fd) {
    pollfd p{Fd, POLLIN, 0};
    ::poll(&p, 1, 0);
    return (p.revents & POLLHUP) != 0;
}

} // namespace

// ---- pseudo-terminal

TPtyPort::~TPtyPort() {
    Claims.clear(); // links go before the terminal they point to
    if (Watch >= 0) ::close(Watch);
    if (Master >= 0) ::close(Master);
}

// On failure the descriptors and links obtained so far stay in the object, and its destructor
// releases them.
bool TPtyPort::Open(const std::vector<std::string>& Links, std::string& Error) {
    int slave = -1;
    char name[256];
    // Raw mode from the start: otherwise the terminal would echo the simulator's own stream back
    // to the master, where it would be read as commands, and would translate line ends.
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&Master, &slave, name, &raw, nullptr) != 0) {
        Error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    ::close(slave); // with nobody on the other side the terminal hangs up: the simulator waits
    ::fcntl(Master, F_SETFL, ::fcntl(Master, F_GETFL) | O_NONBLOCK);
    ::fcntl(Master, F_SETFD, FD_CLOEXEC);
    PortName = name;
    // Added after our own slave descriptor is closed, so that open raises no event. Non-blocking,
    // because WaitForClient reads events until none are left.
    Watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Watch >= 0 && ::inotify_add_watch(Watch, name, IN_OPEN) < 0) {
        ::close(Watch);
        // Without a watch WaitForClient still works, but notices a program only at its one-second
        // check.
        Watch = -1;
    }

    // The asked-for link first: without it the simulator is of no use to whoever asked.
    for (size_t k = Links.size(); k-- > 0;) {
        auto claim = std::make_unique<TLinkClaim>();
        std::string message;
        if (claim->Claim(Links[k], PortName, message) == TLinkClaim::TResult::Made) {
            Claims.push_back(std::move(claim));
            continue;
        }
        // With two links, index 1 is claimed first and must succeed, while a failure at index 0 is
        // only reported. With a single link, index 0 is itself required.
        const bool optional = k == 0 && Links.size() > 1;
        if (!optional) {
            Error = message;
            return false;
        }
        std::fprintf(stderr, "qmxtool simulate: %s; carrying on with %s only\n", message.c_str(),
                     Links.back().c_str());
    }
    return true;
}

bool TPtyPort::WaitForClient(const sigset_t& WaitMask) {
    char events[4096];
    for (;;) {
        // State is checked before each sleep and events are drained after it, so an open that
        // falls between check and sleep leaves an event queued and the sleep ends at once.
        if (!HasHungUp(Master)) return true;
        // The watch wakes us when a program opens the terminal; the time-out only guards
        // against an open the watch did not see.
        if (!Sleep(Watch, 1000, WaitMask)) return false;
        while (Watch >= 0 && ::read(Watch, events, sizeof events) > 0) {
        }
    }
}

// ---- TCP

bool SplitListenAddress(const std::string& Address, std::string& Host, std::string& Port) {
    // The last colon separates the port: "[::1]:8080" gives host "::1" and port "8080", while a
    // bare "::1" leaves the host ":" and is refused.
    const size_t colon = Address.rfind(':');
    if (colon == std::string::npos) {
        Host = "127.0.0.1";
        Port = Address;
    } else {
        Host = Address.substr(0, colon);
        Port = Address.substr(colon + 1);
        if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']')
            Host = Host.substr(1, Host.size() - 2);
        else if (Host.find(':') != std::string::npos)
            return false; // an IPv6 address needs its brackets
    }
    // At most five digits reach stoi, so it cannot overflow; "70000" passes the digit test and
    // fails the range test.
    if (Host.empty() || Port.empty() || Port.size() > 5) return false;
    for (char c : Port)
        if (c < '0' || c > '9') return false;
    return std::stoi(Port) <= 65535;
}

namespace {

std::string PeerName(const sockaddr_storage& Peer) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (Peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(Peer);
        ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        port = ntohs(v4.sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(Peer);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    port = ntohs(v6.sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

} // namespace

TTcpPort::~TTcpPort() {
    DropClient();
    if (Listener >= 0) ::close(Listener);
}

bool TTcpPort::Open(const std::string& Address, std::string& Error) {
    std::string host, port;
    if (!SplitListenAddress(Address, host, port)) {
        Error = "--listen " + Address + " is not PORT, HOST:PORT or [IPv6]:PORT";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int r = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); r != 0) {
        Error = "cannot listen on " + Address + ": " + ::gai_strerror(r);
        return false;
    }
    int lastError = 0;
    // Tries the resolved addresses in order and stops at the first that can be bound and listened
    // on; one host name may resolve to both IPv4 and IPv6.
    for (addrinfo* a = found; a && Listener < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 4) == 0) {
            Listener = fd;
        } else {
            lastError = errno;
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (Listener < 0) {
        Error = "cannot listen on " + host + ":" + port + ": " + std::strerror(lastError);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(Listener, reinterpret_cast<sockaddr*>(&bound), &length);
    // Asks the socket for its port, since port 0 lets the system choose one and the name must show
    // the real number.
    const int actual = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                                         : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
    const bool v6 = host.find(':') != std::string::npos;
    // SplitListenAddress took the brackets off an IPv6 host; they go back so the port stays
    // distinguishable.
    PortName = "tcp://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(actual);
    return true;
}

bool TTcpPort::WaitForClient(const sigset_t& WaitMask) {
    while (Client < 0) {
        if (!Sleep(Listener, -1, WaitMask)) return false;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        // The listener is non-blocking, so a connection that vanished before this call gives -1
        // and another sleep. The client is non-blocking too, as the server reads it until nothing
        // is left.
        Client = ::accept4(Listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (Client < 0) continue;
        // Sends short answers and small pieces of stream at once instead of letting TCP gather
        // them.
        const int on = 1;
        ::setsockopt(Client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::fprintf(stderr, "qmxtool simulate: %s connected\n", PeerName(peer).c_str());
    }
    return true;
}

void TTcpPort::ServeSide() {
    // One program at a time, as on a serial line: later ones are turned away.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(Listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::fprintf(stderr, "qmxtool simulate: %s turned away: another program is connected\n",
                 PeerName(peer).c_str());
    ::close(fd);
}

void TTcpPort::DropClient() {
    // Makes a repeated call harmless, including the destructor's after the client has already been
    // dropped.
    if (Client < 0) return;
    ::close(Client);
    Client = -1;
    std::fprintf(stderr, "qmxtool simulate: the program disconnected\n");
}
