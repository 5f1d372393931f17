// The window's vehicle list against the simulated sensor: it fills live as vehicles pass, a click
// on a vehicle moves the graph to it, the next key steps to another, and the list exports.

#include "ScriptedPrompts.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/QMXDlg.h"
#include "app/VehiclePanel.h"
#include "graph/LaserGraph.h"
#include "graph/VehicleShading.h"
#include "serial/PortMap.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>

namespace {

class VehicleWindowTest : public testing::Test {
protected:
    VehicleWindowTest() { ::setenv("XDG_RUNTIME_DIR", Dir.Path().c_str(), 1); }
    ~VehicleWindowTest() override { ::unsetenv("XDG_RUNTIME_DIR"); }
    TTempDir Dir;
    TScriptedPrompts Prompts;
};

TEST_F(VehicleWindowTest, ListFillsLiveAndAClickShowsTheVehicle) {
    TBackgroundProcess simulator(QMXTOOL_PATH, {"simulate", "--vehicles", "--baud", "1382400", "--seed", "3"});
    ASSERT_TRUE(WaitUntil([&] { return !RunningSimulator().isEmpty(); }));
    Prompts.PortAnswers.push_back({1, 1382400});
    TfrmQMX w(Prompts, Q(Dir / "qmx.ini"));
    ASSERT_TRUE(w.ComPort) << Prompts.Messages.join("|").toStdString();
    QTableWidget* list = w.Vehicles->Panel->List;

    // Vehicles pass every few seconds in real time: wait for two to have passed, ticking like the
    // timer. The sensor's record of a vehicle comes as it begins: until the vehicle has passed,
    // the newest row may be the record alone.
    auto passed = [&] {
        int both = 0;
        for (const TVehicleEntry& e : w.Vehicles->Feed.Entries())
            both += e.Source == TVehicleSource::Both;
        return both;
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            w.tmrComportTimer();
            return passed() >= 2;
        },
        60000));
    const int rows = list->rowCount();
    ASSERT_GE(rows, 2);
    for (int r = rows - 2; r < rows; ++r) { // the two oldest: the sensor's own record paired with each
        EXPECT_EQ(list->item(r, 4)->text(), QStringLiteral("两者")) << r;
        EXPECT_GE(list->item(r, 2)->text().toInt(), 100) << r; // heights of 120 cm and more
    }
    EXPECT_GE(list->item(0, 0)->text(), list->item(1, 0)->text()) << "newest first while live";

    const std::vector<TVehicleEntry> entries = w.Vehicles->Feed.Entries();
    const TVehicleEntry& oldest = entries.front();
    const int start = w.Vehicles->Feed.BufferIndex(oldest.StartRecord(), w.Cycle.DroppedRecords);
    const int last = list->rowCount() - 1; // the oldest, while live
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(last, 0)).center());
    EXPECT_FALSE(w.Cycle.DisplayOn) << "the live display pauses on the vehicle";
    EXPECT_LE(w.Cycle.View.FirstNode, start);
    const int visible = w.Graph->GetVisibleNodes();
    EXPECT_GT(w.Cycle.View.FirstNode + visible, start);
    EXPECT_LT(w.Cycle.Nodes.Nodes()[start].Distance, oldest.Found.RoadCm - 30) << "the vehicle is at the start";

    // The next vehicle in time is the row above.
    w.Vehicles->Panel->Step(+1);
    EXPECT_EQ(list->currentRow(), last - 1);
    const int second = w.Vehicles->Feed.BufferIndex(entries[1].StartRecord(), w.Cycle.DroppedRecords);
    EXPECT_LE(w.Cycle.View.FirstNode, second);
    EXPECT_GT(w.Cycle.View.FirstNode + visible, second);

    // The statistics panel's "车辆" are the vehicles of the list that begin in view, not the
    // sensor's vehicle records among the readings.
    w.resize(1100, 771); // shown, so that the panel is
    w.show();
    QApplication::processEvents();
    w.RedrawView();
    const TViewWindow view = w.Cycle.View.StatisticsWindow(w.Cycle.NodeCount);
    int inView = 0;
    for (const TVehicleEntry& e : w.Vehicles->Feed.Entries()) {
        const int at = w.Vehicles->Feed.BufferIndex(e.StartRecord(), w.Cycle.DroppedRecords);
        inView += at >= view.First && at < view.First + view.Count;
    }
    ASSERT_GE(inView, 1);
    EXPECT_TRUE(w.pnlStatistics->text().contains(QString("车辆 %1\n").arg(inView))) << w.pnlStatistics->text().toStdString();

    Prompts.FileAnswers.push_back(Q(Dir / "vehicles"));
    w.Vehicles->Panel->Export->click();
    const std::string csv = ReadFileBytes(Dir / "vehicles.csv");
    EXPECT_EQ(csv.rfind("start,end,duration_ms,source,code,number,lowest_cm,height_cm,road_cm,first_record,last_record,"
                        "speed_kmh,length_m,class,direction\n",
                        0),
              0u)
        << csv;
    EXPECT_NE(csv.find(",both,240,1,"), std::string::npos) << csv;
}

} // namespace

namespace {

// The shading lies over exactly the columns of the vehicle's records, at the graph's time zoom,
// and nothing is drawn for a vehicle outside the records shown.
TEST(VehicleShadingTest, ShadesTheColumnsOfEachVehicle) {
    QImage target(1600, 400, QImage::Format_RGB32);
    TLaserGraph graph(&target, 1, gvTime);
    graph.PlotLeft = 10;
    graph.StripTop[0] = 20;
    graph.StripHeight = 300;
    const QRgb white = qRgb(255, 255, 255);
    struct TCase {
        int TimeShift, First, Last, FromX, ToX; // shaded columns FromX..ToX
    } cases[] = {{0, 100, 199, 110, 209}, {1, 100, 199, 60, 109}, {-1, 100, 199, 210, 409}};
    for (const TCase& c : cases) {
        target.fill(white);
        graph.TimeShift = c.TimeShift;
        ShadeVehicles(target, graph, 0, 1000, {{c.First, c.Last, 250}, {5000, 5100, 300}});
        const int y = 250; // below the height label
        EXPECT_EQ(target.pixel(c.FromX - 1, y), white) << c.TimeShift;
        EXPECT_NE(target.pixel(c.FromX, y), white) << c.TimeShift;
        EXPECT_NE(target.pixel(c.ToX, y), white) << c.TimeShift;
        EXPECT_EQ(target.pixel(c.ToX + 1, y), white) << c.TimeShift;
        EXPECT_EQ(target.pixel(c.FromX, 10), white) << "above the strip";
    }
    // Shown from record 150 on: the vehicle's first half is off the left edge.
    target.fill(white);
    graph.TimeShift = 0;
    ShadeVehicles(target, graph, 150, 1000, {{100, 199, 250}});
    EXPECT_NE(target.pixel(10, 250), white);
    EXPECT_NE(target.pixel(10 + 49, 250), white);
    EXPECT_EQ(target.pixel(10 + 50, 250), white);
}

// With a strip per laser each strip shades the vehicle as its own laser saw it (the second beam
// some records later); a vehicle of every reading is shaded on both.
TEST(VehicleShadingTest, EachStripShadesWhatItsOwnLaserSaw) {
    QImage target(1600, 800, QImage::Format_RGB32);
    TLaserGraph graph(&target, 2, gvTime);
    graph.Layout(gvTime, 2, 1600, 800);
    graph.ShowLasers(StripLasersOf(0b11));
    ASSERT_EQ(graph.StripCount, 2);
    ASSERT_EQ(graph.LaserOfStrip(1), 1);
    graph.TimeShift = 0;
    const QRgb white = qRgb(255, 255, 255);
    target.fill(white);
    const int left = graph.PlotLeft;
    ShadeVehicles(target, graph, 0, 1000,
                  {{100, 199, 250, 0}, {140, 239, 240, 1}, {500, 549, 300, kEveryLaser}});
    struct TCase {
        int Strip, X;
        bool Shaded;
    } cases[] = {{0, 100, true},  {0, 199, true},  {0, 200, false}, {0, 239, false}, {1, 139, false},
                 {1, 140, true},  {1, 239, true},  {1, 240, false}, {0, 500, true},  {1, 549, true}};
    for (const TCase& c : cases) {
        const int y = graph.StripTop[c.Strip] + graph.StripHeight - 10;
        EXPECT_EQ(target.pixel(left + c.X, y) != white, c.Shaded) << "strip " << c.Strip << ", record " << c.X;
    }
}

// The height is written below the strip's caption, never over it: the caption's rows hold the
// plain shading, the height's text lies below them.
TEST(VehicleShadingTest, HeightLabelBelowTheCaption) {
    QImage target(800, 400, QImage::Format_RGB32);
    TLaserGraph graph(&target, 1, gvTime);
    graph.PlotLeft = 10;
    graph.StripTop[0] = 20;
    graph.StripHeight = 300;
    graph.TimeShift = 0;
    target.fill(qRgb(255, 255, 255));
    ShadeVehicles(target, graph, 0, 1000, {{0, 199, 250}}); // where the caption is drawn
    const QRgb shade = target.pixel(10 + 150, 20 + 200);
    int captionRowsOther = 0, labelRowsOther = 0;
    for (int x = 10; x < 10 + 200; ++x) {
        for (int y = 20; y < 20 + TLaserGraph::kCaptionRows; ++y)
            captionRowsOther += target.pixel(x, y) != shade;
        for (int y = 20 + TLaserGraph::kCaptionRows; y < 20 + TLaserGraph::kCaptionRows + 16; ++y)
            labelRowsOther += target.pixel(x, y) != shade;
    }
    EXPECT_EQ(captionRowsOther, 0) << "the height is written over the caption";
    EXPECT_GT(labelRowsOther, 10) << "no height written below it";
}

} // namespace

namespace {

// The count table by the local clock: an hour without data shows no counts but says so, each
// interval tells the seconds of data it holds, and a vehicle begun before the data is marked.
TEST(VehiclePanelTest, CountTableTellsIntervalsWithoutData) {
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    setenv("TZ", "CST-8", 1);
    tzset();
    constexpr int64_t kMs0 = 1'781'512'200'000; // 2026-06-15 08:30:00 UTC, 16:30 local
    TDataSpans spans;
    std::vector<int64_t> times;
    for (int64_t t = kMs0; t <= kMs0 + 60'000; t += 10)
        times.push_back(t);
    for (int64_t t = kMs0 + 100 * 60'000; t <= kMs0 + 110 * 60'000; t += 10)
        times.push_back(t);
    spans.Add(times.data(), static_cast<int>(times.size()));
    std::vector<TVehicleEntry> entries(2);
    entries[0].Found.StartMs = kMs0;
    entries[0].Found.EndMs = kMs0 + 400;
    entries[0].Found.BegunBefore = true;
    entries[1].Found.StartMs = kMs0 + 105 * 60'000;
    entries[1].Found.EndMs = entries[1].Found.StartMs + 300;

    TVehiclePanel panel(nullptr);
    panel.IntervalMs = 3'600'000;
    panel.resize(520, 560);
    panel.ShowEntries(entries, false, spans);
    panel.show();
    QTableWidget* counts = panel.Counts;
    ASSERT_EQ(counts->rowCount(), 3); // 16:00, 17:00 (no data), 18:00 local
    EXPECT_EQ(counts->item(0, 0)->text(), QStringLiteral("2026-06-15 16:00:00.000"));
    EXPECT_EQ(counts->item(0, 1)->text(), QStringLiteral("1"));
    EXPECT_EQ(counts->item(0, 5)->text(), QStringLiteral("60"));
    EXPECT_EQ(counts->item(1, 1)->text(), QString()) << "no data is not no traffic";
    EXPECT_EQ(counts->item(1, 4)->text(), QStringLiteral("无数据"));
    EXPECT_EQ(counts->item(1, 5)->text(), QStringLiteral("0"));
    EXPECT_EQ(counts->item(2, 0)->text(), QStringLiteral("2026-06-15 18:00:00.000"));
    EXPECT_EQ(counts->item(2, 5)->text(), QStringLiteral("600"));
    EXPECT_TRUE(panel.List->item(0, 0)->text().startsWith(QStringLiteral("≤ "))) << "begun before the data";
    EXPECT_EQ(panel.List->item(0, 1)->text(), QStringLiteral("400"));
    if (const char* shot = std::getenv("QMX_SCREENSHOT")) panel.grab().save(QString::fromUtf8(shot));

    if (before) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}


// The list as a day goes on: vehicles come one by one, the newest is completed later, a sensor's
// record lands before a vehicle already listed, a new run starts over, and the operator sorts by
// a column. After each step the list holds one row per entry with its texts, in the order a list
// filled afresh has; a click on each row chooses that row's vehicle; and a new vehicle leaves the
// rows of the others as they were rather than filling the whole list again.
TEST(VehiclePanelTest, TheListFollowsEachChangeAsAListFilledAfresh) {
    constexpr int64_t kMs0 = 1'781'512'200'000;
    auto vehicle = [](int64_t StartMs, int HeightCm) {
        TVehicleEntry e;
        e.Found.StartMs = StartMs;
        e.Found.EndMs = StartMs + 300;
        e.Found.StartRecord = StartMs - kMs0;
        e.Found.EndRecord = e.Found.StartRecord + 100;
        e.Found.RoadCm = 600;
        e.Found.LowestCm = 600 - HeightCm;
        return e;
    };
    auto rows = [](const QTableWidget& List) {
        std::vector<QStringList> all;
        for (int r = 0; r < List.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < List.columnCount(); ++c)
                cells << (List.item(r, c) ? List.item(r, c)->text() : QStringLiteral("(none)"));
            all.push_back(cells);
        }
        return all;
    };
    auto clickHeader = [](QTableWidget& List, int Column) {
        QHeaderView* header = List.horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(Column) + header->sectionSize(Column) / 2,
                                 header->height() / 2));
    };

    std::vector<TVehicleEntry> entries;
    TVehiclePanel panel(nullptr);
    panel.show();
    struct TStep {
        const char* What;
        std::function<void()> Change;
        int SortColumn; // -1: the time, newest first
    } steps[] = {
        {"the first three", [&] { for (int i = 0; i < 3; ++i) entries.push_back(vehicle(kMs0 + i * 4000, 150 + i)); }, -1},
        {"two more", [&] { for (int i = 3; i < 5; ++i) entries.push_back(vehicle(kMs0 + i * 4000, 150 + i)); }, -1},
        {"the newest completed lower", [&] { entries.back().Found.LowestCm = 200; }, -1},
        {"the newest completed longer", [&] { entries.back().Found.EndMs += 900; }, -1},
        {"a sensor's record before two listed", [&] {
             TVehicleEntry device;
             device.Source = TVehicleSource::Device;
             device.Device.TimeMs = kMs0 + 9000;
             device.Device.Record = 9000;
             entries.insert(entries.begin() + 3, device);
         }, -1},
        {"one more after the insert", [&] { entries.push_back(vehicle(kMs0 + 30000, 410)); }, -1},
        {"sorted by height", [] {}, 2},
        {"a vehicle taller than all while sorted by height", [&] { entries.push_back(vehicle(kMs0 + 40000, 420)); }, 2},
        {"a lower one while sorted by height", [&] { entries.push_back(vehicle(kMs0 + 44000, 90)); }, 2},
        {"a new run", [&] { entries.assign(1, vehicle(kMs0 + 90000, 170)); }, 2},
    };
    for (const TStep& step : steps) {
        step.Change();
        if (step.SortColumn >= 0 && panel.List->horizontalHeader()->sortIndicatorSection() != step.SortColumn)
            clickHeader(*panel.List, step.SortColumn);
        const QTableWidgetItem* kept = panel.List->rowCount() > 0 ? panel.List->item(0, 0) : nullptr;
        const QString keptText = kept ? kept->text() : QString();
        panel.ShowEntries(entries, true);

        TVehiclePanel fresh(nullptr);
        fresh.show();
        fresh.ShowEntries(entries, true);
        if (step.SortColumn >= 0) {
            clickHeader(*fresh.List, step.SortColumn);
            if (fresh.List->horizontalHeader()->sortIndicatorOrder() != panel.List->horizontalHeader()->sortIndicatorOrder())
                clickHeader(*fresh.List, step.SortColumn);
        }
        EXPECT_EQ(rows(*panel.List), rows(*fresh.List)) << step.What;

        for (int r = 0; r < panel.List->rowCount(); ++r) {
            const TVehicleEntry* chosen = nullptr;
            panel.OnChosen = [&](const TVehicleEntry& e) { chosen = &e; };
            emit panel.List->cellClicked(r, 1);
            ASSERT_NE(chosen, nullptr) << step.What << ", row " << r;
            EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(chosen->StartMs()).toString("yyyy-MM-dd HH:mm:ss.zzz"),
                      panel.List->item(r, 0)->toolTip()) // the whole time; the cell shows the time of day
                << step.What << ", row " << r;
        }
        if (std::string(step.What) == "one more after the insert") {
            bool stillThere = false; // the newest row before is now the second, the same cell
            for (int r = 0; r < panel.List->rowCount(); ++r)
                stillThere |= panel.List->item(r, 0) == kept && kept->text() == keptText;
            EXPECT_TRUE(stillThere) << "the rows of the other vehicles are kept";
        }
    }
    for (int c = 0; c < panel.List->columnCount(); ++c) // each cell's text fits its column
        for (int r = 0; r < panel.List->rowCount(); ++r)
            EXPECT_LE(panel.List->fontMetrics().horizontalAdvance(panel.List->item(r, c)->text()),
                      panel.List->columnWidth(c))
                << r << "," << c;
}

} // namespace
