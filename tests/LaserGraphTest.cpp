// The graph's layout, zoom and hit testing, and the time view's pixels on real images.

#include "GraphFixture.h"
#include "TestSupport.h"

#include "files/time/TimeIndex.h"
#include "graph/LaserGraph.h"

#include <QImage>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace {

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

    // The time view too: each strip its own laser, never the other's (below the strip's labels).
    TGraphFixture t(1100, 600, 2, gvTime);
    t.Graph.Plot(shifted.data(), 0, static_cast<int>(shifted.size()));
    EXPECT_EQ(t.StripPixel(100, 40, 1), kBlack);
    EXPECT_EQ(t.StripPixel(102, 40, 1), kFace);
    EXPECT_EQ(t.StripPixel(102, 40, 0), kBlack);
    EXPECT_EQ(t.StripPixel(100, 40, 0), kFace);
    EXPECT_EQ(t.StripPixel(50, 40, 0), kFace); // the third laser's readings: no strip
    EXPECT_EQ(t.StripPixel(50, 40, 1), kFace);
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
