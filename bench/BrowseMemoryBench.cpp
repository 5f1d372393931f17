// The window's resident memory while a recording of 32 MiB entries is browsed end to end
// (offscreen): each entry stepped to in turn, its span decoded and swapped in, then back to the
// first. Prints the resident memory after each entry, the peak (VmHWM) and what is resident at
// the end, so that memory given back when the span moves on shows.
//
//   BrowseMemoryBench [ENTRIES=10]

#include "../tests/ScriptedPrompts.h"
#include "BenchStreams.h"
#include "app/QMXDlg.h"
#include "app/TimelinePanel.h"
#include "app/VehicleView.h"

#include <QApplication>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double StatusMiB(const std::string& Field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(Field + ":", 0) == 0) return std::atof(line.c_str() + Field.size() + 1) / 1024.0;
    return -1;
}

void Settle(TfrmQMX& W) {
    while (W.Timeline.Loading() || W.Timeline.Overview().SummariesPending() > 0) {
        QApplication::processEvents();
        QThread::msleep(2);
    }
    QApplication::processEvents();
    while (W.Vehicles->FeedLoaded(0)) { // the vehicles of the span, as the ticks find them
    }
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10;
    char pattern[] = "/tmp/qmx-browsememory-XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    const std::string path = (folder / "day.Zip").string();
    const auto made = std::chrono::steady_clock::now();
    RecordAtLinePace(path, MakeSensorStream(static_cast<size_t>(entries) << 25), 1 << 25);
    std::printf("recording of %d entries of 32 MiB made in %.1f s\n", entries,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());
    const double before = StatusMiB("VmRSS");
    {
        TScriptedPrompts prompts;
        TfrmQMX w(prompts, QString::fromStdString((folder / "bench.ini").string()));
        w.resize(1366, 768);
        w.show();
        QApplication::processEvents();
        w.OpenRecording(QString::fromStdString(path));
        Settle(w);
        std::printf("opened: %.0f MiB resident (%.0f MiB before the window)\n", StatusMiB("VmRSS"), before);
        while (w.HisEntryIndex + 1 < w.HisEntryCount) {
            w.btnLogNextClick();
            Settle(w);
            std::printf("entry %d: %.0f MiB resident, %d records held\n", w.HisEntryIndex, StatusMiB("VmRSS"),
                        w.Cycle.NodeCount);
        }
        w.HisEntryIndex = 1;
        w.btnLogPrevClick();
        Settle(w);
        std::printf("back at entry %d: %.0f MiB resident\n", w.HisEntryIndex, StatusMiB("VmRSS"));
        std::printf("browsing %d entries of 32 MiB end to end: peak %.0f MiB resident (VmHWM), %.0f MiB at the end\n",
                    entries, StatusMiB("VmHWM"), StatusMiB("VmRSS"));
    }
    fs::remove_all(folder);
    return 0;
}
