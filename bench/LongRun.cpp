// A long run: the simulated sensor streams at 1,382,400 baud into the program (offscreen) with
// recording on in 1 MiB segments. Afterwards the archives must hold exactly the bytes sent and no
// byte may have been dropped at the receive ring; CPU time and memory are reported.
//
//   LongRun [SECONDS] [tcp]   (default 600)
//
// With "tcp" the stream comes at the same pace from a serial device server played by this
// program on 127.0.0.1, through a tcp:// port.

#include "../tests/ScriptedPrompts.h"
#include "PacedServer.h"
#include "app/QMXDlg.h"
#include "files/archive/ArchiveReader.h"
#include "files/record/LogFile.h"
#include "serial/PortMap.h"

#include "decode/LaserNode.h"

#include <QApplication>
#include <QSettings>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// statm counts in pages, so the second field is scaled by the page size: with 4096-byte pages,
// 5000 resident pages give 20000 KiB. An unreadable file gives 0.
long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// User plus system time of all threads in this process. The spawned simulator is not counted, but
// with "tcp" the server's sending thread is.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string ReadAll(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0, which ends the run at the first sample. "tcp" is
    // recognised only as the second argument, so SECONDS must precede it.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const bool overTcp = argc > 2 && std::string(argv[2]) == "tcp";
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path dir = fs::temp_directory_path() / ("qmx-longrun-" + std::to_string(::getpid()));
    // Made and exported before the spawn below, because the child receives the environment as it
    // stands at that moment.
    fs::create_directories(dir);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);

    // Two levels up from this program: build/bench/LongRun leads to build/qmxtool. posix_spawn
    // does not search PATH, so this path must lead to the tool itself.
    const std::string tool = (fs::path(argv[0]).parent_path().parent_path() / "qmxtool").string();
    const std::string sent = (dir / "sent.bin").string();
    std::vector<std::string> args = {tool, "simulate", "--baud", "1382400", "--vehicles", "--record", sent};
    std::vector<char*> argvSim;
    // These pointers refer into the strings of args, which must stay unchanged until the spawn.
    for (auto& a : args)
        argvSim.push_back(a.data());
    argvSim.push_back(nullptr);
    pid_t simulator = 0;
    std::unique_ptr<TPacedServer> server;
    if (overTcp) {
        server = std::make_unique<TPacedServer>();
        // Leaving this branch destroys the settings object, which writes the entry to disk before
        // the window is given the same file.
        QSettings ini(QString::fromStdString((dir / "qmx.ini").string()), QSettings::IniFormat);
        ini.setValue("Ports/COM1", QString::fromStdString(server->Url()));
    } else if (posix_spawn(&simulator, tool.c_str(), nullptr, nullptr, argvSim.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", tool.c_str());
        return 1;
    }
    // A spawned simulator needs time to come up, so it is polled every 10 ms. The TCP server
    // already listens when its constructor returns.
    while (!overTcp && RunningSimulator().isEmpty())
        ::usleep(10000);

    QApplication app(argc, argv);
    TScriptedPrompts prompts;
    // Queued before the window exists, since ComPort is checked straight after show().
    prompts.PortAnswers.push_back({1, 1382400});
    TfrmQMX window(prompts, QString::fromStdString((dir / "qmx.ini").string()));
    window.resize(1400, 900);
    window.show();
    if (!window.ComPort) {
        std::fprintf(stderr, "cannot connect: %s\n", prompts.Messages.join("|").toStdString().c_str());
        return 1;
    }
    const std::string base = (dir / "long").string();
    // At 138,240 bytes a second a segment of 1,048,576 bytes fills in about 7.6 s.
    window.LogWriter = std::make_unique<TLogFile>(base, 131072, 1 << 20, 20);

    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    long rssAfterMinute = 0, rssPeak = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const long rss = ResidentKiB();
        rssPeak = std::max(rssPeak, rss);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
                .count();
        // Zero means not yet taken, so a run shorter than a minute reports 0 here. Compared with
        // the peak, this figure shows growth after start-up.
        if (elapsed >= 60 && rssAfterMinute == 0) rssAfterMinute = rss;
        // Elapsed time is cut to whole seconds, so a late timer can step over a multiple of 60 and
        // leave out that line.
        if (elapsed % 60 == 0)
            std::printf("%4lld s: %lld bytes received, resident %ld KiB\n", static_cast<long long>(elapsed),
                        static_cast<long long>(window.ComPort->GetRxTotal()), rss);
        std::fflush(stdout);
        if (elapsed >= seconds) app.quit();
    });
    sampler.start(1000);
    app.exec();

    // End the sensor's stream, take what is still on its way, then stop the sensor.
    if (server)
        server->Stop();
    else
        ::kill(simulator, SIGUSR1);
    // The event loop has ended and no longer fires timers, so the tick is called by hand, 25 times
    // 20 ms apart, about half a second.
    for (int i = 0; i < 25; ++i) {
        window.tmrComportTimer();
        ::usleep(20000);
    }
    // Waiting for the simulator's exit ensures that it has finished writing sent.bin before the
    // file is compared.
    if (!server) {
        ::kill(simulator, SIGTERM);
        int status = 0;
        ::waitpid(simulator, &status, 0);
    }
    const double cpu = CpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int64_t received = window.ComPort->GetRxTotal();
    const int64_t dropped = window.ComPort->GetDroppedTotal();
    // Read before the reset, which leaves LogWriter null. The recorder is destroyed before its
    // archives are opened below.
    const int64_t lost = window.LogWriter->LostBytes();
    window.LogWriter.reset();

    std::string recorded;
    // Archives are joined by number and entries by index, because the comparison is byte for byte.
    // The first number that does not open ends the search.
    for (int a = 0; a < 20; ++a) {
        TArchiveReader archive;
        if (!archive.Open(TLogFile::ArchiveName(base, a))) break;
        for (int e = 0; e < archive.EntryCount(); ++e) {
            std::vector<uint8_t> bytes;
            archive.ReadEntry(e, bytes);
            recorded.append(bytes.begin(), bytes.end());
        }
    }
    // Sent can be read without a lock because Stop() has joined the thread that appends to it.
    const std::string expected = server ? server->Sent : ReadAll(sent);
    std::printf("stream: %s at 1,382,400 baud pace\n", overTcp ? "TCP from 127.0.0.1" : "simulated sensor on a pseudo-terminal");
    std::printf("run: %.0f s, %lld bytes received, %lld recorded, %lld sent by the sensor\n", wall,
                static_cast<long long>(received), static_cast<long long>(recorded.size()),
                static_cast<long long>(expected.size()));
    std::printf(
        "bytes dropped at the ring: %lld, lost by the recording: %lld, recording equals what was sent: %s\n",
        static_cast<long long>(dropped), static_cast<long long>(lost), recorded == expected ? "yes" : "NO");
    std::printf("CPU: %.1f s = %.2f %% of one core; resident memory after 1 min %ld KiB, peak %ld KiB\n", cpu,
                100.0 * cpu / wall, rssAfterMinute, rssPeak);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return recorded == expected && dropped == 0 && lost == 0 ? 0 : 1;
}
