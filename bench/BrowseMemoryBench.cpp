// The window's resident memory while a recording of 32 MiB entries is browsed end to end
// (offscreen): each entry stepped to in turn, the window of records around it decoded and
// swapped in, then back to the first; then zoomed out as far as the graph goes and paged through
// the first entries, the window following the view (waiting for each window, then at an
// operator's pace without waiting, counting the pages that met the window's edge). Prints the resident memory after each step,
// the peak (VmHWM) and what is resident at the end, so that memory given back when the window
// moves on shows.
//
//   BrowseMemoryBench [ENTRIES=10]
//
// QMX_SHOT=OUT.png saves the window's picture after the paging, zoomed out in a window of records.

#include "../tests/ScriptedPrompts.h"
#include "BenchStreams.h"
#include "app/GraphPage.h"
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

using TClock = std::chrono::steady_clock;
double Seconds(TClock::duration D) {
    return std::chrono::duration<double>(D).count();
}

// Wall time waiting for the window of records, and finding the vehicles of each window.
double WindowWait = 0, VehicleWork = 0;

void Settle(TfrmQMX& W) {
    const auto start = TClock::now();
    while (W.Timeline.Loading() || W.Timeline.Overview().SummariesPending() > 0) {
        QApplication::processEvents();
        QThread::msleep(2);
    }
    QApplication::processEvents();
    const auto loaded = TClock::now();
    WindowWait += Seconds(loaded - start);
    while (W.Vehicles->FeedLoaded(0)) { // the vehicles of the span, as the ticks find them
    }
    VehicleWork += Seconds(TClock::now() - loaded);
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
        while (w.Cycle.View.TimeZoom < TGraphView::kMaxTimeZoom) {
            w.Page->Key(Qt::Key_Minus, {});
            Settle(w);
        }
        const auto paging = std::chrono::steady_clock::now();
        WindowWait = VehicleWork = 0;
        int pages = 0;
        while (w.HisEntryIndex < std::min(3, w.HisEntryCount - 1)) {
            w.Page->Key(Qt::Key_PageDown, {});
            Settle(w);
            ++pages;
        }
        std::printf("zoomed out (%d records in view), %d pages to entry %d in %.1f s (%.1f s waiting for windows, %.1f s "
                    "finding their vehicles): %.0f MiB resident, %d records held\n",
                    w.Cycle.View.VisibleNodes, pages, w.HisEntryIndex,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - paging).count(), WindowWait,
                    VehicleWork, StatusMiB("VmRSS"), w.Cycle.NodeCount);
        // Then at an operator's pace, two pages a second, without waiting for the windows: a page
        // that could not move the view a whole page waited at the window's edge.
        int paced = 0, waited = 0;
        for (; paced < 24 && w.HisEntryIndex + 1 < w.HisEntryCount; ++paced) {
            const int before = w.Cycle.View.FirstNode;
            w.Page->Key(Qt::Key_PageDown, {});
            waited += w.Cycle.View.FirstNode - before < w.Cycle.View.VisibleNodes;
            const auto until = TClock::now() + std::chrono::milliseconds(500);
            while (TClock::now() < until) {
                QApplication::processEvents();
                QThread::msleep(2);
            }
        }
        Settle(w); // the window asked for last
        std::printf("%d pages at two a second: %d waited at the window's edge, now at entry %d\n", paced, waited,
                    w.HisEntryIndex);
        if (const char* shot = std::getenv("QMX_SHOT")) w.grab().save(QString::fromLocal8Bit(shot));
        std::printf("browsing %d entries of 32 MiB end to end: peak %.0f MiB resident (VmHWM), %.0f MiB at the end\n",
                    entries, StatusMiB("VmHWM"), StatusMiB("VmRSS"));
    }
    fs::remove_all(folder);
    return 0;
}
