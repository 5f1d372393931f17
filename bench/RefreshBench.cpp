// The live refresh at 1,382,400 baud: a paced device server on 127.0.0.1 feeds the window
// (offscreen) through a tcp:// port while it records; the statistics panel, the live fit and the
// envelope are on and the default time zoom shows at least 5 s. The run alternates phases of the
// full window and of its floor, in which each refresh only repaints the picture (receiving,
// decoding and recording go on), so that both see the same machine. Reported: the records in
// view, the longest and mean refresh, the longest gap in the event loop, and the CPU of the two
// kinds of phase; the full window may take at most 1.5 times the floor.
//
//   RefreshBench [SECONDS]   (default 60; phases of 5 s after a warm-up of 4 s)

#include "../tests/ScriptedPrompts.h"
#include "PacedServer.h"
#include "app/ImageView.h"
#include "app/QMXDlg.h"
#include "files/record/LogFile.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/resource.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The window, with its refresh either measured or bare.
class TMeasuredWindow : public TfrmQMX {
public:
    using TfrmQMX::TfrmQMX;
    bool Bare = false;
    double LongestMs = 0, TotalMs = 0;
    int Refreshes = 0;
    std::vector<double> Durations;

protected:
    void Plot(const TLaserNode* Records, int FirstIndex, int Count) override {
        if (Bare) {
            Image2->update();
            return;
        }
        QElapsedTimer timer;
        timer.start();
        TfrmQMX::Plot(Records, FirstIndex, Count);
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        Durations.push_back(ms);
        LongestMs = std::max(LongestMs, ms);
        TotalMs += ms;
        ++Refreshes;
    }
};

// The program's CPU: the process less the device server's thread, which stands for the sensor.
TPacedServer* Server = nullptr;
double CpuSeconds() {
    return ProcessCpuSeconds() - (Server ? Server->CpuSeconds() : 0.0);
}

struct TPhaseTotals {
    double Cpu = 0, Wall = 0, LongestGapMs = 0;
};

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(std::atoi(argv[1]), 10) : 60;
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path dir = fs::temp_directory_path() / ("qmx-refresh-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);

    TPacedServer server;
    Server = &server;
    {
        QSettings ini(QString::fromStdString((dir / "qmx.ini").string()), QSettings::IniFormat);
        ini.setValue("Ports/COM1", QString::fromStdString(server.Url()));
    }
    QApplication app(argc, argv);
    TScriptedPrompts prompts;
    prompts.PortAnswers.push_back({1, 1382400});
    TMeasuredWindow window(prompts, QString::fromStdString((dir / "qmx.ini").string()));
    window.resize(1400, 900);
    window.show();
    if (!window.ComPort) {
        std::fprintf(stderr, "cannot connect: %s\n", prompts.Messages.join("|").toStdString().c_str());
        return 1;
    }
    window.mniStatistics->setChecked(true);
    window.mniAutoFit->setChecked(true);
    window.mniEnvelope->setChecked(true);
    window.LogWriter = std::make_unique<TLogFile>((dir / "refresh").string(), 131072, 1 << 20, 20);

    constexpr int kWarmUpMs = 4000, kPhaseMs = 5000, kProbeMs = 5;
    TPhaseTotals full, floor;
    QElapsedTimer clock;
    clock.start();
    int64_t phaseStart = 0;
    double phaseCpu = 0;
    int phase = -1; // -1 warming up, then even phases full, odd ones floor
    int64_t lastProbe = 0;
    double gapInPhase = 0;
    QTimer probe; // the event loop's gaps: how late this timer fires
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const int64_t now = clock.elapsed();
        gapInPhase = std::max(gapInPhase, static_cast<double>(now - lastProbe - kProbeMs));
        lastProbe = now;
        const int64_t due = phase < 0 ? kWarmUpMs : phaseStart + kPhaseMs;
        if (now < due) return;
        if (phase >= 0) {
            TPhaseTotals& totals = phase % 2 == 0 ? full : floor;
            totals.Cpu += CpuSeconds() - phaseCpu;
            totals.Wall += static_cast<double>(now - phaseStart) / 1000.0;
            totals.LongestGapMs = std::max(totals.LongestGapMs, gapInPhase);
        }
        if (now >= kWarmUpMs + static_cast<int64_t>(seconds) * 1000) {
            app.quit();
            return;
        }
        ++phase;
        window.Bare = phase % 2 == 1;
        phaseStart = now;
        phaseCpu = CpuSeconds();
        gapInPhase = 0;
    });
    probe.start(kProbeMs);
    app.exec();

    const double received = static_cast<double>(window.ComPort->GetRxTotal());
    const double fullPercent = 100.0 * full.Cpu / std::max(full.Wall, 1e-9);
    const double floorPercent = 100.0 * floor.Cpu / std::max(floor.Wall, 1e-9);
    std::printf("stream: TCP from 127.0.0.1 at the pace of 1,382,400 baud, recorded in 1 MiB segments\n");
    std::printf("received %.0f bytes in %.0f s; view: %d records (time zoom %d), %d refreshes measured\n",
                received, static_cast<double>(clock.elapsed()) / 1000.0, window.Cycle.View.VisibleNodes,
                window.Cycle.View.TimeZoom, window.Refreshes);
    std::vector<double> sorted = window.Durations;
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
    std::printf("refresh: longest %.2f ms, 99th percentile %.2f ms, mean %.3f ms\n", window.LongestMs, p99,
                window.TotalMs / std::max(window.Refreshes, 1));
    std::printf("longest event-loop gap: full window %.0f ms, floor %.0f ms\n", full.LongestGapMs, floor.LongestGapMs);
    std::printf("CPU: full window %.2f %% of a core, floor (receive + record + bare refresh) %.2f %%: %.2fx\n",
                fullPercent, floorPercent, fullPercent / std::max(floorPercent, 1e-9));
    window.LogWriter.reset();
    server.Stop();
    Server = nullptr;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return fullPercent <= 1.5 * floorPercent ? 0 : 1;
}
