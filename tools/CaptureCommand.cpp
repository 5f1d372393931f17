// qmxtool capture: records a device's stream exactly as the record button does.

#include "CapturePublishing.h"
#include "CommandLine.h"
#include "Commands.h"
#include "PortOption.h"

#include "files/LogFile.h"
#include "serial/ConnectionWatch.h"
#include "serial/PortChoice.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

const char* const kUsage =
    "usage: qmxtool capture --port COMn|PATH --baud N --out BASE [--seconds S] [--bytes N]\n"
    "                       [--segment-size N] [--buffer-size N] [--archives N] [--overwrite]\n"
    "                       [--no-reconnect] [--publish URL [--publish-auth FILE] [--publish-every N]\n"
    "                       [--publish-ca FILE]]\n"
    "\n"
    "Records the raw stream of a device into BASE.Zip, BASE.001.Zip, ... (segments of\n"
    "--segment-size bytes, 100 to an archive, a ring of --archives archives) until S seconds or N\n"
    "bytes have been received, or until interrupted (Ctrl-C, SIGTERM, SIGHUP). Segments are packed\n"
    "in the background and the last one before it ends. Defaults: --buffer-size 131072,\n"
    "--segment-size 33554432, --archives 20.\n"
    "An earlier recording is never replaced: when any archive of the ring or a loose segment\n"
    "(BASE.000 .. BASE.099) exists, capture refuses to start unless --overwrite is given.\n"
    "PATH may be a serial device or tcp://HOST:PORT (a serial device server in raw TCP mode).\n"
    "When the device goes away (unplugged, connection closed) it is reopened by the same path\n"
    "about once a second and recording goes on into the same archives; --no-reconnect stops\n"
    "there instead. The summary lists when and for how long the device was away.\n"
    "A segment that cannot be packed is kept as BASE.NNN.unpacked and named in the summary.\n"
    "Exit status 1 when the device cannot be opened, earlier files are in the way, or any byte\n"
    "was lost or left unpacked; 2 for a wrong command line; 3 when the capture ended early\n"
    "because the device went away (--no-reconnect).\n";

std::atomic<bool> Interrupted{false};

void OnSignal(int) {
    Interrupted = true;
}

constexpr int kDeviceGoneStatus = 3;
constexpr int kUnpublishedStatus = 4;

void ReportOutages(const std::string& Device, const std::vector<TOutage>& Outages) {
    if (Outages.empty()) return;
    std::printf("%s was %s\n", Device.c_str(), OutageSummary(Outages).c_str());
    for (const TOutage& outage : Outages)
        std::printf("  away %s\n", OutageText(outage).c_str());
}

int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool capture: %s\n\n%s%s", Message.c_str(), kUsage, TCapturePublishing::Usage());
    return 2;
}

// The summary: what was received and packed, and every byte lost or left unpacked, with why.
// False when anything was.
bool ReportCapture(TLogFile& Log, int64_t Received, int64_t Dropped) {
    const TPackerStatus packed = Log.PackStatus();
    TLogFile::TNews news;
    Log.TakeNews(news);
    for (const std::string& repair : news.NewRepairs)
        std::fprintf(stderr, "qmxtool capture: %s\n", repair.c_str());
    std::printf("received %lld bytes, recorded %lld bytes into %s\n", static_cast<long long>(Received),
                static_cast<long long>(packed.PackedBytes), Log.GetArchivePath().c_str());
    if (Dropped > 0)
        std::fprintf(stderr, "qmxtool capture: %lld bytes arrived while the receive ring was full and were lost\n",
                     static_cast<long long>(Dropped));
    if (Log.LostBytes() > 0)
        std::fprintf(stderr, "qmxtool capture: %lld bytes could not be recorded: %s\n",
                     static_cast<long long>(Log.LostBytes()), Log.LastError().c_str());
    if (packed.UnpackedBytes > 0) {
        std::fprintf(stderr, "qmxtool capture: %lld bytes could not be packed: %s\n",
                     static_cast<long long>(packed.UnpackedBytes), packed.LastError.c_str());
        for (const std::string& kept : packed.KeptFiles)
            std::fprintf(stderr, "qmxtool capture: kept unpacked: %s\n", kept.c_str());
    }
    return Dropped == 0 && Log.LostBytes() == 0 && packed.UnpackedBytes == 0;
}

} // namespace

int RunCaptureCommand(int Argc, char** Argv) {
    std::set<std::string> valueOptions = {"--port", "--baud", "--out", "--seconds", "--bytes", "--segment-size",
                                          "--buffer-size", "--archives"};
    valueOptions.insert(TCapturePublishing::ValueOptions().begin(), TCapturePublishing::ValueOptions().end());
    TCommandLine args(valueOptions,
                      {"--help", "-h", "--overwrite", "--no-reconnect"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        std::fputs(TCapturePublishing::Usage(), stdout);
        return 0;
    }
    long long baud = 0, seconds = 0, bytes = 0, segmentSize = 0, bufferSize = 0, archives = 0;
    if (!args.Value("--port") || !args.Value("--baud") || !args.Value("--out"))
        return UsageError("--port, --baud and --out are needed");
    if (!args.IntValue("--baud", 0, 1, 4000000, baud) ||
        !args.IntValue("--seconds", 0, 0, 100000000, seconds) ||
        !args.IntValue("--bytes", 0, 0, INT64_MAX, bytes) ||
        !args.IntValue("--segment-size", 33554432, 1, 1 << 30, segmentSize) ||
        !args.IntValue("--buffer-size", 131072, 1, 1 << 30, bufferSize) ||
        !args.IntValue("--archives", 20, 1, 999, archives))
        return UsageError(args.ErrorText());
    if (!IsKnownBaud(static_cast<int>(baud)))
        return UsageError("--baud " + std::to_string(baud) + " is not a rate the sensors use");
    if (!args.Positional().empty()) return UsageError("unexpected argument " + args.Positional()[0]);
    TCapturePublishing publishing;
    std::string publishError;
    if (!publishing.Configure(args, publishError)) return UsageError(publishError);

    const std::string base = *args.Value("--out");
    const auto existing = TLogFile::ExistingFiles(base, static_cast<int>(archives));
    if (!existing.empty() && !args.Has("--overwrite")) {
        std::fprintf(stderr,
                     "qmxtool capture: %s already exists%s; choose another --out or add --overwrite to replace "
                     "the earlier recording\n",
                     existing.front().c_str(),
                     existing.size() > 1 ? (" (and " + std::to_string(existing.size() - 1) + " more of its files)").c_str()
                                         : "");
        return 1;
    }
    std::string removeError;
    if (!TLogFile::RemoveFiles(existing, removeError)) {
        std::fprintf(stderr, "qmxtool capture: %s\n", removeError.c_str());
        return 1;
    }

    TToolPortOwner owner("qmxtool capture");
    TSerialPort port;
    if (!OpenToolPort("capture", *args.Value("--port"), static_cast<int>(baud), owner, port)) return 1;
    owner.Reconnecting = !args.Has("--no-reconnect");
    port.SetReconnect(owner.Reconnecting);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    if (publishing.Enabled() && !publishing.Start(owner.Device(), static_cast<int>(baud), publishError)) {
        std::fprintf(stderr, "qmxtool capture: %s\n", publishError.c_str());
        return 1;
    }
    port.StartWorker();
    std::fprintf(stderr, "qmxtool capture: recording %s at %lld baud into %s\n", owner.Device().c_str(), baud,
                 TLogFile::ArchiveName(base, 0).c_str());

    int64_t received = 0;
    bool deviceGone = false;
    {
        TLogFile log(base, static_cast<int>(bufferSize), static_cast<int>(segmentSize),
                     static_cast<int>(archives));
        const auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> block(10000);
        auto timeUp = [&] {
            return seconds > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds);
        };
        bool done = false;
        while (!done) {
            done = Interrupted || timeUp() || port.DeviceLost();
            // Drain what is waiting, also after the stop, so nothing received is left behind.
            for (int n; (n = port.FetchBytes(block.data(), static_cast<int>(block.size()))) > 0;) {
                if (bytes > 0 && received + n > bytes) n = static_cast<int>(bytes - received);
                log.Write(block.data(), static_cast<uint32_t>(n));
                publishing.Received(block.data(), n);
                received += n;
                if (bytes > 0 && received >= bytes) done = true;
                if (done) break;
            }
            log.FlushIfDue();
            publishing.Tick(port, log);
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        deviceGone = port.DeviceLost();
        port.CloseComm();
        log.Close(); // packs the last segment
        const bool complete = ReportCapture(log, received, port.GetDroppedTotal());
        ReportOutages(owner.Device(), port.Outages());
        const bool published = publishing.Finish(port, log);
        if (!complete) return 1;
        if (!published && !deviceGone) return kUnpublishedStatus;
    }
    if (deviceGone) {
        std::fprintf(stderr, "qmxtool capture: ended early: %s went away\n", owner.Device().c_str());
        return kDeviceGoneStatus;
    }
    return 0;
}
