// The window against a simulated two-beam unit: a strip per laser, each holding its own laser's
// readings only, the big label with both beams' distances and the statistics of each laser. The
// window's picture is kept beside the test for a look (strips-window.png).

#include "ScriptedPrompts.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/ImageView.h"
#include "app/QMXDlg.h"
#include "graph/LaserGraph.h"
#include "graph/StripLasers.h"
#include "serial/PortMap.h"

#include <QFontMetrics>
#include <QThread>
#include <QToolButton>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <utility>

namespace {

class StripWindowTest : public testing::Test {
protected:
    StripWindowTest() { ::setenv("XDG_RUNTIME_DIR", Dir.Path().c_str(), 1); }
    ~StripWindowTest() override { ::unsetenv("XDG_RUNTIME_DIR"); }
    TTempDir Dir;
    TScriptedPrompts Prompts;
};

// The road under laser Laser's beam: the median of its first readings, 0 before there are enough.
int RoadOf(const TfrmQMX& W, int Laser) {
    const TLaserNode* records = W.Cycle.Nodes.Nodes();
    std::vector<int> first;
    for (int i = 0; i < W.Cycle.NodeCount && first.size() < 2001; ++i)
        if (ReadingLaser(records[i]) == Laser && records[i].Distance > 0) first.push_back(records[i].Distance);
    if (first.size() < 2001) return 0;
    std::nth_element(first.begin(), first.begin() + 1000, first.end());
    return first[1000];
}

bool UnderVehicle(const TLaserNode& Record, int Laser, int Road) {
    return ReadingLaser(Record) == Laser && Record.Distance > 0 && Record.Distance < Road - 100;
}

// Whether laser Laser's beam saw something well above its road for a while among the newest
// 100,000 records (about two seconds).
bool BeamSawAVehicle(const TfrmQMX& W, int Laser) {
    const int road = RoadOf(W, Laser);
    if (road == 0) return false;
    int under = 0; // a vehicle is under the beam for many readings; a stray echo is one
    for (int i = std::max(W.Cycle.NodeCount - 100000, 0); i < W.Cycle.NodeCount; ++i)
        under += UnderVehicle(W.Cycle.Nodes.Nodes()[i], Laser, road);
    return under >= 50;
}

// The first record of the newest vehicle under laser Laser's beam.
int NewestVehicleStart(const TfrmQMX& W, int Laser) {
    const int road = RoadOf(W, Laser);
    const TLaserNode* records = W.Cycle.Nodes.Nodes();
    int i = W.Cycle.NodeCount - 1;
    while (i > 0 && !UnderVehicle(records[i], Laser, road))
        --i;
    for (int gap = 0; i > 0 && gap < 200; --i) // back to a run of the road's readings
        gap = UnderVehicle(records[i], Laser, road) ? 0 : gap + 1;
    return i + 200;
}

// Strip Strip of the window drawn again by a graph of one strip, of the same size and range,
// from the records in view with every record but laser Laser's readings made invisible; the
// count of pixels (below the strip's labels) that differ.
int PixelsNotOfTheLaser(const TfrmQMX& W, int Strip, int Laser, int First, int Count) {
    const TLaserGraph& g = *W.Graph;
    std::vector<TLaserNode> own(W.Cycle.Nodes.Nodes() + First, W.Cycle.Nodes.Nodes() + First + Count);
    for (TLaserNode& n : own)
        if (ReadingLaser(n) != Laser && n.Kind < 5760) {
            n = TLaserNode{};
            n.Kind = 6000; // a scan record: never drawn in the time view
        }
    QImage target(g.CanvasWidth, g.StripHeight + 83, QImage::Format_RGB32);
    TLaserGraph single(&target, 1, gvTime);
    single.Layout(gvTime, 1, g.CanvasWidth, g.StripHeight + 83);
    EXPECT_EQ(single.StripHeight, g.StripHeight);
    single.SetTimeShift(g.TimeShift);
    single.Envelope = g.Envelope;
    single.DistanceTicks = g.DistanceTicks;
    single.DistanceScale[0] = g.DistanceScale[Strip];
    single.DistanceLower[0] = g.DistanceLower[Strip];
    single.Plot(own.data(), First, Count);
    const QImage& picture = W.Image2->Picture;
    int differing = 0;
    for (int y = 32; y < g.StripHeight - 1; ++y)
        for (int x = 0; x < g.PlotWidth; ++x)
            differing += picture.pixel(g.GetPlotLeft() + x, g.StripTop[Strip] + y) !=
                         target.pixel(single.GetPlotLeft() + x, single.StripTop[0] + y);
    return differing;
}

// The distances of laser Laser's last readings with an echo.
std::pair<int, int> LastReadingsRange(const TfrmQMX& W, int Laser, int Readings) {
    int low = INT32_MAX, high = 0;
    for (int i = W.Cycle.NodeCount - 1; i >= 0 && Readings > 0; --i) {
        const TLaserNode& n = W.Cycle.Nodes.Nodes()[i];
        if (ReadingLaser(n) != Laser || n.Distance <= 0) continue;
        low = std::min(low, n.Distance);
        high = std::max(high, n.Distance);
        --Readings;
    }
    return {low, high};
}

TEST_F(StripWindowTest, ATwoBeamUnitGetsAStripPerLaser) {
    TBackgroundProcess simulator(QMXTOOL_PATH, {"simulate", "--lasers", "2", "--spacing", "100", "--baud", "1382400",
                                                "--seed", "4"});
    ASSERT_TRUE(WaitUntil([&] { return !RunningSimulator().isEmpty(); }));
    Prompts.PortAnswers.push_back({1, 1382400});
    {
        QSettings ini(Q(Dir / "qmx.ini"), QSettings::IniFormat); // the two beams paired
        ini.setValue("Beams/Pair", "0,1");
        ini.setValue("Beams/Spacing", 100);
    }
    TfrmQMX w(Prompts, Q(Dir / "qmx.ini"));
    ASSERT_TRUE(w.ComPort) << Prompts.Messages.join("|").toStdString();
    w.resize(1100, 771);
    w.show();
    w.mniStatistics->setChecked(true);

    // Live, ticking like the timer, until a vehicle has passed under both beams.
    ASSERT_TRUE(WaitUntil(
        [&] {
            w.tmrComportTimer();
            QApplication::processEvents();
            return w.Cycle.NodeCount > 300000 && BeamSawAVehicle(w, 0) && BeamSawAVehicle(w, 1);
        },
        60000))
        << "zoom " << w.Cycle.View.TimeZoom << ", " << w.Cycle.NodeCount << " records, " << w.Cycle.View.VisibleNodes
        << " in view, roads " << RoadOf(w, 0) << " and " << RoadOf(w, 1) << ", vehicles " << BeamSawAVehicle(w, 0)
        << BeamSawAVehicle(w, 1);
    for (int tick = 0; tick < 4; ++tick) { // the vehicle's tail into view
        QThread::msleep(150);
        w.tmrComportTimer();
    }
    ASSERT_EQ(w.Graph->StripCount, 2);
    EXPECT_EQ(w.Graph->LaserOfStrip(0), 0);
    EXPECT_EQ(w.Graph->LaserOfStrip(1), 1);

    // The big label: each beam's distance, each within what its own last readings measured.
    const QString label = w.LabelGraphData->text();
    const QRegularExpressionMatch m = QRegularExpression(" 距离：0:(\\d+)cm 1:(\\d+)cm 速率 :").match(label);
    ASSERT_TRUE(m.hasMatch()) << label.toStdString();
    for (int laser = 0; laser < 2; ++laser) {
        const auto [low, high] = LastReadingsRange(w, laser, 2 * (w.Cycle.SumCount + 1));
        const int shown = m.captured(laser + 1).toInt();
        EXPECT_GE(shown, low) << "laser " << laser;
        EXPECT_LE(shown, high) << "laser " << laser;
    }
    // A laptop's width with the vehicle list open: the whole line still shows, in smaller letters,
    // not its end cut.
    w.resize(1366, 771);
    QApplication::processEvents();
    const QLabel& line = *w.LabelGraphData;
    EXPECT_LE(QFontMetrics(line.font()).horizontalAdvance(line.text().trimmed()), line.contentsRect().width())
        << line.text().toStdString() << " in " << line.contentsRect().width() << " px";
    EXPECT_GE(line.font().pixelSize(), TMainControls::kMessageFontSmallest);
    w.resize(1900, 771);
    QApplication::processEvents();
    EXPECT_EQ(line.font().pixelSize(), TMainControls::kMessageFontPixels) << "back to full size where it fits";
    w.resize(1100, 771);
    QApplication::processEvents();

    const QString statistics = w.pnlStatistics->text();
    EXPECT_TRUE(statistics.contains("激光 0  ") && statistics.contains("激光 1  ")) << statistics.toStdString();

    w.btnPauseDisplayClick();
    // The newest vehicle, zoomed in (32 records a column) so that the beams' delay shows.
    const int start = NewestVehicleStart(w, 0);
    while (w.Cycle.View.TimeZoom > 5)
        w.ButtonTimeZoomUpClick();
    while (w.Cycle.View.TimeZoom < 5)
        w.ButtonTimeZoomDownClick();
    w.Cycle.View.FirstNode = std::max(start - w.Cycle.View.VisibleNodes / 4, 0);
    w.UpdateScrollBar();
    if (w.Cycle.View.Fitted(0)) w.btnFit->click(); // off the live fit,
    w.btnFit->click();                             // and each strip fitted to the vehicle in view
    EXPECT_TRUE(w.Cycle.View.Fitted(1));
    w.RedrawView();
    QApplication::processEvents();

    // Each strip shades the vehicle where its own beam saw it: the second beam's shading begins
    // where laser 1's readings rose, some columns after laser 0's.
    const QImage shaded = w.Image2->Picture.copy();
    const auto shading = std::exchange(w.Graph->AfterPlot, nullptr);
    w.RedrawView();
    {
        const TViewWindow view = w.Cycle.View.Window(w.Cycle.NodeCount);
        const QImage& plain = w.Image2->Picture;
        const TLaserGraph& g = *w.Graph;
        auto isShaded = [&](int Strip, int Column) {
            for (int y = TLaserGraph::kCaptionRows + 20; y < g.StripHeight; ++y)
                if (shaded.pixel(g.GetPlotLeft() + Column, g.StripTop[Strip] + y) !=
                    plain.pixel(g.GetPlotLeft() + Column, g.StripTop[Strip] + y))
                    return true;
            return false;
        };
        int columns[2] = {};
        for (int laser = 0; laser < 2; ++laser) {
            const int road = RoadOf(w, laser);
            int i = std::max(start - 2000, view.First);
            while (i < view.First + view.Count && !UnderVehicle(w.Cycle.Nodes.Nodes()[i], laser, road))
                ++i;
            ASSERT_LT(i, view.First + view.Count) << "laser " << laser << " saw no vehicle in view";
            columns[laser] = (i - view.First) >> g.TimeShift;
        }
        ASSERT_GT(columns[1], columns[0] + 4) << "the beams' delay shows";
        for (int strip = 0; strip < 2; ++strip) {
            SCOPED_TRACE("strip " + std::to_string(strip));
            const int x = columns[strip];
            // The detector may take the vehicle a few readings before the test's own threshold.
            EXPECT_TRUE(isShaded(strip, x) && isShaded(strip, x + 1));
            EXPECT_FALSE(isShaded(strip, x - 4));
        }
    }
    w.Graph->AfterPlot = shading;
    w.RedrawView();
    QApplication::processEvents();
    w.grab().save("strips-window.png");

    // Each strip holds its own laser's readings only (without the vehicles' shading over them),
    // zoomed in and zoomed out to 512 records a column.
    w.Graph->AfterPlot = nullptr;
    for (const int zoom : {5, 9}) {
        while (w.Cycle.View.TimeZoom < zoom)
            w.ButtonTimeZoomDownClick();
        w.RedrawView();
        const TViewWindow window = w.Cycle.View.Window(w.Cycle.NodeCount);
        ASSERT_GT(window.Count, 1000);
        for (int strip = 0; strip < 2; ++strip)
            EXPECT_EQ(PixelsNotOfTheLaser(w, strip, strip, window.First, window.Count), 0)
                << "strip " << strip << " at zoom " << zoom;
    }
    const TViewWindow window = w.Cycle.View.Window(w.Cycle.NodeCount);
    // Each strip is fitted to its own beam: the second beam's strip is no copy of the first's.
    EXPECT_GT(PixelsNotOfTheLaser(w, 0, 1, window.First, window.Count), 100);
}

} // namespace
