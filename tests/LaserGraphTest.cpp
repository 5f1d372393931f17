// The graph's layout, zoom and hit testing, and the time view's pixels on real images.

#include "TestSupport.h"

#include "graph/LaserGraph.h"

#include <QImage>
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
    // Rows 249..349: distance 100 fills 250..348 (row 250 is also a grid row, drawn over the bar).
    EXPECT_EQ(F.Column(300, 248, 349), "..b" + std::string(99, 'k'));
    EXPECT_EQ(F.Column(301, 342, 349), "..kkkkkk"); // the minimum bar: rows 344..348
    EXPECT_EQ(F.Column(302, 0, 2), "kkk");          // frame, then the bar from row 1
    EXPECT_EQ(F.Column(302, 49, 51), "kbk");
    EXPECT_EQ(F.Column(303, 342, 349), "..rrrrrk"); // no echo: a red tick, then the frame
    EXPECT_EQ(F.Column(304, 342, 349), "..kkkkkk"); // a negative distance: the minimum bar
    EXPECT_EQ(F.Column(305, 1, 348), std::string(49, '.') + "b" + std::string(99, '.') + "b" +
                                         std::string(99, '.') + "b" + std::string(98, '.'));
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
    const auto records = AtColumn(100, {Reading(300), Reading(99999)});
    F.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    EXPECT_EQ(F.Column(100, 198, 201), "..kk"); // 300 × 0.5 = 150 pixels: from row 200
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
    EXPECT_EQ(F.StripPixel(16, 300), kBlack);
    for (int x = 17; x < 24; ++x)
        EXPECT_EQ(F.StripPixel(x, 300), kFace) << x;
    EXPECT_EQ(F.StripPixel(24, 300), kBlack);
}

TEST_F(TimeViewTest, RecordAtTheRightEdgeIsTheLastProcessed) {
    std::vector<TLaserNode> records(1052, Reading(500));
    F.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    EXPECT_EQ(F.StripPixel(1048, 300), kBlack);
    EXPECT_EQ(F.StripPixel(1049, 300), kBlack); // the frame's right edge
    EXPECT_EQ(F.Target.pixel(30 + 1050, 20 + 300), kFace);
}

TEST_F(TimeViewTest, EmptyPlotStillDrawsFrameGridCaptionAndLabels) {
    F.Graph.Plot(nullptr, 0, 0);
    // The frame's left edge, with the grid drawn over it.
    EXPECT_EQ(F.Column(0, 0, 349), std::string(50, 'k') + "b" + std::string(99, 'k') + "b" +
                                       std::string(99, 'k') + "b" + std::string(99, 'k'));
    EXPECT_EQ(F.Column(600, 49, 51), ".b.");
    EXPECT_GT(F.BlackPixelsIn(30 + 10, 20 + 10, 8 * 7, 20), 10); // "0,1.000"
    EXPECT_GT(F.BlackPixelsIn(32, 433 - 50, 56, 20), 10);        // "0.000  "
}

TEST(TimeLabels, ElevenLabelsFromTheFirstIndex) {
    std::vector<std::string> texts;
    for (int k = 0; k <= 10; ++k)
        texts.push_back(TimeLabelText(5000, k, 0).toStdString());
    EXPECT_EQ(texts.front(), "5.000  ");
    EXPECT_EQ(texts[1], "5.100  ");
    EXPECT_EQ(texts.back(), "6.000  ");
    EXPECT_EQ(TimeLabelText(0, 3, 2).toStdString(), "1.200  ");
    EXPECT_EQ(TimeLabelText(0, 3, -1).toStdString(), "0.150  ");

    TGraphFixture f(1100, 600);
    f.Graph.Plot(nullptr, 5000, 0);
    for (int k = 0; k <= 10; ++k)
        EXPECT_GT(f.BlackPixelsIn(32 + 100 * k, 550, 56, 20), 10) << k;
    EXPECT_EQ(f.BlackPixelsIn(1132 - 100 + 60, 550, 6, 20), 0);
}

TEST(Axes, TargetOf1098By636) {
    TGraphFixture f(1098, 636);
    f.Graph.Plot(nullptr, 0, 0);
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
    EXPECT_GT(f.BlackPixelsIn(32, 586, 56, 20), 10); // first time label at y = 586
}

TEST(TwoStrips, EventModesShowEachLaserInItsStrip) {
    TGraphFixture f(1100, 600, 2, gvMarks128);
    f.Graph.StripBaseline[0] = f.Graph.StripBaseline[1] = 700;
    const auto records = AtColumn(0, {Reading(650, 1), Reading(650, 1), Reading(650, 0), Reading(700, 1)});
    std::vector<TLaserNode> shifted(100, Reading(5000, 3)); // readings of a third laser: no strip
    shifted.insert(shifted.end(), records.begin(), records.end());
    f.Graph.Plot(shifted.data(), 0, static_cast<int>(shifted.size()));
    const int H = f.Graph.StripHeight;
    EXPECT_EQ(f.StripPixel(100, H - 50, 1), kBlack); // 700 - 650 = 50 pixels above the bottom
    EXPECT_EQ(f.StripPixel(100, H - 51, 1), kFace);
    EXPECT_EQ(f.StripPixel(100, H - 50, 0), kFace);
    EXPECT_EQ(f.StripPixel(102, H - 50, 0), kBlack);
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
         {{467, "50"}, {417, "100"}, {367, "150"}, {317, "200"}, {267, "250"}, {217, "300"}, {167, "350"},
          {117, "400"}, {67, "450"}}},
        {"fitted to a road", 516.0f / 80, 560, 0,
         {{453, "570"}, {388, "580"}, {324, "590"}, {259, "600"}, {195, "610"}, {130, "620"}, {66, "630"}}},
        {"metres past 10 m", 0.05f, 0, 0,
         {{467, "10m"}, {417, "20m"}, {367, "30m"}, {317, "40m"}, {267, "50m"}, {217, "60m"}, {167, "70m"},
          {117, "80m"}, {67, "90m"}}},
        {"below a baseline of 700", 1.0f, 0, 700,
         {{467, "650"}, {417, "600"}, {367, "550"}, {317, "500"}, {267, "450"}, {217, "400"}, {167, "350"},
          {117, "300"}, {67, "250"}}},
        {"a baseline ignores the lower bound", 2.0f, 300, 120,
         {{477, "100"}, {377, "50"}, {277, "0"}}},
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
            for (int x = 1; x < 6; ++x)
                EXPECT_EQ(f.StripPixel(x, row), kBlack) << "tick " << i << " column " << x;
            const QString text = expected.Text(i);
            QImage label(8 * static_cast<int>(text.size()), 20, QImage::Format_RGB32);
            label.fill(Qt::magenta);
            TCanvas canvas(&label);
            DrawLabel(canvas, 0, 0, text, clBlack, clBtnFace);
            int differing = 0, inked = 0;
            for (int y = 0; y < label.height(); ++y)
                for (int x = 0; x < label.width(); ++x) {
                    differing += f.StripPixel(8 + x, row - 10 + y) != label.pixel(x, y);
                    inked += label.pixel(x, y) == kBlack;
                }
            EXPECT_EQ(differing, 0) << text.toStdString();
            EXPECT_GT(inked, 5) << text.toStdString();
        }
        // The bar of the third tick's reading ends on the tick's row.
        EXPECT_EQ(f.StripPixel(400, expected[2].Row), kBlack);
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
    EXPECT_EQ(f.StripPixel(3, H - 50), kFace); // no ticks unless asked for
    f.Graph.DistanceTicks = true;
    f.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    EXPECT_EQ(f.StripPixel(3, H - 50), kBlack); // 50 cm at scale 1
    QImage before = f.Target.copy(30, 20, 60, H);
    f.Graph.SetDistanceRange(0, 560, 640);
    f.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    EXPECT_NE(f.Target.copy(30, 20, 60, H), before); // another range, another scale
    EXPECT_EQ(f.StripPixel(3, H - 50), kFace);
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
    };
    for (const auto& c : cases) {
        TGraphFixture f(1100, 433); // strip height 350
        f.Graph.Envelope = c.Envelope;
        f.Graph.SetTimeShift(2);
        std::vector<TLaserNode> records(40, Invisible());
        for (int d : c.Distances)
            records.push_back(Reading(d));
        f.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
        for (const auto& [height, colour] : c.Heights)
            EXPECT_EQ(f.StripPixel(10, f.Graph.StripHeight - height), colour) << c.Name << " at " << height;
    }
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
