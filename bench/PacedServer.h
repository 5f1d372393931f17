#pragma once
// A serial device server in raw TCP mode on 127.0.0.1 for the benchmarks: sends 3-byte distance
// frames at the pace of 1,382,400 baud (10 bits a byte) to its one client and keeps what it sent.

#include "decode/LaserNode.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <ctime>
#include <pthread.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A device server in raw TCP mode: sends 3-byte distance frames at the pace of 1,382,400 baud
// (10 bits a byte) to its one client and keeps what it sent.
class TPacedServer {
public:
    static constexpr double kBytesPerSecond = 1382400 / 10.0;

    TPacedServer() {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(Listener, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(Listener, 1);
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &size);
        Port = ntohs(address.sin_port);
        Worker = std::thread([this] { Serve(); });
    }
    ~TPacedServer() { Stop(); }
    void Stop() {
        Stopping = true;
        if (Worker.joinable()) Worker.join();
        if (Listener >= 0) ::close(Listener);
        Listener = -1;
    }
    // CPU seconds the server's thread has used: a benchmark of the receiving side leaves them out.
    double CpuSeconds() const {
        clockid_t clock{};
        timespec used{};
        if (!Worker.joinable() || ::pthread_getcpuclockid(const_cast<std::thread&>(Worker).native_handle(), &clock) != 0 ||
            ::clock_gettime(clock, &used) != 0)
            return 0;
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(Port); }
    std::string Sent;

private:
    void Serve() {
        const int client = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const auto start = std::chrono::steady_clock::now();
        uint8_t frame[3];
        int64_t frames = 0;
        while (!Stopping) {
            const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() *
                               kBytesPerSecond;
            std::string chunk;
            while (static_cast<double>(Sent.size() + chunk.size()) + 3 <= due) {
                EncodeFrame3(frame, 300 + static_cast<int>(frames++ * 7 % 2900), 0);
                chunk.append(reinterpret_cast<const char*>(frame), 3);
            }
            for (size_t done = 0; done < chunk.size();) {
                const ssize_t n = ::send(client, chunk.data() + done, chunk.size() - done, MSG_NOSIGNAL);
                if (n <= 0) {
                    ::close(client);
                    return;
                }
                done += static_cast<size_t>(n);
            }
            Sent += chunk;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(client);
    }

    int Listener = -1;
    int Port = 0;
    std::atomic<bool> Stopping{false};
    std::thread Worker;
};

