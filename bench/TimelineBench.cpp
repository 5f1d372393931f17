// Browsing recordings in the window (offscreen), timed on the main thread only:
//  1. opening a recording of 200 entries and showing its overview (and its first records);
//  2. paging through a recording of 32 MiB entries across every entry boundary: the longest
//     time the main thread was busy with one event (a key, the timer taking a span, a paint).
// The recordings are made by the recorder at 1,382,400 baud in a temporary folder.
//
//   TimelineBench [ENTRIES_MIB_SMALL=1] [BIG_ENTRIES=5]

#include "../tests/ScriptedPrompts.h"
#include "BenchStreams.h"
#include "app/OverviewStrip.h"
#include "app/QMXDlg.h"
#include "app/TimelinePanel.h"
#include "app/VehicleView.h"
#include "files/record/LogFile.h"

#include <QApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

double Ms(TClock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

// Entries of SegmentBytes each, recorded as the line brings them (about 138 kB/s).
std::string Record(const fs::path& Folder, int Entries, size_t SegmentBytes) {
    const std::string path = (Folder / "day.Zip").string();
    RecordAtLinePace(path, MakeSensorStream(static_cast<size_t>(Entries) * SegmentBytes), static_cast<int>(SegmentBytes));
    return path;
}

// Processor time of the calling thread, ms.
double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The longest processor time the main thread spent on one event: on a loaded machine the wall
// time also holds the time other processes had the processor.
double LongestCpu = 0;

// Main-thread time of handling the events waiting now.
double HandleEvents() {
    const auto start = TClock::now();
    const double cpu = ThreadCpuMs();
    QApplication::processEvents();
    LongestCpu = std::max(LongestCpu, ThreadCpuMs() - cpu);
    return Ms(TClock::now() - start);
}

struct TStalls {
    double Total = 0, Longest = 0;
    void Add(double Ms) {
        Total += Ms;
        Longest = std::max(Longest, Ms);
    }
};

// Lets the window take what loads in the background, counting its main-thread time.
void Settle(TfrmQMX& W, TStalls& Stalls) {
    while (W.Timeline.Loading() || W.Timeline.Overview().SummariesPending() > 0) {
        Stalls.Add(HandleEvents());
        QThread::msleep(1);
    }
    Stalls.Add(HandleEvents());
}

void OpenBench(const fs::path& Folder, int EntryMiB) {
    const auto made = TClock::now();
    const std::string path = Record(Folder / "small", 200, static_cast<size_t>(EntryMiB) << 20);
    std::printf("recording of 200 entries of %d MiB made in %.1f s\n", EntryMiB, Ms(TClock::now() - made) / 1000);
    TScriptedPrompts prompts;
    TfrmQMX w(prompts, QString::fromStdString((Folder / "small.ini").string()));
    w.resize(1366, 768);
    w.show();
    QApplication::processEvents();
    TStalls stalls;
    const auto wall = TClock::now();
    auto start = TClock::now();
    w.OpenRecording(QString::fromStdString(path));
    const double open = Ms(TClock::now() - start);
    stalls.Add(open);
    start = TClock::now();
    w.pnlTimeline->Strip->repaint();
    const double paint = Ms(TClock::now() - start);
    stalls.Add(paint);
    Settle(w, stalls);
    std::printf("open 200 entries: main thread %.1f ms in all (open %.1f ms, overview paint %.1f ms, longest "
                "event %.1f ms), %.1f ms until the first records were shown; %d records in the buffer\n",
                stalls.Total, open, paint, stalls.Longest, Ms(TClock::now() - wall), w.Cycle.NodeCount);
}

void BoundaryBench(const fs::path& Folder, int Entries) {
    const auto made = TClock::now();
    const std::string path = Record(Folder / "big", Entries, size_t{32} << 20);
    std::printf("recording of %d entries of 32 MiB made in %.1f s\n", Entries, Ms(TClock::now() - made) / 1000);
    TScriptedPrompts prompts;
    TfrmQMX w(prompts, QString::fromStdString((Folder / "big.ini").string()));
    w.resize(1366, 768);
    w.show();
    QApplication::processEvents();
    TStalls opening;
    w.OpenRecording(QString::fromStdString(path));
    Settle(w, opening);
    for (int i = 0; i < 2; ++i) // 4 records a column, some 5,000 a page: vehicles can be told apart
        w.ButtonTimeZoomDownClick();
    // The window's own work when a span comes in (vehicles, redraw, scroll bar), timed apart.
    TStalls adopted;
    const auto window = w.pnlTimeline->OnSpanAdopted;
    w.pnlTimeline->OnSpanAdopted = [&] {
        const auto start = TClock::now();
        window();
        adopted.Add(Ms(TClock::now() - start));
    };
    TStalls keys, events;
    LongestCpu = 0;
    int boundaries = 0, pages = 0;
    const auto wall = TClock::now();
    while (w.HisEntryIndex + 1 < w.HisEntryCount) {
        // Three pages before the next entry (its records fetched first when the window does not
        // hold them), as after dragging the scroll bar there; then paging
        // across the boundary about five pages a second while the timer runs.
        const int entry = w.HisEntryIndex;
        if (!w.Timeline.Span().HoldsStartOf(entry + 1)) { // the window holds the records around the view only
            w.Timeline.GoToPiece(entry + 1);
            TStalls jumping;
            Settle(w, jumping);
            w.HisEntryIndex = entry;
        }
        w.Cycle.View.FirstNode = w.Timeline.Span().StartOf(entry + 1) - 3 * w.Cycle.View.VisibleNodes;
        w.UpdateScrollBar();
        w.RedrawView();
        for (int page = 0; page < 8; ++page, ++pages) {
            const auto start = TClock::now();
            const double cpu = ThreadCpuMs();
            w.Page->Key(Qt::Key_PageDown, {});
            keys.Add(Ms(TClock::now() - start));
            LongestCpu = std::max(LongestCpu, ThreadCpuMs() - cpu);
            const auto until = TClock::now() + std::chrono::milliseconds(200);
            while (TClock::now() < until) {
                events.Add(HandleEvents());
                QThread::msleep(1);
            }
        }
        TStalls settling;
        Settle(w, settling); // the span around the new entry, if paging outran its decode
        events.Add(settling.Longest);
        while (w.Vehicles->FeedLoaded(0)) { // the vehicles of the span, as the ticks find them
        }
        if (w.HisEntryIndex != entry + 1) {
            std::printf("the view did not reach entry %d\n", entry + 1);
            return;
        }
        ++boundaries;
    }
    std::printf("paging across %d entry boundaries (%d pages in %.1f s): longest key (its redraw) %.1f ms, longest "
                "other event %.1f ms, of which a span swapped in with the window's redraw %.1f ms (main thread %.1f ms "
                "in all); the longest processor time of one event %.1f ms\n",
                boundaries, pages, Ms(TClock::now() - wall) / 1000, keys.Longest, events.Longest, adopted.Longest,
                keys.Total + events.Total, LongestCpu);
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int smallMiB = argc > 1 ? std::atoi(argv[1]) : 1;
    const int bigEntries = argc > 2 ? std::atoi(argv[2]) : 5;
    char pattern[] = "/tmp/qmx-timelinebench-XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    fs::create_directories(folder / "small");
    fs::create_directories(folder / "big");
    if (smallMiB > 0) OpenBench(folder, smallMiB);
    fs::remove_all(folder / "small");
    BoundaryBench(folder, bigEntries);
    fs::remove_all(folder);
    return 0;
}
