// qmxtool simulate: a simulated sensor on a pseudo-terminal or a TCP port.

#include "CommandLine.h"
#include "Commands.h"
#include "ReplaySource.h"
#include "ScannerScene.h"
#include "SensorSimulator.h"
#include "SimulatorPort.h"
#include "SimulatorServer.h"

#include "serial/PortChoice.h"
#include "serial/PortMap.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char* const kUsage =
    "usage: qmxtool simulate [--link PATH | --listen [HOST:]PORT] [--baud N] [--bytes N] [--record FILE]\n"
    "                        [--format 2|3 | --scanner] [--vehicles] [--hard] [--seed N]\n"
    "                        [--lasers N [--spacing CM]]\n"
    "       qmxtool simulate --replay FILE [FILE...] [--loop] [--link PATH | --listen [HOST:]PORT]\n"
    "                        [--baud N] ...\n"
    "\n"
    "Opens a pseudo-terminal, prints its device path and behaves like a sensor on it: distance\n"
    "frames at the pace of the baud rate (default 115200, 10 bits a byte) while a program has the\n"
    "port open, a road surface with vehicles passing in real time at any rate (one every few\n"
    "seconds, each 0.15 to 0.9 s long), readings without echo and a damaged frame now and then. It answers the set-up commands (#RS, #BR, #PO, #D12, #D34, #D56, #DT, #SU, #ST)\n"
    "between two frames and pauses its stream for two seconds after each, as a sensor in set-up\n"
    "does. While no program has the port open it sleeps.\n"
    "\n"
    "  --link PATH      also make PATH a symbolic link to the terminal\n"
    "  --listen [HOST:]PORT\n"
    "                   serve the sensor over raw TCP instead, to one program at a time, like a\n"
    "                   serial device server; HOST is 127.0.0.1 unless given (0.0.0.0 or [::] for\n"
    "                   every address), PORT 0 takes a free port; prints tcp://HOST:PORT\n"
    "  --format 2|3     2-byte or 3-byte distance frames (default 3)\n"
    "  --scanner        a rotating scanner over a road lane instead: a 4-byte scanner frame for\n"
    "                   every degree, turn after turn, with vehicles driving through\n"
    "  --vehicles       send a \"#CART\" vehicle line as each vehicle begins (without it, a plain\n"
    "                   distance sensor that sends readings only)\n"
    "  --hard           traffic that is hard to count: vehicles tailgating 0.3 s apart, windscreens\n"
    "                   that give no echo, a road level that drifts slowly, birds (a short dip)\n"
    "  --lasers N       a unit of 1 to 3 lasers whose beams lie one after the other along the lane,\n"
    "                   laser 0 first for traffic in the lane's direction: 3-byte frames of each\n"
    "                   laser in turn, every beam seeing the same vehicles shifted by the spacing\n"
    "                   over their speed; vehicles of 10 to 130 km/h and 2 to 18 m, and with\n"
    "                   --hard some going the wrong way and some standing between the beams\n"
    "  --spacing CM     the distance between neighbouring beams along the lane (default 100)\n"
    "  --seed N         the same seed gives the same stream (default 1)\n"
    "  --replay FILE    send a recording instead of a made-up stream, byte for byte, at the pace\n"
    "                   of the baud rate: FILE and the FILEs after the options are files of one\n"
    "                   recording (raw segments, .Zip archives standing for their entries), sent\n"
    "                   as one stream in the order of their times, a piece found twice once, a\n"
    "                   frame cut at a segment boundary whole; where the recording breaks (a\n"
    "                   pause or reconnect, a missing piece) the unfinished frame before the\n"
    "                   break is left out, so no frame joins bytes of both sides. '-' reads the\n"
    "                   recording from standard input. The files are only read\n"
    "  --loop           with --replay: start again at the end (a break, as above)\n"
    "  --bytes N        stop streaming after N bytes (it keeps answering commands)\n"
    "  --record FILE    write every byte sent (stream and answers) to FILE\n"
    "\n"
    "The program's port dialog lists the running simulator first. The link belongs to this\n"
    "simulator while it runs: a second simulator asked for the same link refuses to start.\n"
    "SIGUSR1 ends the stream (commands are still answered); Ctrl-C or SIGTERM stops the simulator.\n";

// A signal handler may do very little, so the two handlers just set a lock-free flag each, and the
// server's Run is given both flags to look at.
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

// For failures while opening or running: status 1 and no usage text, unlike UsageError, which
// returns 2.
int Failure(const std::string& Message) {
    std::fprintf(stderr, "qmxtool simulate: %s\n", Message.c_str());
    return 1;
}

// The signals that stop or steer the simulator are blocked except while it sleeps, so none
// arrives between a look at the flags and the sleep.
sigset_t CatchSignals() {
    // The braces clear the structure, so no flags are set: a call that a signal interrupts may
    // return early with EINTR instead of being restarted.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // The same structure serves again with just the handler changed.
    action.sa_handler = OnEndStream;
    ::sigaction(SIGUSR1, &action, nullptr);
    // Writing to a pipe or socket whose reader has gone would otherwise end the process; now the
    // write fails with EPIPE, which RunSimulateCommand checks for on standard output.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    // waitMask holds the mask from before the blocking. The three signals are taken out of it as
    // well, because a parent process may have started this one with them blocked, and then nothing
    // would wake the sleep.
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGUSR1);
    return waitMask;
}

// What is wrong with the combination of options; empty when nothing is.
std::string Conflict(const TCommandLine& Args) {
    // A pair is refused when both its options are present; the first pair that matches gives the
    // message.
    const char* const pairs[][2] = {{"--link", "--listen"},   {"--scanner", "--format"}, {"--replay", "--scanner"},
                                    {"--replay", "--format"}, {"--replay", "--vehicles"}, {"--replay", "--seed"},
                                    {"--hard", "--scanner"},  {"--hard", "--replay"}};
    for (const auto& pair : pairs)
        if (Args.Has(pair[0]) && Args.Has(pair[1]))
            return std::string(pair[0]) + " and " + pair[1] + " do not go together";
    if (Args.Has("--loop") && !Args.Has("--replay")) return "--loop needs --replay";
    // Several lasers are a feature of TSensorSimulator with 3-byte frames, so neither another
    // source nor a choice of format fits.
    for (const char* other : {"--scanner", "--replay", "--format"})
        if (Args.Has("--lasers") && Args.Has(other)) return std::string("--lasers and ") + other + " do not go together";
    if (Args.Has("--spacing") && !Args.Has("--lasers")) return "--spacing needs --lasers";
    std::string host, port;
    // Only whether the address splits matters here; host and port are thrown away, and the port
    // gets the whole text again when it is opened.
    if (const auto address = Args.Value("--listen"); address && !SplitListenAddress(*address, host, port))
        return "--listen " + *address + " is not PORT, HOST:PORT or [IPv6]:PORT";
    return {};
}

} // namespace

int RunSimulateCommand(int Argc, char** Argv) {
    TCommandLine args({"--link", "--listen", "--baud", "--format", "--seed", "--bytes", "--record", "--replay", "--lasers",
                       "--spacing"},
                      {"--vehicles", "--hard", "--scanner", "--loop", "--help", "-h"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    long long baud = 0, format = 0, seed = 0, limit = 0, lasers = 0, spacing = 0;
    // A value that is not given takes the first number after the option's name; the next two are
    // the allowed range. The seed's upper limit lets it fit the unsigned number the generators
    // take.
    if (!args.IntValue("--baud", 115200, 1, 4000000, baud) || !args.IntValue("--format", 3, 2, 3, format) ||
        !args.IntValue("--lasers", 1, 1, 3, lasers) || !args.IntValue("--spacing", 100, 10, 1000, spacing) ||
        !args.IntValue("--seed", 1, 0, UINT32_MAX, seed) || !args.IntValue("--bytes", 0, 0, INT64_MAX, limit))
        return UsageError(args.ErrorText());
    if (!IsKnownBaud(static_cast<int>(baud)))
        return UsageError("--baud " + std::to_string(baud) + " is not a rate the sensors use");
    // Plain arguments make sense just as further files of a recording.
    if (!args.Positional().empty() && !args.Has("--replay"))
        return UsageError("unexpected argument " + args.Positional()[0]);
    if (const std::string conflict = Conflict(args); !conflict.empty()) return UsageError(conflict);

    const bool vehicles = args.Has("--vehicles");
    // The simulated sensor is made even for --scanner and --replay: the stream then comes from
    // elsewhere, but the server still gets this object for the set-up commands.
    TSensorSimulator sensor(static_cast<unsigned>(seed), static_cast<int>(format), vehicles);
    // Config.Baud is the rate that #RS reports, SetLineRate the one that times the traffic; both
    // must start from the same number.
    sensor.Config.Baud = static_cast<int>(baud);
    sensor.SetLineRate(static_cast<int>(baud));
    sensor.SetHardCases(args.Has("--hard"));
    sensor.SetBeams(static_cast<int>(lasers), static_cast<int>(spacing));
    std::unique_ptr<TScannerScene> scanner;
    TReplaySource replay;
    // This pointer owns nothing. The sensor, scanner and replay are declared before the server and
    // so outlive it.
    TStreamSource* source = &sensor;
    std::string error;
    if (args.Has("--scanner")) {
        scanner = std::make_unique<TScannerScene>(static_cast<unsigned>(seed), vehicles);
        source = scanner.get();
    } else if (const auto file = args.Value("--replay")) {
        // The option's own value comes first, then the plain arguments.
        std::vector<std::string> files = {*file};
        files.insert(files.end(), args.Positional().begin(), args.Positional().end());
        // The recording is opened before the port, so one that cannot be read fails before a
        // terminal or link is made.
        if (!replay.Open(files, args.Has("--loop"), error)) return Failure(error);
        // Notes go to standard error, since standard output carries the port's name for a calling
        // program to read.
        for (const std::string& note : replay.Notes())
            std::fprintf(stderr, "qmxtool simulate: %s\n", note.c_str());
        source = &replay;
    }

    std::unique_ptr<TSimulatorPort> port;
    if (const auto address = args.Value("--listen")) {
        auto tcp = std::make_unique<TTcpPort>();
        if (!tcp->Open(*address, error)) return Failure(error);
        port = std::move(tcp);
    } else {
        std::vector<std::string> links = {SimulatorLinkPath().toStdString()};
        // The standard link is asked for in any case; a --link naming the same path is not added a
        // second time.
        if (const auto link = args.Value("--link"); link && *link != links[0]) links.push_back(*link);
        auto pty = std::make_unique<TPtyPort>();
        if (!pty->Open(links, error)) return Failure(error);
        port = std::move(pty);
    }

    FILE* record = nullptr;
    // The file is created after the port is open, because "wb" empties an existing file: a
    // simulator that cannot get its port leaves an earlier recording untouched.
    if (const auto path = args.Value("--record")) {
        record = std::fopen(path->c_str(), "wb");
        if (!record) return Failure(*path + ": cannot create: " + std::strerror(errno));
    }
    // This must come before the name is printed. A program that reads the name may send a signal
    // at once, and by then the handlers are in place and the signal is held until the sleep.
    const sigset_t waitMask = CatchSignals();
    std::printf("%s\n", port->Name().c_str());
    // Output to a pipe is buffered, so without the flush a program waiting for the name would not
    // get it while the server runs.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) { // nobody would learn the terminal's path
        // errno is kept because fclose may change it.
        const int error = errno;
        if (record) std::fclose(record);
        if (error == EPIPE) return 1; // the reader is gone: quietly
        return Failure(std::string("standard output: cannot write: ") + std::strerror(error));
    }

    TServerSettings settings;
    // Ten bits a byte, as in NowUs, so line time and real time keep pace: 115200 baud gives 11520
    // bytes a second.
    settings.BytesPerSecond = static_cast<int>(baud / 10);
    settings.ByteLimit = limit;
    settings.Record = record;
    // Without --scanner or --replay the sensor goes in twice, as the source of the stream and as
    // the one that answers commands.
    TSimulatorServer server(*port, *source, sensor, settings);
    server.Run(Stopping, StreamEnded, waitMask);
    // ferror tells of writes that failed earlier; fclose writes out what is still buffered and can
    // itself fail, for instance on a full disk, so both have to be looked at.
    const bool recorded = !record || (!std::ferror(record) && std::fclose(record) == 0);
    port.reset(); // removes the links
    std::fprintf(stderr, "qmxtool simulate: %lld bytes sent\n", static_cast<long long>(server.BytesSent()));
    if (replay.LeftOutBytes() > 0)
        std::fprintf(stderr, "qmxtool simulate: %llu %s left out: frames cut by breaks in the recording\n",
                     static_cast<unsigned long long>(replay.LeftOutBytes()), replay.LeftOutBytes() == 1 ? "byte" : "bytes");
    // The stream was sent, but an incomplete recording still makes the status 1. errno can be 0 by
    // now, and its text would then read like success, so EIO takes its place.
    if (!recorded) return Failure(*args.Value("--record") + ": cannot write: " + std::strerror(errno ? errno : EIO));
    return 0;
}
