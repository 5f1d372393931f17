// The graph's layout, zoom and hit testing, and the time view's pixels on real images.

#include "TestSupport.h"

#include "files/time/TimeIndex.h"
#include "graph/LaserGraph.h"

#include <QImage>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace {

const QRgb kFace = ToRgb(clBtnFace);
const QRgb kBlack = ToRgb(clBlack);
const QRgb kRed = ToRgb(clRed);
const QRgb kBlue = ToRgb(clBlue);

TLaserNode Reading(int Distance, int LaserNo = 0) {
    TLaserNode n{};
    n.Kind = 7;
    n.LaserNo = static_cast<uint8_t>(LaserNo);
    n.Distance = Distance;
    return n;
}

TLaserNode Invisible() { // a scan record: no bar in the time view
    TLaserNode n{};
    n.Kind = 6000;
    return n;
}

// A graph on a target of Width × Height with one strip laid out.
struct TGraphFixture {
    TGraphFixture(int Width, int Height, int Strips = 1, int Mode = gvTime)
        : Target(Width, Height, QImage::Format_RGB32), Graph(&Target, 2, Mode) {
        Target.fill(Qt::magenta);
        Graph.Layout(Mode, Strips, Width, Height);
    }
    // Pixel of the strip: column X, row Y of strip S.
    QRgb StripPixel(int X, int Y, int S = 0) const {
        return Target.pixel(Graph.GetPlotLeft() + X, Graph.StripTop[S] + Y);
    }
    // The rows of column X, top to bottom, as one letter each: k black, r red, b blue, . face.
    std::string Column(int X, int From, int To, int S = 0) const {
        std::string out;
        for (int y = From; y <= To; ++y) {
            const QRgb p = StripPixel(X, y, S);
            out += p == kBlack ? 'k' : p == kRed ? 'r' : p == kBlue ? 'b' : p == kFace ? '.' : '?';
        }
        return out;
    }
    int BlackPixelsIn(int Left, int Top, int Width, int Height) const {
        int n = 0;
        for (int y = Top; y < Top + Height; ++y)
            for (int x = Left; x < Left + Width; ++x)
                n += Target.pixel(x, y) == kBlack;
        return n;
    }

    QImage Target;
    TLaserGraph Graph;
};

// Records for columns From.. at time shift 0; earlier columns stay empty.
std::vector<TLaserNode> AtColumn(int From, std::initializer_list<TLaserNode> Records) {
    std::vector<TLaserNode> out(static_cast<size_t>(From), Invisible());
    out.insert(out.end(), Records);
    return out;
}

TEST(LaserGraphLayout, StripSizesFollowTheTarget) {
    TGraphFixture f(1100, 600);
    EXPECT_EQ(f.Graph.PlotWidth, 1050);
    EXPECT_EQ(f.Graph.StripHeight, 517);
    EXPECT_EQ(f.Graph.StripTop[0], 20);
    EXPECT_EQ(f.Graph.GetPlotLeft(), 30);
    EXPECT_EQ(f.Graph.GetBitmap().size(), QSize(1050, 517));
    EXPECT_EQ(f.Graph.GetVisibleNodes(), 1050);
    EXPECT_EQ(f.Graph.SetTimeShift(3), 8400);
    EXPECT_EQ(f.Graph.SetTimeShift(-2), 262);
    EXPECT_EQ(f.Graph.SetTimeShift(-12), 100); // less than one record per screen
}

TEST(LaserGraphLayout, StripCountIsClampedToOneAndMaxStrips) {
    TGraphFixture f(1100, 600);
    f.Graph.Layout(gvTime, 0, 1100, 600);
    EXPECT_EQ(f.Graph.StripCount, 1);
    f.Graph.Layout(gvTime, 5, 1100, 600);
    EXPECT_EQ(f.Graph.StripCount, 2);
    EXPECT_EQ(f.Graph.StripHeight, (600 - 103) / 2);
    EXPECT_EQ(f.Graph.StripTop[1], 20 + f.Graph.StripHeight + 20);
}

TEST(LaserGraphLayout, SmallTargetGetsTheMinimumBitmap) {
    TGraphFixture f(100, 50);
    EXPECT_EQ(f.Graph.GetBitmap().size(), QSize(200, 100));
}

TEST(LaserGraphLayout, PolarModeShowsTenThousandRecords) {
    TGraphFixture f(1100, 600);
    f.Graph.SetTimeShift(4);
    f.Graph.Layout(gvPolar, 1, 1100, 600);
    EXPECT_EQ(f.Graph.GetVisibleNodes(), 10000);
    EXPECT_EQ(f.Graph.GetBitmap().size(), QSize(1100, 580));
    EXPECT_EQ(f.Target.pixel(500, 300), kBlack);
}

TEST(LaserGraphZoom, DistanceScaleStaysWithinItsBounds) {
    TGraphFixture f(1100, 600);
    float* scale = f.Graph.DistanceScale;
    f.Graph.ZoomDistanceIn(0);
    EXPECT_NEAR(scale[0], 1.1111f, 1e-4);
    scale[0] = 9.0f;
    f.Graph.ZoomDistanceIn(0);
    EXPECT_EQ(scale[0], 8.225264f);
    scale[0] = 1.0f;
    f.Graph.ZoomDistanceOut(0);
    EXPECT_EQ(scale[0], 0.9f);
    scale[0] = 0.0097f;
    f.Graph.ZoomDistanceOut(0);
    EXPECT_NEAR(scale[0], 0.00873f, 1e-5);
    f.Graph.ZoomDistanceOut(0);
    EXPECT_EQ(scale[0], 0.009697737f);

    scale[1] = 1.0f;
    for (int i = 0; i < 25; ++i)
        f.Graph.ZoomDistanceIn(1);
    EXPECT_EQ(scale[1], 8.225264f);
    EXPECT_EQ(scale[0], 0.009697737f); // strips zoom on their own
}

TEST(LaserGraphHitTest, StripAtExcludesTheBorders) {
    TGraphFixture f(1100, 600, 2);
    const TLaserGraph& g = f.Graph;
    EXPECT_EQ(g.StripAt(g.PlotLeft, 100), 0);
    EXPECT_EQ(g.StripAt(100, g.StripTop[0]), 0);
    EXPECT_EQ(g.StripAt(g.PlotLeft + 1, g.StripTop[0] + 1), 1);
    EXPECT_EQ(g.StripAt(g.PlotLeft + g.PlotWidth - 1, g.StripTop[1] + 1), 2);
    EXPECT_EQ(g.StripAt(g.PlotLeft + g.PlotWidth, g.StripTop[1] + 1), 0);
    EXPECT_EQ(g.StripAt(100, g.StripTop[0] + g.StripHeight), 0);
    EXPECT_EQ(g.StripAt(100, g.StripTop[1] + g.StripHeight - 1), 2);
}

// A target of 1100 × 433 gives a strip 350 pixels high.
class TimeViewTest : public testing::Test {
protected:
    TGraphFixture F{1100, 433};
};

TEST_F(TimeViewTest, BarHeightsAtScaleOne) {
    ASSERT_EQ(F.Graph.StripHeight, 350);
    const auto records = AtColumn(300, {Reading(100), Reading(3), Reading(1000), Reading(0), Reading(-40)});
    F.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    // Rows 249..349: distance 100 fills 250..348 (rows 250 and 300 are also grid rows, drawn over
    // the bar: the round distances 100 and 50 cm).
    EXPECT_EQ(F.Column(300, 248, 349), "..b" + std::string(49, 'k') + "b" + std::string(49, 'k'));
    EXPECT_EQ(F.Column(301, 342, 349), "..kkkkkk"); // the minimum bar: rows 344..348
    EXPECT_EQ(F.Column(302, 0, 2), "kkk");          // frame, then the bar from row 1
    EXPECT_EQ(F.Column(302, 49, 51), "kbk");
    EXPECT_EQ(F.Column(303, 342, 349), "..rrrrrk"); // no echo: a red tick, then the frame
    EXPECT_EQ(F.Column(304, 342, 349), "..kkkkkk"); // a negative distance: the minimum bar
    std::string empty(348, '.'); // rows 1..348 with the grid every 50 cm from 50 cm up
    for (int row : {50, 100, 150, 200, 250, 300})
        empty[static_cast<size_t>(row - 1)] = 'b';
    EXPECT_EQ(F.Column(305, 1, 348), empty);
}

TEST_F(TimeViewTest, VehicleRecordIsABarInTheTimeView) {
    TLaserNode vehicle{};
    vehicle.Kind = 240;
    vehicle.Distance = 12;
    const auto records = AtColumn(200, {vehicle});
    F.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    EXPECT_EQ(F.Column(200, 336, 349), "..kkkkkkkkkkkk");
}

TEST_F(TimeViewTest, ZoomedDistanceScalesTheBar) {
    F.Graph.DistanceScale[0] = 0.5f;
    const auto records = AtColumn(100, {Reading(310), Reading(99999)});
    F.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    EXPECT_EQ(F.Column(100, 193, 196), "..kk"); // 310 × 0.5 = 155 pixels: from row 195
    EXPECT_EQ(F.Column(101, 0, 1), "kk");       // cut at the top of the strip
}

TEST_F(TimeViewTest, ColumnsShowTheFirstReadingAtTimeShiftTwo) {
    F.Graph.SetTimeShift(2);
    std::vector<TLaserNode> records(40, Invisible());
    for (int d : {100, 200, 300, 400, 500})
        records.push_back(Reading(d));
    F.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    EXPECT_EQ(F.Column(10, 240, 251), "..........bk"); // record 40 (100), not 41..43
    EXPECT_EQ(F.Column(11, 0, 2), "kkk");              // record 44 (500)
    EXPECT_EQ(F.Column(12, 1, 2), "..");
}

TEST_F(TimeViewTest, RecordsSpreadAtTimeShiftMinusThree) {
    F.Graph.SetTimeShift(-3);
    const std::vector<TLaserNode> records = {Invisible(), Invisible(), Reading(120), Reading(120)};
    F.Graph.Plot(records.data(), 0, 4);
    EXPECT_EQ(F.StripPixel(16, 290), kBlack);
    for (int x = 17; x < 24; ++x)
        EXPECT_EQ(F.StripPixel(x, 290), kFace) << x;
    EXPECT_EQ(F.StripPixel(24, 290), kBlack);
}

TEST_F(TimeViewTest, RecordAtTheRightEdgeIsTheLastProcessed) {
    std::vector<TLaserNode> records(1052, Reading(500));
    F.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    EXPECT_EQ(F.StripPixel(1048, 290), kBlack);
    EXPECT_EQ(F.StripPixel(1049, 290), kBlack); // the frame's right edge
    EXPECT_EQ(F.Target.pixel(30 + 1050, 20 + 300), kFace);
}

TEST_F(TimeViewTest, EmptyPlotStillDrawsFrameGridAndCaption) {
    F.Graph.Plot(nullptr, 0, 0);
    // The frame's left edge, with the grid drawn over it on the round distances (50 cm at scale 1)
    // down from the caption's rows.
    std::string edge(350, 'k');
    for (int row : {50, 100, 150, 200, 250, 300})
        edge[static_cast<size_t>(row)] = 'b';
    EXPECT_EQ(F.Column(0, 0, 349), edge);
    EXPECT_EQ(F.Column(600, 49, 51), ".b.");
    EXPECT_GT(F.BlackPixelsIn(30 + 10, 20 + 10, 8 * 7, 20), 10); // "0,1.000"
    EXPECT_EQ(F.BlackPixelsIn(12, 433 - 50, 1000, 28), 0);      // no records, no time labels
}

TEST(Axes, TargetOf1098By636) {
    TGraphFixture f(1098, 636);
    std::vector<TLaserNode> records(1048, Reading(300));
    f.Graph.Plot(records.data(), 0, static_cast<int>(records.size())); // records #0 to #1047: a label each 100
    ASSERT_EQ(f.Graph.GetTimeAxis().Count(), 11);
    EXPECT_EQ(f.Graph.PlotWidth, 1048);
    EXPECT_EQ(f.Graph.StripHeight, 553);
    EXPECT_EQ(f.Target.pixel(30, 20), kBlack);    // strip's top-left corner
    EXPECT_EQ(f.Target.pixel(1077, 572), kBlack); // and its bottom-right
    EXPECT_EQ(f.Target.pixel(1078, 573), kFace);
    EXPECT_EQ(f.Target.pixel(1078, 300), kFace);
    for (int x : {30, 130, 530, 1030}) {
        for (int y = 610; y <= 612; ++y)
            EXPECT_EQ(f.Target.pixel(x, y), kBlack) << x << "," << y;
        EXPECT_EQ(f.Target.pixel(x, 613), kFace) << x;
        EXPECT_EQ(f.Target.pixel(x + 1, 611), kFace) << x;
    }
    for (int x : {10, 500, 1077})
        for (int y = 615; y <= 617; ++y)
            EXPECT_EQ(f.Target.pixel(x, y), kBlack) << x << "," << y;
    EXPECT_EQ(f.Target.pixel(1079, 616), kFace);
    for (int y : {10, 300, 615})
        for (int x = 9; x <= 11; ++x)
            EXPECT_EQ(f.Target.pixel(x, y), kBlack) << x << "," << y;
    EXPECT_EQ(f.Target.pixel(10, 8), kFace);
    EXPECT_GT(f.BlackPixelsIn(32, 586, 16, 20), 10); // first time label "#0" at y = 586
}

TEST(TwoStrips, EventModesShowEachLaserInItsStrip) {
    TGraphFixture f(1100, 600, 2, gvMarks128);
    f.Graph.StripBaseline[0] = f.Graph.StripBaseline[1] = 700;
    const auto records = AtColumn(0, {Reading(650, 1), Reading(650, 1), Reading(650, 0), Reading(700, 1)});
    std::vector<TLaserNode> shifted(100, Reading(5000, 3)); // readings of a third laser: no strip
    shifted.insert(shifted.end(), records.begin(), records.end());
    f.Graph.Plot(shifted.data(), 0, static_cast<int>(shifted.size()));
    const int H = f.Graph.StripHeight;
    // 700 - 650 = 50 pixels above the bottom (row H - 50 is the grid row of 650 cm)
    EXPECT_EQ(f.StripPixel(100, H - 49, 1), kBlack);
    EXPECT_EQ(f.StripPixel(100, H - 51, 1), kFace);
    EXPECT_EQ(f.StripPixel(100, H - 49, 0), kFace);
    EXPECT_EQ(f.StripPixel(102, H - 49, 0), kBlack);
    EXPECT_EQ(f.StripPixel(103, H - 7, 1), kFace); // at the baseline: the minimum bar
    EXPECT_EQ(f.StripPixel(103, H - 6, 1), kBlack);

    TGraphFixture t(1100, 600, 2, gvTime);
    t.Graph.Plot(shifted.data(), 0, static_cast<int>(shifted.size()));
    EXPECT_EQ(t.StripPixel(102, 10, 1), kBlack); // every reading in both strips
    EXPECT_EQ(t.StripPixel(102, 10, 0), kBlack);
    EXPECT_EQ(t.StripPixel(100, 10, 0), kBlack);
}

TEST(BitmapFailure, EveryStripSaysSo) {
    QImage target(1100, 600, QImage::Format_RGB32);
    target.fill(Qt::white);
    TLaserGraph graph(&target, 2, gvTime);
    graph.Layout(gvTime, 2, 600000000, 600); // no bitmap can be that wide
    ASSERT_FALSE(graph.HasBitmap());
    graph.Plot(nullptr, 0, 0);
    for (int s = 0; s < 2; ++s) {
        int black = 0;
        for (int y = graph.StripTop[s] + 10; y < graph.StripTop[s] + 30; ++y)
            for (int x = 40; x < 340; ++x)
                black += target.pixel(x, y) == kBlack;
        EXPECT_GT(black, 50) << s;
        EXPECT_EQ(target.pixel(35, graph.StripTop[s] + 5), kFace);
    }
}

TEST(DistanceTicks, PlacesFollowTheRange) {
    struct {
        const char* Name;
        float Scale;
        int Lower, Baseline;
        std::vector<std::pair<int, std::string>> Expected; // row and text, bottom up
    } const cases[] = {
        {"from 0 at scale 1", 1.0f, 0, 0,
         {{467, "50cm"}, {417, "100cm"}, {367, "150cm"}, {317, "200cm"}, {267, "250cm"}, {217, "300cm"},
          {167, "350cm"}, {117, "400cm"}, {67, "450cm"}}},
        {"fitted to a road", 516.0f / 80, 560, 0,
         {{453, "570cm"}, {388, "580cm"}, {324, "590cm"}, {259, "600cm"}, {195, "610cm"}, {130, "620cm"},
          {66, "630cm"}}},
        {"metres past 10 m", 0.05f, 0, 0,
         {{467, "10m"}, {417, "20m"}, {367, "30m"}, {317, "40m"}, {267, "50m"}, {217, "60m"}, {167, "70m"},
          {117, "80m"}, {67, "90m"}}},
        {"below a baseline of 700", 1.0f, 0, 700,
         {{467, "650cm"}, {417, "600cm"}, {367, "550cm"}, {317, "500cm"}, {267, "450cm"}, {217, "400cm"},
          {167, "350cm"}, {117, "300cm"}, {67, "250cm"}}},
        {"a baseline ignores the lower bound", 2.0f, 300, 120,
         {{477, "100cm"}, {377, "50cm"}, {277, "0cm"}}},
        // The bottom 12 rows are the frame's: a tick there is left out, one on the row above kept.
        {"a tick in the frame's rows is left out", 1.0f, 45, 0,
         {{462, "100cm"}, {412, "150cm"}, {362, "200cm"}, {312, "250cm"}, {262, "300cm"}, {212, "350cm"},
          {162, "400cm"}, {112, "450cm"}, {62, "500cm"}}},
        {"a tick on the last free row is kept", 1.0f, 38, 0,
         {{505, "50cm"}, {455, "100cm"}, {405, "150cm"}, {355, "200cm"}, {305, "250cm"}, {255, "300cm"},
          {205, "350cm"}, {155, "400cm"}, {105, "450cm"}, {55, "500cm"}}},
    };
    for (const auto& c : cases) {
        TDistanceTicks ticks;
        ticks.Place(517, c.Scale, c.Lower, c.Baseline);
        std::vector<std::pair<int, std::string>> got;
        for (int i = 0; i < ticks.Count(); ++i)
            got.emplace_back(ticks[i].Row, ticks.Text(i).toStdString());
        EXPECT_EQ(got, c.Expected) << c.Name;
    }
    TDistanceTicks none;
    none.Place(517, 0.0f, 0, 0);
    EXPECT_EQ(none.Count(), 0);
}

// The strip's left margin in every time-view mode: each tick's mark, its label exactly as a label
// with that text is drawn, a bar of the tick's reading ending on its row, and the caption's rows
// left alone.
TEST(DistanceTicks, DrawnInEveryTimeViewMode) {
    for (const int mode : {gvMarks128, gvMarks129, gvMarks130, gvMarks131, gvMarks132, gvTime, gvTimeScan}) {
        SCOPED_TRACE(mode);
        TGraphFixture f(1100, 600, 1, mode);
        f.Graph.DistanceTicks = true;
        const bool baseline = mode < gvTime;
        if (baseline) {
            f.Graph.StripBaseline[0] = 700;
            f.Graph.DistanceScale[0] = 1.25f;
        } else {
            f.Graph.SetDistanceRange(0, 560, 640);
        }
        TDistanceTicks expected;
        expected.Place(f.Graph.StripHeight, f.Graph.DistanceScale[0], f.Graph.DistanceLower[0],
                       baseline ? 700 : 0);
        ASSERT_GE(expected.Count(), 5);
        const int reading = expected[2].Centimetres;
        const auto records = AtColumn(400, {Reading(reading)});
        f.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));

        for (int i = 0; i < expected.Count(); ++i) {
            const int row = expected[i].Row;
            // Black edged in white: visible on a bar and on the face.
            for (int x = 1; x < 8; ++x) {
                EXPECT_EQ(f.StripPixel(x, row), kBlack) << "tick " << i << " column " << x;
                EXPECT_EQ(f.StripPixel(x, row - 1), ToRgb(clWhite)) << "tick " << i << " column " << x;
                EXPECT_EQ(f.StripPixel(x, row + 1), ToRgb(clWhite)) << "tick " << i << " column " << x;
            }
            // The grid line of the tick's reading across the strip.
            EXPECT_EQ(f.StripPixel(700, row), kBlue) << "tick " << i;
            const QString text = expected.Text(i);
            QImage label(8 * static_cast<int>(text.size()), 20, QImage::Format_RGB32);
            label.fill(Qt::magenta);
            TCanvas canvas(&label);
            DrawLabel(canvas, 0, 0, text, clBlack, clBtnFace);
            int differing = 0, inked = 0;
            for (int y = 0; y < label.height(); ++y)
                for (int x = 0; x < label.width(); ++x) {
                    differing += f.StripPixel(10 + x, row - 10 + y) != label.pixel(x, y);
                    inked += label.pixel(x, y) == kBlack;
                }
            EXPECT_EQ(differing, 0) << text.toStdString();
            EXPECT_GT(inked, 5) << text.toStdString();
        }
        // The bar of the third tick's reading ends on the tick's row, where the grid crosses it.
        EXPECT_EQ(f.StripPixel(400, expected[2].Row + 1), kBlack);
        EXPECT_EQ(f.StripPixel(400, expected[2].Row), kBlue);
        EXPECT_EQ(f.StripPixel(400, expected[2].Row - 1), kFace);
        // Nothing of the scale above the caption's bottom or beside it (a grid row may pass).
        for (int y = 1; y < 32; ++y)
            for (int x = 1; x < 10; ++x)
                EXPECT_NE(f.StripPixel(x, y), kBlack) << x << "," << y;
    }
}

TEST(DistanceTicks, FollowTheRangeAndStayOffByDefault) {
    TGraphFixture f(1100, 600);
    const auto records = AtColumn(300, {Reading(600)});
    f.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    const int H = f.Graph.StripHeight;
    EXPECT_EQ(f.StripPixel(3, H - 50), kBlue); // no tick marks unless asked for: the grid line only
    f.Graph.DistanceTicks = true;
    f.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    EXPECT_EQ(f.StripPixel(3, H - 50), kBlack); // 50 cm at scale 1
    QImage before = f.Target.copy(30, 20, 60, H);
    f.Graph.SetDistanceRange(0, 560, 640);
    f.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    EXPECT_NE(f.Target.copy(30, 20, 60, H), before); // another range, another scale
    EXPECT_NE(f.StripPixel(3, H - 50), kBlack);
}

TEST(Envelope, ColumnsOfSeveralRecordsShowTheNearestAndTheFarthest) {
    const QRgb grey = qRgb(120, 120, 120);
    struct {
        const char* Name;
        bool Envelope;
        std::vector<int> Distances;                // the four records of column 10
        std::vector<std::pair<int, QRgb>> Heights; // pixels above the bottom edge and their colour
    } const cases[] = {
        {"first reading only", false, {100, 300, 200, 0}, {{99, kBlack}, {101, kFace}, {299, kFace}}},
        {"nearest black, farther grey", true, {200, 300, 100, 0},
         {{3, kBlack}, {99, kBlack}, {101, grey}, {201, grey}, {299, grey}, {301, kFace}}},
        {"an echo replaces no echo", true, {0, 0, 100, 0}, {{3, kBlack}, {99, kBlack}, {101, kFace}}},
        {"no echo at all", true, {0, 0, 0, 0}, {{3, kRed}, {7, kFace}}},
        // Negative distances stand for vehicle records (kind 240, their Distance the vehicle number):
        // they never widen a column, first in it or not.
        {"a vehicle record first", true, {-12, 300, 200, 250}, {{160, kBlack}, {199, kBlack}, {201, grey}, {301, kFace}}},
        {"a vehicle record among readings", true, {300, -500, 200, 250},
         {{160, kBlack}, {199, kBlack}, {201, grey}, {299, grey}, {301, kFace}}},
        {"a vehicle record without the envelope is a bar", false, {-12, 300}, {{11, kBlack}, {13, kFace}}},
    };
    for (const auto& c : cases) {
        TGraphFixture f(1100, 433); // strip height 350
        f.Graph.Envelope = c.Envelope;
        f.Graph.SetTimeShift(2);
        std::vector<TLaserNode> records(40, Invisible());
        for (int d : c.Distances) {
            records.push_back(Reading(d < 0 ? -d : d));
            if (d < 0) records.back().Kind = 240;
        }
        f.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
        for (const auto& [height, colour] : c.Heights)
            EXPECT_EQ(f.StripPixel(10, f.Graph.StripHeight - height), colour) << c.Name << " at " << height;
    }
}

// Records of a 1,000-per-second run read from a vector of times, as the window's record times are.
struct TTimedRecords {
    std::vector<int64_t> Times;
    TRecordClock Clock() const {
        return {[](const void* Context, int Index) {
                    const auto& times = static_cast<const TTimedRecords*>(Context)->Times;
                    return Index >= 0 && Index < static_cast<int>(times.size()) ? times[static_cast<size_t>(Index)]
                                                                                : kNoTime;
                },
                this};
    }
};

// 2026-12-15 08:30:01.250 UTC, 14:00:01.250 in a zone of +5:30 (where a step of hours must fall on
// the local hour, not on the UTC one).
constexpr int64_t kStartMs = 1797323401250;

class TimeAxisTest : public testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        OldZone = zone ? zone : "";
        HadZone = zone != nullptr;
        ::setenv("TZ", "IST-5:30", 1);
        ::tzset();
    }
    void TearDown() override {
        if (HadZone)
            ::setenv("TZ", OldZone.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    static TTimedRecords Run(int Count, int64_t StepMs, int64_t Start = kStartMs) {
        TTimedRecords r;
        for (int i = 0; i < Count; ++i)
            r.Times.push_back(Start + i * StepMs);
        return r;
    }
    std::string OldZone;
    bool HadZone = false;
};

TEST_F(TimeAxisTest, RoundSteps) {
    const std::pair<double, int64_t> clock[] = {
        {0.3, 1},          {1, 1},           {1.5, 2},          {76, 100},           {108, 200},
        {700, 1000},       {1001, 2000},     {12000, 15000},    {16000, 30000},      {31000, 60000},
        {61000, 120000},   {400000, 600000}, {1000000, 1800000}, {2000000, 3600000}, {5.0e6, 7200000},
        {3.0e7, 43200000}, {1.0e8, 2 * 86400000LL}};
    for (const auto& [minimum, step] : clock)
        EXPECT_EQ(ClockStepMs(minimum), step) << minimum;
    const std::pair<int64_t, int> decimals[] = {{1000, 0}, {15000, 0}, {3600000, 0}, {100, 1},
                                                {200, 1},  {500, 1},   {50, 3},      {1, 3}};
    for (const auto& [step, places] : decimals)
        EXPECT_EQ(ClockDecimals(step), places) << step;
    const std::pair<double, int64_t> records[] = {{0.5, 1}, {1, 1},      {1.2, 2},    {3, 5},
                                                  {52, 100}, {101, 200}, {240, 500}, {600, 1000},
                                                  {5.0e6, 5000000}, {5.1e6, 10000000}};
    for (const auto& [minimum, step] : records)
        EXPECT_EQ(RecordStep(minimum), step) << minimum;
}

TEST_F(TimeAxisTest, LabelsAreClockTimesOnRoundSteps) {
    struct {
        const char* Name;
        int Count;
        int64_t StepMs; // between records
        int TimeShift;
        std::vector<std::pair<int, std::string>> Expected; // column and text
    } const cases[] = {
        {"a second at 1 record per column: tenths", 1050, 1, 0,
         {{150, "14:00:01.4"}, {350, "14:00:01.6"}, {550, "14:00:01.8"}, {750, "14:00:02.0"}, {950, "14:00:02.2"}}},
        {"16.8 s at 16 records per column: every 2 s", 16800, 1, 4,
         {{46, "14:00:02"}, {171, "14:00:04"}, {296, "14:00:06"}, {421, "14:00:08"}, {546, "14:00:10"},
          {671, "14:00:12"}, {796, "14:00:14"}, {921, "14:00:16"}}},
        {"18.7 h: every 2 h on the local hour", 67200, 1000, 6,
         {{112, "16:00:00"}, {224, "18:00:00"}, {337, "20:00:00"}, {449, "22:00:00"}, {562, "00:00:00"},
          {674, "02:00:00"}, {787, "04:00:00"}, {899, "06:00:00"}}},
        {"spread records: milliseconds", 40, 1, -5,
         {{0, "14:00:01.250"}, {160, "14:00:01.255"}, {320, "14:00:01.260"}, {480, "14:00:01.265"},
          {640, "14:00:01.270"}, {800, "14:00:01.275"}, {960, "14:00:01.280"}}},
    };
    for (const auto& c : cases) {
        const TTimedRecords run = Run(c.Count, c.StepMs);
        TTimeAxis axis;
        axis.Place(1050, 0, c.Count, c.TimeShift, 0, run.Clock());
        EXPECT_TRUE(axis.ClockTimes()) << c.Name;
        std::vector<std::pair<int, std::string>> got;
        for (int i = 0; i < axis.Count(); ++i) {
            got.emplace_back(axis[i].Column, axis.Text(i).toStdString());
            if (i > 0) EXPECT_GE(axis[i].Column, axis[i - 1].Column + axis.TextWidth(i - 1)) << c.Name;
        }
        EXPECT_EQ(got, c.Expected) << c.Name;
    }
}

TEST_F(TimeAxisTest, GapsUnknownTimesAndRecordNumbers) {
    // Half a second of records, an hour away, half a second more: no label names a time of the
    // gap at the first record after it.
    TTimedRecords gap = Run(500, 1);
    const TTimedRecords after = Run(500, 1, kStartMs + 3600000);
    gap.Times.insert(gap.Times.end(), after.Times.begin(), after.Times.end());
    TTimeAxis axis;
    axis.Place(1050, 0, 1000, 0, 0, gap.Clock());
    ASSERT_TRUE(axis.ClockTimes());
    for (int i = 0; i < axis.Count(); ++i) {
        const int index = axis[i].Column;
        EXPECT_GE(gap.Times[static_cast<size_t>(index)], axis[i].Value);
        EXPECT_LT(gap.Times[static_cast<size_t>(index)] - axis[i].Value, axis.Step() / 2);
        if (index > 0) EXPECT_LT(gap.Times[static_cast<size_t>(index - 1)], axis[i].Value);
    }

    struct {
        const char* Name;
        TRecordClock Clock;
        int First, Count, TimeShift;
        int64_t Base;
        std::vector<std::pair<int, std::string>> Expected;
    } const cases[] = {
        {"no times: record numbers after 516,991 dropped ones", {}, 0, 1050, 0, 516991,
         {{9, "#517000"}, {109, "#517100"}, {209, "#517200"}, {309, "#517300"}, {409, "#517400"},
          {509, "#517500"}, {609, "#517600"}, {709, "#517700"}, {809, "#517800"}, {909, "#517900"},
          {1009, "#518000"}}},
        {"a clock that knows no times", TTimedRecords{}.Clock(), 5000, 1050, 2, 0,
         {{0, "#5000"}, {125, "#5500"}, {250, "#6000"}}},
    };
    for (const auto& c : cases) {
        TTimedRecords none;
        TTimeAxis numbers;
        numbers.Place(1050, c.First, c.Count, c.TimeShift, c.Base, c.Clock.Known() ? none.Clock() : c.Clock);
        EXPECT_FALSE(numbers.ClockTimes()) << c.Name;
        std::vector<std::pair<int, std::string>> got;
        for (int i = 0; i < numbers.Count(); ++i)
            got.emplace_back(numbers[i].Column, numbers.Text(i).toStdString());
        EXPECT_EQ(got, c.Expected) << c.Name;
    }
    // A caller that passes more records than the strip shows gets the labels of those it shows.
    const TTimedRecords longRun = Run(20000, 1);
    TTimeAxis all, shown;
    all.Place(1050, 0, 20000, 0, 0, longRun.Clock());
    shown.Place(1050, 0, 1051, 0, 0, longRun.Clock());
    EXPECT_EQ(all.Step(), 200);
    ASSERT_EQ(all.Count(), shown.Count());
    for (int i = 0; i < all.Count(); ++i) {
        EXPECT_EQ(all[i].Column, shown[i].Column) << i;
        EXPECT_EQ(all[i].Value, shown[i].Value) << i;
    }

    // Times that run backwards (a clock set back) give record numbers too.
    TTimedRecords backwards = Run(1000, -1);
    TTimeAxis back;
    back.Place(1050, 0, 1000, 0, 0, backwards.Clock());
    EXPECT_FALSE(back.ClockTimes());
    EXPECT_GT(back.Count(), 5);
}

// The labels under the strip, pixel for pixel: each a label box with its clock time, standing
// right of a tick mark at its record's column.
TEST_F(TimeAxisTest, ThePlotDrawsClockLabelsAtTheirRecords) {
    TGraphFixture f(1100, 600);
    const TTimedRecords run = Run(6000, 1, kStartMs - 2000);
    std::vector<TLaserNode> records(6000, Reading(600));
    f.Graph.Clock = run.Clock();
    f.Graph.Plot(records.data() + 2000, 2000, 1050);
    const TTimeAxis& axis = f.Graph.GetTimeAxis();
    ASSERT_TRUE(axis.ClockTimes());
    ASSERT_EQ(axis.Count(), 5);
    EXPECT_EQ(axis.Text(0), "14:00:01.4");
    for (int i = 0; i < axis.Count(); ++i) {
        const int x = f.Graph.GetPlotLeft() + axis[i].Column;
        for (int y = 600 - 26; y < 600 - 23; ++y)
            EXPECT_EQ(f.Target.pixel(x, y), kBlack) << "tick " << i;
        const QString text = axis.Text(i);
        QImage label(8 * static_cast<int>(text.size()), 20, QImage::Format_RGB32);
        TCanvas canvas(&label);
        DrawLabel(canvas, 0, 0, text, clBlack, clBtnFace);
        EXPECT_EQ(f.Target.copy(x + 2, 600 - 50, label.width(), 20), label) << text.toStdString();
    }
    // Labels of an earlier view do not stay behind: without times, record numbers alone.
    f.Graph.Clock = {};
    f.Graph.Plot(records.data(), 0, 1050);
    EXPECT_EQ(f.Graph.GetTimeAxis().Text(0), "#0");
    // Between "#100" (from x 132) and "#200" (from x 232) stood "14:00:01.4" (from x 182).
    EXPECT_EQ(f.BlackPixelsIn(166, 600 - 50, 64, 20), 0);
}

// A pause in view (the device away): the tick marks found in the picture stand at records of
// their label's time, the step follows the time the records cover, and both sides are labelled.
TEST_F(TimeAxisTest, APauseInViewIsLabelledOnEachSideAtRecordsOfTheirTimes) {
    struct TCase {
        const char* Name;
        int PerSecond, BeforeMs;
        int64_t PauseMs;
        int TimeShift;
    };
    const TCase cases[] = {
        {"40 s away at 3,840 a second, 8 records a column", 3840, 1300, 40000, 3},
        {"a 3 h night at 46,080 a second, 256 a column", 46080, 3300, 3 * 3600 * 1000, 8},
        {"2 s away at 1,000 a second, a record a column", 1000, 600, 2000, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int perColumn = c.TimeShift >= 0 ? 1 << c.TimeShift : 1;
        const int count = 1050 * perColumn;
        const int before = static_cast<int>(static_cast<int64_t>(c.BeforeMs) * c.PerSecond / 1000);
        TTimedRecords run;
        for (int i = 0; i < count; ++i) {
            const int64_t ms = static_cast<int64_t>(i) * 1000 / c.PerSecond;
            run.Times.push_back(kStartMs + ms + (i >= before ? c.PauseMs : 0));
        }
        TGraphFixture f(1100, 600);
        std::vector<TLaserNode> records(static_cast<size_t>(count), Reading(600));
        f.Graph.SetTimeShift(c.TimeShift);
        f.Graph.Clock = run.Clock();
        f.Graph.Plot(records.data(), 0, count);
        const TTimeAxis& axis = f.Graph.GetTimeAxis();
        ASSERT_TRUE(axis.ClockTimes());
        ASSERT_EQ(axis.BreakCount(), 1);
        EXPECT_EQ(axis.Break(0), before);
        // The tick marks in the picture, left to right, against the labels' times.
        std::vector<int> columns;
        for (int x = f.Graph.GetPlotLeft(); x < 1100; ++x)
            if (f.Target.pixel(x, 600 - 25) == kBlack) columns.push_back(x - f.Graph.GetPlotLeft());
        ASSERT_EQ(static_cast<int>(columns.size()), axis.Count());
        const int64_t recordMs = std::max<int64_t>(1000 / c.PerSecond, 1);
        int left = 0, right = 0;
        for (int i = 0; i < axis.Count(); ++i) {
            ASSERT_EQ(columns[static_cast<size_t>(i)], axis[i].Column);
            // A record under the tick has the label's time (within one record's time).
            const int index = axis[i].Column * perColumn;
            bool found = false;
            for (int r = index; r < std::min(index + perColumn, count); ++r) {
                const int64_t at = run.Times[static_cast<size_t>(r)];
                found = found || (at >= axis[i].Value && at - axis[i].Value <= recordMs);
            }
            EXPECT_TRUE(found) << axis.Text(i).toStdString() << " at column " << axis[i].Column;
            (index < before ? left : right)++;
        }
        EXPECT_GE(left, 1);
        EXPECT_GE(right, 1);
        // The step is that of the same records without the pause: as many labels, give or take
        // the one the pause's edge may crowd out.
        TTimedRecords steady;
        for (int i = 0; i < count; ++i)
            steady.Times.push_back(kStartMs + static_cast<int64_t>(i) * 1000 / c.PerSecond);
        TTimeAxis without;
        without.Place(1050, 0, count, c.TimeShift, 0, steady.Clock());
        EXPECT_EQ(axis.Step(), without.Step());
        EXPECT_GE(axis.Count(), without.Count() - 1);
    }
}

// A vehicle record in view: an orange stem above the strip at its column and its vehicle number in
// an orange box beside it; numbers that would overlap keep their stem only.
TEST(VehicleRecords, MarkedAboveTheStripWithTheirNumbers) {
    TGraphFixture f(1100, 600);
    TLaserNode vehicle{};
    vehicle.Kind = 240;
    std::vector<TLaserNode> records(1000, Reading(600));
    for (const auto& [index, number] : {std::pair{200, 17}, {210, 18}, {600, 123}}) {
        records[static_cast<size_t>(index)] = vehicle;
        records[static_cast<size_t>(index)].Distance = number;
    }
    records[400].Kind = 6000; // a scan record is no vehicle
    f.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    ASSERT_EQ(f.Graph.VehicleMarkCount(), 3);
    EXPECT_EQ(f.Graph.VehicleMark(2).Column, 600);
    EXPECT_EQ(f.Graph.VehicleMark(2).Number, 123);
    const QRgb orange = ToRgb(clVehicleMark);
    for (int column : {200, 210, 600})
        EXPECT_EQ(f.Target.pixel(30 + column, 16), orange) << column;
    auto inked = [&](int X, int Width) { return f.BlackPixelsIn(X, 0, Width, 20); };
    EXPECT_GT(inked(30 + 202, 16), 5);   // "17"
    EXPECT_GT(inked(30 + 602, 24), 5);   // "123"
    EXPECT_EQ(f.Target.pixel(30 + 224, 10), kFace); // "18" (from x 242) left out: it would overlap "17"
    EXPECT_EQ(inked(30 + 300, 200), 0);
    // A later view without vehicles clears the row.
    std::vector<TLaserNode> road(1000, Reading(600));
    f.Graph.Plot(road.data(), 0, 1000);
    EXPECT_EQ(f.Graph.VehicleMarkCount(), 0);
    EXPECT_EQ(inked(30, 1050), 0);
    EXPECT_NE(f.Target.pixel(30 + 600, 16), orange);
}

// The reference point is a magenta line with a small square at the top; the selection is a teal
// band along the top with a line at each end, clipped to the records in view.
TEST(ViewMarks, ReferenceAndSelectionAreDrawn) {
    TGraphFixture f(1100, 600);
    std::vector<TLaserNode> records(3000, Reading(300));
    const QRgb magenta = ToRgb(clReference), teal = ToRgb(clSelection);
    f.Graph.ReferenceIndex = 1300;
    f.Graph.SelectFirst = 1500; // given backwards: the ends are sorted
    f.Graph.SelectLast = 1100;
    f.Graph.Plot(records.data() + 1000, 1000, 1050);
    EXPECT_EQ(f.StripPixel(300, 100), magenta);
    EXPECT_EQ(f.StripPixel(300, 450), magenta); // over the bar too
    EXPECT_EQ(f.StripPixel(302, 4), magenta);
    EXPECT_EQ(f.StripPixel(301, 100), kFace);
    for (int column : {100, 500}) {
        EXPECT_EQ(f.StripPixel(column, 100), teal) << column;
        EXPECT_EQ(f.StripPixel(column, 450), teal) << column;
    }
    EXPECT_EQ(f.StripPixel(101, 100), kFace);
    EXPECT_EQ(f.StripPixel(250, 3), teal);
    EXPECT_EQ(f.StripPixel(99, 3), kFace);
    EXPECT_EQ(f.StripPixel(501, 3), kFace);

    // Scrolled on: the reference out of view, the selection from the strip's left edge on.
    f.Graph.Plot(records.data() + 1400, 1400, 1050);
    EXPECT_EQ(f.StripPixel(0, 3), teal);
    EXPECT_EQ(f.StripPixel(100, 3), teal);
    EXPECT_EQ(f.StripPixel(101, 3), kFace);
    EXPECT_EQ(f.StripPixel(50, 100), kFace); // no line where the selection only goes on
    for (int x = 1; x < 1049; ++x)
        ASSERT_NE(f.StripPixel(x, 100), magenta) << x;

    // At 8 pixels a record the selection's last line stands at its record's last column.
    f.Graph.SetTimeShift(-3);
    f.Graph.SelectFirst = 1010;
    f.Graph.SelectLast = 1011;
    f.Graph.ReferenceIndex = -1;
    f.Graph.Plot(records.data() + 1000, 1000, 131);
    EXPECT_EQ(f.StripPixel(80, 100), teal);
    EXPECT_EQ(f.StripPixel(95, 100), teal);
    EXPECT_EQ(f.StripPixel(96, 3), kFace);
}

// A generated run: road at 600 cm, vehicles passing, readings without echo, zoomed in once.
TEST(TimeViewPicture, GeneratedRunIsSavedForALook) {
    std::vector<TLaserNode> records;
    for (int i = 0; i < 4200; ++i) {
        int d = 600;
        for (int start : {400, 1500, 2600, 3400})
            if (i >= start && i < start + 500) d = 600 - (i - start < 480 ? 180 + (start / 100) % 150 : 0);
        if (i % 211 == 7) d = 0;
        records.push_back(Reading(d + (i * 7) % 5));
    }
    TGraphFixture f(1100, 600);
    f.Graph.SetTimeShift(2);
    f.Graph.ZoomDistanceOut(0);
    f.Graph.ZoomDistanceOut(0);
    f.Graph.Plot(records.data(), 12000, static_cast<int>(records.size()));
    const int H = f.Graph.StripHeight;
    for (int column : {50, 120, 400}) { // road, vehicle, road
        const int top =
            H - static_cast<int>(static_cast<float>(records[column * 4].Distance) * f.Graph.DistanceScale[0]);
        EXPECT_EQ(f.StripPixel(column, top - 1), kFace) << column;
        EXPECT_EQ(f.StripPixel(column, top), kBlack) << column;
    }
    EXPECT_TRUE(f.Target.save("TimeViewPicture.png"));
}

} // namespace

namespace {

TEST(CanvasTest, SlantedLinesKeepTheirFirstPixelAndLeaveTheLast) {
    const std::pair<QPoint, QPoint> lines[] = {
        {{10, 10}, {20, 15}}, {{20, 15}, {10, 10}}, {{5, 30}, {6, 2}}, {{30, 5}, {2, 6}}, {{0, 0}, {39, 39}}};
    for (const auto& [from, to] : lines) {
        QImage image(40, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        TCanvas canvas(&image);
        canvas.PenColor = clBlack;
        DrawLine(canvas, from.x(), from.y(), to.x(), to.y(), 1);
        EXPECT_EQ(image.pixel(from), qRgb(0, 0, 0)) << from.x() << "," << from.y();
        EXPECT_EQ(image.pixel(to), qRgb(255, 255, 255)) << to.x() << "," << to.y();
    }
}

TEST(PolarView, APlotBeforeTheFirstRotationShowsBlackNotTheOldPicture) {
    QImage target(600, 420, QImage::Format_RGB32);
    TLaserGraph graph(&target, 2, gvTime);
    graph.Layout(gvTime, 1, 600, 420);
    std::vector<TLaserNode> bars(600, Reading(300));
    graph.Plot(bars.data(), 0, 600); // the bitmap holds bars
    graph.Layout(gvPolar, 1, 600, 420);
    graph.Plot(bars.data(), 0, 600); // no rotation record: nothing new to draw
    const QImage& b = graph.GetBitmap();
    for (const QPoint p : {QPoint(5, 5), QPoint(300, 200), QPoint(100, 390)})
        EXPECT_EQ(b.pixel(p), qRgb(0, 0, 0)) << p.x() << "," << p.y();
}

} // namespace
