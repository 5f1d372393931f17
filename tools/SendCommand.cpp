// qmxtool send: writes command lines to a device as the set-up page does and prints its replies.

#include "CommandLine.h"
#include "Commands.h"
#include "PortOption.h"

#include "app/DeviceCommands.h"
#include "app/DeviceReplies.h"
#include "serial/PortChoice.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <thread>

namespace {

const char* const kUsage =
    "usage: qmxtool send --port COMn|PATH --baud N [--wait MS] LINE...\n"
    "\n"
    "Writes each LINE (a-z made upper case, CR LF added) to the device, then prints every reply\n"
    "line that arrives within MS milliseconds (default 500), and for each \"#RS\" report the\n"
    "settings it holds as key=value lines (average=16, min=30, max=1500, output_type=5, ...).\n"
    "Exits with 4 when a LINE got no reply line within MS milliseconds.\n"
    "Example: qmxtool send --port COM3 --baud 115200 '#RS'\n";

// Exit status 2 stands for a wrong command line; 1 is for a port or output that fails, 4 for a
// LINE without a reply.
int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool send: %s\n\n%s", Message.c_str(), kUsage);
    return 2;
}

// Prints every complete reply line and the settings of its reports.
class TPrintingDisplay : public TReplyDisplay {
public:
    int MemoLineCount() const override { return 0; }
    void ClearMemo() override {}
    void AppendMemoLine(const QString& Line) override {
        std::printf("%s\n", Line.toUtf8().constData());
        // RunSendCommand compares this count before and after a wait to tell whether a LINE was
        // answered.
        ++Lines;
    }
    uint8_t CurrentOutputType() const override { return 0; } // every line is shown
    void ApplyReport(const TReplyReport& Report) override {
        const QString settings = ReportAsSettings(Report);
        if (!settings.isEmpty()) std::printf("%s\n", settings.toUtf8().constData());
    }
    int Lines = 0; // reply lines printed
};

} // namespace

int RunSendCommand(int Argc, char** Argv) {
    TCommandLine args({"--port", "--baud", "--wait"}, {"--help", "-h"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    long long baud = 0, wait = 0;
    if (!args.Value("--port") || !args.Value("--baud")) return UsageError("--port and --baud are needed");
    if (!args.IntValue("--baud", 0, 1, 4000000, baud) || !args.IntValue("--wait", 500, 0, 600000, wait))
        return UsageError(args.ErrorText());
    // The range above lets through whole numbers from 1 to 4000000, so the rate is checked again
    // here, before the port is opened.
    if (!IsKnownBaud(static_cast<int>(baud)))
        return UsageError("--baud " + std::to_string(baud) + " is not a rate the sensors use");
    if (args.Positional().empty()) return UsageError("no LINE given");

    TToolPortOwner owner("qmxtool send");
    TSerialPort port;
    if (!OpenToolPort("send", *args.Value("--port"), static_cast<int>(baud), owner, port)) return 1;
    port.StartWorker();
    // The assembler and the display live outside the loop: a reply line split between two fetches
    // goes to the same assembler, and the count runs on from one LINE to the next.
    TReplyAssembler replies;
    TPrintingDisplay display;
    uint8_t block[10000];
    bool unanswered = false;
    for (const std::string& line : args.Positional()) {
        const QByteArray bytes = FreeTextCommand(QString::fromLocal8Bit(line.c_str()));
        // A LINE that gives no bytes is neither sent nor waited for, and does not count as
        // unanswered.
        if (bytes.isEmpty()) continue;
        port.SendBytes(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<int>(bytes.size()));
        const int linesBefore = display.Lines;
        // The wait runs its full length even after a reply, because one command can bring several
        // lines; two LINEs at the default 500 ms take about a second. With --wait 0 the loop body
        // never runs, so a LINE that is sent counts as unanswered.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Fetching goes on until nothing is left, so input larger than one block does not have
            // to wait for the next round.
            for (int n; (n = port.FetchBytes(block, sizeof block)) > 0;)
                replies.ProcessReplyBytes(block, n, display);
        }
        if (std::fflush(stdout) != 0) { // the replies are lost: no use asking for more
            // errno is copied first, since CloseComm may change it.
            const int error = errno;
            port.CloseComm();
            if (error != EPIPE) std::fprintf(stderr, "qmxtool send: standard output: cannot write: %s\n", std::strerror(error));
            return 1;
        }
        if (display.Lines == linesBefore) {
            std::fprintf(stderr, "qmxtool send: no reply to %s from %s within %lld ms\n", line.c_str(),
                         args.Value("--port")->c_str(), wait);
            unanswered = true;
        }
    }
    port.CloseComm();
    // A lost device outranks missing replies: the status is 1 even when a LINE went unanswered.
    if (port.DeviceLost()) return 1;
    return unanswered ? 4 : 0;
}
