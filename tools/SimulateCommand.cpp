// qmxtool simulate: a simulated sensor on a pseudo-terminal.

#include "CommandLine.h"
#include "Commands.h"
#include "SensorSimulator.h"

#include "serial/PortChoice.h"
#include "serial/PortMap.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char* const kUsage =
    "usage: qmxtool simulate [--link PATH] [--baud N] [--format 2|3] [--vehicles] [--seed N]\n"
    "                        [--bytes N] [--record FILE]\n"
    "\n"
    "Opens a pseudo-terminal, prints its device path and behaves like a sensor on it: distance\n"
    "frames at the pace of the baud rate (default 115200, 10 bits a byte) while a program has the\n"
    "port open, a road surface with vehicles passing, readings without echo and a damaged frame now\n"
    "and then. It answers the set-up commands (#RS, #BR, #PO, #D12, #D34, #D56, #DT, #SU, #ST) and\n"
    "pauses its stream for two seconds after each, as a sensor in set-up does.\n"
    "\n"
    "  --link PATH    also make PATH a symbolic link to the terminal\n"
    "  --format 2|3   2-byte or 3-byte frames (default 3)\n"
    "  --vehicles     send a \"#CART\" vehicle line as each vehicle begins\n"
    "  --seed N       the same seed gives the same stream (default 1)\n"
    "  --bytes N      stop streaming after N bytes (it keeps answering commands)\n"
    "  --record FILE  write every byte sent to FILE\n"
    "\n"
    "The program's port dialog lists the running simulator first. SIGUSR1 ends the stream (commands\n"
    "are still answered); Ctrl-C or SIGTERM stops the simulator.\n";

std::atomic<bool> Stopping{false};
std::atomic<bool> StreamEnded{false};
void OnEndStream(int) {
    StreamEnded = true;
}
void OnSignal(int) {
    Stopping = true;
}

int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool simulate: %s\n\n%s", Message.c_str(), kUsage);
    return 2;
}

using TClock = std::chrono::steady_clock;
int64_t Ms(TClock::time_point From, TClock::time_point To) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(To - From).count();
}

// Replaces Link by a symbolic link to Target; an existing file that is not a link is left alone.
bool MakeLink(const std::string& Link, const std::string& Target) {
    struct stat st {};
    if (::lstat(Link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "qmxtool simulate: %s exists and is not a link; not replaced\n",
                         Link.c_str());
            return false;
        }
        ::unlink(Link.c_str());
    }
    if (::symlink(Target.c_str(), Link.c_str()) != 0) {
        std::fprintf(stderr, "qmxtool simulate: cannot make the link %s: %s\n", Link.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

bool WriteAll(int Fd, const std::string& Text) {
    size_t done = 0;
    for (int tries = 0; done < Text.size() && tries < 1000; ++tries) {
        const ssize_t n = ::write(Fd, Text.data() + done, Text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else
            ::usleep(1000);
    }
    return done == Text.size();
}

} // namespace

int RunSimulateCommand(int Argc, char** Argv) {
    TCommandLine args({"--link", "--baud", "--format", "--seed", "--bytes", "--record"},
                      {"--vehicles", "--help", "-h"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    long long baud = 0, format = 0, seed = 0, limit = 0;
    if (!args.IntValue("--baud", 115200, 1, 4000000, baud) || !args.IntValue("--format", 3, 2, 3, format) ||
        !args.IntValue("--seed", 1, 0, UINT32_MAX, seed) || !args.IntValue("--bytes", 0, 0, INT64_MAX, limit))
        return UsageError(args.ErrorText());
    if (!IsKnownBaud(static_cast<int>(baud)))
        return UsageError("--baud " + std::to_string(baud) + " is not a rate the sensors use");
    if (!args.Positional().empty()) return UsageError("unexpected argument " + args.Positional()[0]);

    FILE* record = nullptr;
    if (const auto path = args.Value("--record")) {
        record = std::fopen(path->c_str(), "wb");
        if (!record) {
            std::fprintf(stderr, "qmxtool simulate: cannot create %s: %s\n", path->c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    int master = -1, slave = -1;
    char name[256];
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        std::fprintf(stderr, "qmxtool simulate: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    ::close(slave); // with no opener the terminal hangs up: the simulator waits for a program
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    std::vector<std::string> links = {SimulatorLinkPath().toStdString()};
    if (const auto link = args.Value("--link")) links.push_back(*link);
    for (const std::string& link : links)
        MakeLink(link, name);
    std::printf("%s\n", name);
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGUSR1, OnEndStream);

    TSensorSimulator sensor(static_cast<unsigned>(seed), static_cast<int>(format), args.Has("--vehicles"));
    sensor.Config.Baud = static_cast<int>(baud);
    std::vector<uint8_t> pending;
    int64_t sent = 0, paceBase = 0;
    bool connected = false;
    TClock::time_point paceStart = TClock::now(), pausedUntil = TClock::now();
    uint8_t input[512];

    while (!Stopping) {
        pollfd p{master, POLLIN, 0};
        ::poll(&p, 1, 5);
        const TClock::time_point now = TClock::now();
        const bool reader = !(p.revents & POLLHUP);
        if (reader && !connected) { // a program opened the port: let it settle before streaming
            paceStart = now + std::chrono::milliseconds(200);
            paceBase = sent;
        }
        connected = reader;
        if (p.revents & POLLIN) {
            const ssize_t n = ::read(master, input, sizeof input);
            std::string replies;
            if (n > 0 && sensor.Receive(input, static_cast<size_t>(n), replies)) {
                pending.clear(); // a sensor in set-up stops streaming and answers
                WriteAll(master, replies);
                pausedUntil = now + std::chrono::seconds(2);
            }
        }
        if (StreamEnded && record) std::fflush(record);
        if (!connected || now < pausedUntil || now < paceStart || (limit > 0 && sent >= limit) ||
            StreamEnded) {
            if (now < pausedUntil) {
                paceStart = pausedUntil;
                paceBase = sent;
            }
            continue;
        }
        const int64_t due = Ms(paceStart, now) * (sensor.Config.Baud / 10) / 1000 - (sent - paceBase);
        while (static_cast<int64_t>(pending.size()) < due)
            sensor.NextSample(pending);
        size_t count = std::min<size_t>(pending.size(), static_cast<size_t>(std::max<int64_t>(due, 0)));
        if (limit > 0) count = std::min<size_t>(count, static_cast<size_t>(limit - sent));
        if (count == 0) continue;
        const ssize_t n = ::write(master, pending.data(), count);
        if (n <= 0) continue; // the reader is slow: the bytes wait for the next round
        if (record) std::fwrite(pending.data(), 1, static_cast<size_t>(n), record);
        pending.erase(pending.begin(), pending.begin() + n);
        sent += n;
        if (record && limit > 0 && sent >= limit) std::fflush(record);
    }
    if (record) std::fclose(record);
    for (const std::string& link : links) {
        char target[256];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == name) ::unlink(link.c_str());
    }
    ::close(master);
    std::fprintf(stderr, "qmxtool simulate: %lld bytes sent\n", static_cast<long long>(sent));
    return 0;
}
