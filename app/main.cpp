// The acquisition program: the port dialog first, then the main window.

#include "app/DialogPrompts.h"
#include "ProgramInfo.h"
#include "app/QMXDlg.h"
#include "app/QtTranslations.h"
#include "app/SettingsFile.h"
#include "app/StartupPrompts.h"
#include "common/QuitSignals.h"
#include "files/record/LogFile.h"
#include "files/record/RecordingClaim.h"
#include "serial/PortChoice.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

bool DisplayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// The name the program was started under, so a copy under another name has its own settings.
QString ExecutablePath(const char* Argv0) {
    const QString invoked = QString::fromLocal8Bit(Argv0);
    if (invoked.contains('/')) return QFileInfo(invoked).absoluteFilePath();
    return QCoreApplication::applicationFilePath();
}

const char* const kUsage = "usage: qmx [--port COMn|PATH --baud N [--record BASE [--resume]]]\n"
                           "  --port, --baud   open this port at this rate without the port dialog\n"
                           "  --record BASE    record into BASE.Zip from the moment the port opens (refused\n"
                           "                   at once, exit status 2, when the folder cannot take it or\n"
                           "                   an earlier recording of that name exists; exit status 1\n"
                           "                   while another recorder records under that name). The name\n"
                           "                   is held from the start, also while the port is awaited.\n"
                           "  --resume         go on with the recording under BASE that ended without its\n"
                           "                   orderly stop: its loose segments stay as its pieces, and\n"
                           "                   recording continues with the next segment number\n"
                           "A port that is missing or busy at start is tried again every second, as a\n"
                           "lost device is; no dialog is shown. Standard error tells each change.\n"
                           "SIGTERM, SIGINT and SIGHUP end the program in order: every byte already received\n"
                           "is recorded, the recording is packed, standard error names the archive with\n"
                           "the bytes recorded and lost, and the settings are saved.\n"
                           "Bytes that cannot be recorded (a full disk, a lost folder) are told on standard\n"
                           "error when it happens; each such hole is a gap in the recording.\n"
                           "Exit status 1 when any byte was lost or the recording could not start.\n";

struct TStartOptions {
    std::string Port, Baud, Record;
    bool Resume = false; // go on with the recording under Record after a crash
};

// False after saying what is wrong on standard error.
bool ParseStartOptions(int Argc, char** Argv, TStartOptions& Options, bool& Help) {
    for (int i = 1; i < Argc; ++i) {
        const std::string arg = Argv[i];
        std::string* value = arg == "--port" ? &Options.Port : arg == "--baud" ? &Options.Baud
                           : arg == "--record" ? &Options.Record : nullptr;
        if (arg == "--help" || arg == "-h") {
            Help = true;
        } else if (arg == "--resume") {
            Options.Resume = true;
        } else if (!value) {
            std::fprintf(stderr, "qmx: unknown argument %s\n\n%s", arg.c_str(), kUsage);
            return false;
        } else if (i + 1 >= Argc || !*Argv[i + 1]) {
            std::fprintf(stderr, "qmx: %s needs a value\n\n%s", arg.c_str(), kUsage);
            return false;
        } else {
            *value = Argv[++i];
        }
    }
    int baud = 0;
    if (Options.Resume && Options.Record.empty()) {
        std::fprintf(stderr, "qmx: --resume goes with --record\n\n%s", kUsage);
        return false;
    }
    if (Options.Port.empty() != Options.Baud.empty() || (!Options.Record.empty() && Options.Port.empty())) {
        std::fprintf(stderr, "qmx: --port and --baud go together, and --record needs both\n\n%s", kUsage);
        return false;
    }
    if (!Options.Baud.empty() && !ParseBaudText(QString::fromStdString(Options.Baud), baud)) {
        std::fprintf(stderr, "qmx: --baud %s is not a rate the sensors use\n", Options.Baud.c_str());
        return false;
    }
    uint8_t number = 0;
    if (!Options.Port.empty() && !ParseComPortText(QString::fromStdString(Options.Port), number) &&
        Options.Port.find('/') == std::string::npos) {
        std::fprintf(stderr, "qmx: --port %s is neither COMn nor a device path\n", Options.Port.c_str());
        return false;
    }
    return true;
}

// The window records in segments of 32 MiB.
constexpr int64_t kWindowSegmentBytes = 33554432;

// Claims the --record name at once, so no other recorder takes it while the port is awaited.
// False after saying why on standard error, with the exit status.
bool ClaimStartRecording(const std::string& Base, bool Resume, TRecordingClaim& Claim, int& Status) {
    if (Base.empty()) return true;
    Status = 2;
    if (!ClaimRecording(Base, kWindowSegmentBytes, Claim)) {
        if (Claim.LockRefused) {
            std::fprintf(stderr, "qmx: %s\n", Claim.Reason.c_str());
            Status = 1;
        } else {
            std::fprintf(stderr, "qmx: cannot record into %s: %s\n", Base.c_str(), Claim.Reason.c_str());
        }
        return false;
    }
    if (!Claim.Earlier.empty() && !Resume) {
        std::fprintf(stderr, "qmx: %s; choose another --record name\n", EarlierRecordingText(Claim.Earlier).c_str());
        return false;
    }
    return true;
}

// What became of the recording, on standard error; false when any byte was lost.
bool ReportRecordingEnd(const TfrmQMX::TRecordingEnd& End) {
    if (End.Archive.isEmpty()) {
        std::fprintf(stderr, "qmx: nothing was recorded\n");
    } else {
        std::fprintf(stderr, "qmx: recording ended: %lld bytes received, %lld recorded into %s, %lld lost\n",
                     static_cast<long long>(End.Received), static_cast<long long>(End.Recorded),
                     End.Archive.toLocal8Bit().constData(),
                     static_cast<long long>(End.Lost + End.Unpacked + End.Dropped));
    }
    for (const QString& problem : End.Problems)
        std::fprintf(stderr, "qmx: %s\n", problem.toLocal8Bit().constData());
    return End.Complete();
}

// Ending by signal goes the way of closing the window: the window's end writes the recording,
// packs it and saves the settings. A dialog open at that moment (the first port dialog runs
// before the event loop does) is closed as if cancelled, and so is any that follows it.
class TOrderlyEnd {
public:
    explicit TOrderlyEnd(TQuitSignals& Signals) {
        QObject::connect(&Signals, &TQuitSignals::Received, &Closer, [this] { Begin(); });
        QObject::connect(&Closer, &QTimer::timeout, &Closer, [] { CloseDialogs(); });
        Closer.setInterval(50);
    }
    bool Requested() const { return Asked; }

private:
    void Begin() {
        Asked = true;
        CloseDialogs();
        Closer.start();
    }
    static void CloseDialogs() {
        while (QWidget* modal = QApplication::activeModalWidget()) {
            if (!modal->close()) break;
        }
        QCoreApplication::exit(0);
    }
    QTimer Closer;
    bool Asked = false;
};

} // namespace

int main(int argc, char** argv) {
    if (int status = 0; HandleInfoOptions(argc, argv, kUsage, status)) return status;
    TStartOptions options;
    bool help = false;
    if (!ParseStartOptions(argc, argv, options, help)) return 2;
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    TRecordingClaim claim;
    if (int status = 0; !ClaimStartRecording(options.Record, options.Resume, claim, status)) return status;
    if (!DisplayAvailable()) {
        std::fprintf(
            stderr,
            "qmx: no display to show the window on: set DISPLAY (or run it under Xvfb) and start again\n");
        return 1;
    }
    QApplication app(argc, argv);
    app.setApplicationDisplayName("QMX");
    InstallQtTranslations(app); // standard dialogs in Chinese too
    try {
        TDialogPrompts dialogs;
        TStartupPrompts prompts(dialogs);
        prompts.Port = QString::fromStdString(options.Port);
        prompts.Baud = QString::fromStdString(options.Baud).toInt();
        prompts.RecordBase = QString::fromStdString(options.Record);
        TQuitSignals quit({SIGTERM, SIGINT, SIGHUP});
        TOrderlyEnd end(quit);
        const bool unattended = !options.Port.empty();
        TfrmQMX window(prompts, SettingsPathFor(ExecutablePath(argv[0])));
        if (end.Requested()) return 0; // during the port dialog: the window's end saves the settings
        // For the log of an unattended recorder (and for whoever waits for it to be ready): what
        // happens to the port and the recording, each change once.
        if (unattended) {
            for (const TEvent& e : window.Events.Events())
                std::fprintf(stderr, "qmx: %s\n", e.Text.toLocal8Bit().constData());
            window.OnEvent = [](const QString& Text) { std::fprintf(stderr, "qmx: %s\n", Text.toLocal8Bit().constData()); };
        }
        if (!options.Record.empty())
            window.ReserveRecording(prompts.RecordBase, std::move(claim.Lock), options.Resume && !claim.Earlier.empty());
        bool recordRefused = false;
        auto startRecording = [&window, &prompts, &options, &recordRefused] {
            if (prompts.RecordBase.isEmpty()) return;
            window.btnOpenSaveLogFileClick();
            if (window.LogWriter) return;
            // A recorder that cannot record ends rather than hold the port for nothing.
            std::fprintf(stderr, "qmx: cannot record into %s: %s\n", TLogFile::ArchiveName(options.Record, 0).c_str(),
                         window.RecordingRefusal.toLocal8Bit().constData());
            recordRefused = true;
            QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
        };
        if (window.ComPort)
            startRecording();
        else
            window.OnStartPortOpened = startRecording; // recording starts when the port opens
        window.showMaximized();
        int status = app.exec();
        if (!options.Record.empty()) {
            const bool complete = ReportRecordingEnd(window.FinishRecordings());
            if (recordRefused || !complete) status = 1;
        }
        return status;
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "QMX", QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, "QMX", QString());
    }
    return 1;
}
