// The view's navigation without a window: time zoom, clamping, drag, scroll range, wheel, keys,
// fit, and the statistics and readouts of the records in view.

#include "graph/DistanceFit.h"
#include "graph/GraphView.h"
#include "graph/LaserGraph.h"
#include "graph/ViewReadout.h"

#include <QImage>
#include <gtest/gtest.h>
#include <vector>

namespace {

TLaserNode Reading(int Distance, int Kind = 7) {
    TLaserNode n{};
    n.Kind = static_cast<int16_t>(Kind);
    n.Distance = Distance;
    return n;
}

// A 1100 × 600 target: a strip of 1050 columns from x 30, rows 20..536.
struct TViewFixture : testing::Test {
    TViewFixture() : Target(1100, 600, QImage::Format_RGB32), Graph(&Target, 2, gvTime) {
        Graph.Layout(gvTime, 1, 1100, 600);
        View.VisibleNodes = Graph.GetVisibleNodes();
    }
    int InsideY() const { return Graph.StripTop[0] + 50; }

    QImage Target;
    TLaserGraph Graph;
    TGraphView View;
};

using GraphViewTest = TViewFixture;

TEST_F(GraphViewTest, TimeZoomStepsAndLimits) {
    struct {
        bool In;
        int Steps;
        int Zoom;
        int Visible;
    } const cases[] = {
        {false, 1, 1, 2100}, {false, 3, 3, 8400},     {false, 10, 10, 1050 << 10}, {false, 12, 10, 1050 << 10},
        {true, 2, -2, 262},  {true, 6, -6, 1050 >> 6}, {true, 9, -6, 1050 >> 6},
    };
    for (const auto& c : cases) {
        TGraphView view;
        view.VisibleNodes = Graph.SetTimeShift(0);
        int changed = 0;
        for (int i = 0; i < c.Steps; ++i)
            changed += view.ZoomTime(c.In, Graph, 100000);
        EXPECT_EQ(view.TimeZoom, c.Zoom) << c.Steps;
        EXPECT_EQ(view.VisibleNodes, c.Visible) << c.Steps;
        EXPECT_EQ(changed, std::abs(c.Zoom)) << "steps past the limit change nothing";
    }
}

TEST_F(GraphViewTest, ZoomingOutKeepsTheStartReachable) {
    // 150,000 records browsed from record 36,810, then zoomed fully out: everything fits, the
    // view starts at record 0 and the scroll bar is off.
    View.FirstNode = 36810;
    for (int i = 0; i < 10; ++i)
        View.ZoomTime(false, Graph, 150000);
    EXPECT_EQ(View.FirstNode, 0);
    EXPECT_FALSE(View.ScrollEnabled(false, 150000));
    EXPECT_EQ(View.Window(150000).Count, 150000);
}

TEST_F(GraphViewTest, ClampAndScrollRange) {
    struct {
        int Visible, Count, First, Clamped, Maximum;
    } const cases[] = {
        {1500, 10000, 4000, 4000, 8691}, // the last record can come to 7/8 of the strip
        {1500, 10000, 9000, 8690, 8691},  {1500, 10000, -20, 0, 8691},
        {1050, 1049, 500, 0, 1050}, // everything fits
        {1050, 0, 3, 0, 1050},      {100, 101, 50, 16, 17},
    };
    for (const auto& c : cases) {
        View.VisibleNodes = c.Visible;
        View.FirstNode = c.First;
        View.ClampFirst(c.Count);
        EXPECT_EQ(View.FirstNode, c.Clamped) << c.First << " of " << c.Count;
        EXPECT_EQ(View.ScrollMaximum(c.Count), c.Maximum);
    }
    View.VisibleNodes = 150000;
    EXPECT_EQ(View.PageStep(), 150000); // a click in the trough moves one screen
    EXPECT_EQ(View.SingleStep(), 15000);
    View.VisibleNodes = 5;
    EXPECT_EQ(View.SingleStep(), 1);
}

TEST_F(GraphViewTest, WindowAndNewest) {
    View.VisibleNodes = 1050;
    View.FirstNode = 5000;
    EXPECT_EQ(View.Window(4000).First, 3999); // pulled below the record count
    EXPECT_EQ(View.Window(4000).Count, 1);
    View.FirstNode = 100;
    EXPECT_EQ(View.Window(4000).Count, 1050);
    const TViewWindow live = View.ShowNewest(4000);
    EXPECT_EQ(live.First, 2950);
    EXPECT_EQ(live.Count, 1050);
    EXPECT_EQ(View.ShowNewest(700).First, 0);
    EXPECT_EQ(View.ShowNewest(700).Count, 700);
    EXPECT_EQ(View.Window(0).Count, 0);
}

TEST_F(GraphViewTest, DragFollowsTheMouseAtEveryZoom) {
    const int x = Graph.GetPlotLeft() + 100;
    const struct {
        int Zoom, Dx, Moved;
    } cases[] = {{0, 10, 10}, {2, 10, 40}, {-2, 10, 2}, {0, -10, -10}, {10, 1, 1024}};
    for (const auto& c : cases) {
        View.TimeZoom = c.Zoom;
        View.VisibleNodes = Graph.SetTimeShift(c.Zoom);
        View.FirstNode = 50000;
        EXPECT_EQ(View.MouseDown(Qt::LeftButton, {}, x, InsideY(), Graph, 5000000), TViewAction::None);
        ASSERT_TRUE(View.Dragging);
        EXPECT_EQ(View.MouseMove(x + c.Dx, InsideY(), Graph, 5000000), TViewAction::Redraw);
        EXPECT_EQ(View.FirstNode, 50000 - c.Moved) << c.Zoom;
        View.MouseUp(Qt::LeftButton);
        EXPECT_FALSE(View.Dragging);
    }
}

TEST_F(GraphViewTest, DragNeverLeavesTheRecords) {
    // Live with fewer records than fit, and paused with many: no drag ends before record 0 or
    // past the scroll range, whatever the scroll bar showed before.
    const int x = Graph.GetPlotLeft() + 500;
    for (const auto& [count, dx] : {std::pair{1049, -300}, std::pair{1049, 300}, std::pair{20000, 400},
                                    std::pair{20000, -400}, std::pair{1, 5}}) {
        View.TimeZoom = 0;
        View.VisibleNodes = Graph.SetTimeShift(0);
        View.FirstNode = count > 1050 ? 18000 : 0;
        View.MouseDown(Qt::LeftButton, {}, x, InsideY(), Graph, count);
        for (int i = 0; i < 5; ++i)
            View.MouseMove(x + dx * (i + 1) / 5, InsideY(), Graph, count);
        EXPECT_GE(View.FirstNode, 0) << count << " " << dx;
        EXPECT_LT(View.FirstNode, std::max(View.ScrollMaximum(count), 1)) << count << " " << dx;
        View.MouseUp(Qt::LeftButton);
    }
}

TEST_F(GraphViewTest, DragEndsOutsideTheStripOrInAnother) {
    const int x = Graph.GetPlotLeft() + 100;
    View.MouseDown(Qt::LeftButton, {}, x, InsideY(), Graph, 5000);
    EXPECT_EQ(View.MouseMove(x, 5, Graph, 5000), TViewAction::None);
    EXPECT_FALSE(View.Dragging);
    EXPECT_EQ(View.DragChannel, 0);
    View.MouseDown(Qt::LeftButton, {}, 5, 5, Graph, 5000); // outside every strip: no drag
    EXPECT_FALSE(View.Dragging);
}

TEST_F(GraphViewTest, HoverReferenceSelectionAndMenu) {
    const int left = Graph.GetPlotLeft();
    View.FirstNode = 100;
    EXPECT_EQ(View.MouseMove(left + 7, InsideY(), Graph, 1000), TViewAction::Hover);
    EXPECT_EQ(View.HoverIndex, 107);
    EXPECT_EQ(View.MouseMove(left + 1000, InsideY(), Graph, 1000), TViewAction::Hover);
    EXPECT_EQ(View.HoverIndex, 999); // beyond the last record: the last one
    EXPECT_EQ(View.MouseMove(left + 7, InsideY(), Graph, 0), TViewAction::None);

    EXPECT_EQ(View.MouseDown(Qt::LeftButton, Qt::ShiftModifier, left + 20, InsideY(), Graph, 1000),
              TViewAction::Reference);
    EXPECT_EQ(View.ReferenceIndex, 120);
    EXPECT_FALSE(View.Dragging);

    EXPECT_EQ(View.MouseDown(Qt::RightButton, {}, 39, 99, Graph, 1000), TViewAction::Menu);
    EXPECT_EQ(View.MouseDown(Qt::RightButton, {}, left + 10, InsideY(), Graph, 1000), TViewAction::Selection);
    EXPECT_FALSE(View.Dragging); // a right click never starts a drag
    EXPECT_EQ(View.MouseMove(left + 60, InsideY(), Graph, 1000), TViewAction::Selection);
    EXPECT_EQ(View.MouseUp(Qt::RightButton), TViewAction::Selection);
    const TViewWindow selected = View.StatisticsWindow(1000);
    EXPECT_EQ(selected.First, 110);
    EXPECT_EQ(selected.Count, 51);
    // A right click without moving clears the selection: the statistics are of the view again.
    View.MouseDown(Qt::RightButton, {}, left + 10, InsideY(), Graph, 1000);
    View.MouseUp(Qt::RightButton);
    EXPECT_EQ(View.StatisticsWindow(1000).First, 100);
}

TEST_F(GraphViewTest, OneDistanceZoomStepPerWheelNotch) {
    const int x = Graph.GetPlotLeft() + 100;
    const struct {
        int Delta;
        float Scale;
        TViewAction Action;
    } steps[] = {
        {-120, 1.0f / 0.9f, TViewAction::Redraw},
        {-40, 1.0f / 0.9f, TViewAction::None}, // a third of a notch of a fine wheel
        {-80, 1.0f / 0.81f, TViewAction::Redraw},
        {60, 1.0f / 0.81f, TViewAction::None}, // a turn back starts afresh
        {-360, 1.0f / 0.6561f / 0.9f, TViewAction::Redraw},
        {240, 1.0f / 0.6561f * 0.9f, TViewAction::Redraw},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(View.Wheel(s.Delta, x, InsideY(), Graph), s.Action) << s.Delta;
        EXPECT_NEAR(Graph.DistanceScale[0], s.Scale, 1e-4) << s.Delta;
    }
    EXPECT_EQ(View.Wheel(-120, 5, 5, Graph), TViewAction::None); // outside every strip
}

TEST_F(GraphViewTest, Keys) {
    const int count = 100000;
    const struct {
        int Key;
        int First;
        TViewAction Action;
        int Zoom;
    } keys[] = {
        {Qt::Key_Right, 50105, TViewAction::Redraw, 0},    {Qt::Key_Left, 50000, TViewAction::Redraw, 0},
        {Qt::Key_PageDown, 51050, TViewAction::Redraw, 0}, {Qt::Key_PageUp, 50000, TViewAction::Redraw, 0},
        {Qt::Key_Home, 0, TViewAction::Redraw, 0},         {Qt::Key_Left, 0, TViewAction::Redraw, 0},
        {Qt::Key_End, count - 1050, TViewAction::Redraw, 0},
        // zooming out pulls the view back so that the last record stands at 7/8 of the strip
        {Qt::Key_Minus, count - 7 * (2100 >> 3) - 1, TViewAction::TimeZoomed, 1},
        {Qt::Key_Plus, 98165, TViewAction::TimeZoomed, 0}, {Qt::Key_Space, 98165, TViewAction::TogglePause, 0},
        {Qt::Key_F, 98165, TViewAction::FitToggled, 0},  {Qt::Key_Escape, 98165, TViewAction::Unfit, 0},
        {Qt::Key_A, 98165, TViewAction::None, 0},
    };
    View.FirstNode = 50000;
    for (const auto& k : keys) {
        EXPECT_EQ(View.Key(k.Key, {}, Graph, count), k.Action) << k.Key;
        EXPECT_EQ(View.FirstNode, k.First) << k.Key;
        EXPECT_EQ(View.TimeZoom, k.Zoom) << k.Key;
    }
    // Page Down at the end stays within the scroll range.
    View.Key(Qt::Key_PageDown, {}, Graph, count);
    EXPECT_LT(View.FirstNode, View.ScrollMaximum(count));
}

TEST_F(GraphViewTest, FitShowsTheRoadAndEscapeReturnsToZero) {
    std::vector<TLaserNode> road;
    for (int i = 0; i < 1050; ++i)
        road.push_back(Reading(600 + i % 41));
    road[10] = Reading(30000); // outliers: a stray far echo and a near one
    road[20] = Reading(3);
    road[30] = Reading(0);
    Graph.ZoomDistanceOut(0);
    ASSERT_TRUE(View.Fit(Graph, 0, road.data(), static_cast<int>(road.size())));
    EXPECT_TRUE(View.Fitted(0));
    EXPECT_GT(Graph.DistanceLower[0], 500);
    EXPECT_LE(Graph.DistanceLower[0], 600);
    EXPECT_GE(Graph.DistanceUpper(0), 640);
    EXPECT_LT(Graph.DistanceUpper(0), 720);

    // The picture: bars of different heights, not a solid block.
    Graph.Plot(road.data(), 0, static_cast<int>(road.size()));
    int tallest = 0, shortest = 1 << 30;
    for (int x = 100; x < 141; ++x) {
        int height = 0;
        for (int y = Graph.StripHeight - 2; y > 0; --y)
            height += Target.pixel(Graph.GetPlotLeft() + x, Graph.StripTop[0] + y) == qRgb(0, 0, 0);
        tallest = std::max(tallest, height);
        shortest = std::min(shortest, height);
    }
    EXPECT_GT(tallest - shortest, Graph.StripHeight / 3);

    EXPECT_TRUE(View.Fit(Graph, 0, road.data(), 100)); // fitting again keeps the scale to return to
    View.Unfit(Graph, 0);
    EXPECT_FALSE(View.Fitted(0));
    EXPECT_EQ(Graph.DistanceLower[0], 0);
    EXPECT_FLOAT_EQ(Graph.DistanceScale[0], 0.9f);
    const TLaserNode none[] = {Reading(0), Reading(12, 240)};
    EXPECT_FALSE(View.Fit(Graph, 0, none, 2)); // nothing to fit to
    EXPECT_FALSE(View.Fitted(0));
}

TEST(DistanceFitTest, RangesOfTypicalRuns) {
    struct {
        const char* Name;
        std::vector<int> Distances;
        int MinLower, MaxLower, MinUpper, MaxUpper;
    } const cases[] = {
        {"constant", std::vector<int>(500, 600), 550, 590, 610, 650},
        {"road", {600, 610, 620, 630, 640, 600, 620, 640}, 560, 600, 640, 700},
        {"road with a vehicle", {600, 600, 600, 300, 310, 320, 600, 600, 600, 600}, 200, 300, 600, 700},
        {"near the sensor", {1, 2, 3, 4, 5}, 0, 0, 5, 20},
        {"far", {25000, 26000, 27000}, 24000, 25000, 27000, 28000},
    };
    for (const auto& c : cases) {
        std::vector<TLaserNode> records;
        for (int d : c.Distances)
            records.push_back(Reading(d));
        TDistanceRange range;
        ASSERT_TRUE(FitDistanceRange(records.data(), static_cast<int>(records.size()), range)) << c.Name;
        EXPECT_GE(range.Lower, c.MinLower) << c.Name;
        EXPECT_LE(range.Lower, c.MaxLower) << c.Name;
        EXPECT_GE(range.Upper, c.MinUpper) << c.Name;
        EXPECT_LE(range.Upper, c.MaxUpper) << c.Name;
        EXPECT_LT(range.Lower, range.Upper) << c.Name;
    }
}

TEST(DistanceFitTest, AFlatRunKeepsATenthOfItsDistance) {
    // Noise of a few centimetres on a bare road stays a ripple: the range spans at least a tenth
    // of the distance, still holds every reading, and a real variation keeps its tighter fit.
    struct {
        const char* Name;
        int Low, High;    // readings alternate over Low..High
        int MinSpan;      // the range is at least this wide
        int MaxSpan;      // and no wider
    } const cases[] = {
        {"bare road 600-603", 600, 603, 60, 120},
        {"bare road at 25 m", 2500, 2504, 250, 400},
        {"ceiling at 1 m", 100, 101, 20, 40},       // the 10 cm margin is the wider one
        {"250-255: a tenth of the farther end", 250, 255, 26, 50}, // margins alone span only 25
        {"one reading", 600, 600, 60, 120},
        {"road 600-640", 600, 640, 60, 100},        // already wider than a tenth: margin only
        {"vehicle over road", 250, 600, 350, 500},
    };
    for (const auto& c : cases) {
        std::vector<TLaserNode> records;
        for (int i = 0; i < 2000; ++i)
            records.push_back(Reading(c.Low + (c.High - c.Low) * (i % 7) / 6));
        TDistanceRange range;
        ASSERT_TRUE(FitDistanceRange(records.data(), static_cast<int>(records.size()), range)) << c.Name;
        EXPECT_LE(range.Lower, c.Low) << c.Name;
        EXPECT_GE(range.Upper, c.High) << c.Name;
        EXPECT_GE(range.Upper - range.Lower, c.MinSpan) << c.Name;
        EXPECT_LE(range.Upper - range.Lower, c.MaxSpan) << c.Name;
        // centred: the readings sit in the middle half of the strip
        const int middle = (c.Low + c.High) / 2;
        EXPECT_GT(middle - range.Lower, (range.Upper - range.Lower) / 4) << c.Name;
        EXPECT_GT(range.Upper - middle, (range.Upper - range.Lower) / 4) << c.Name;
    }
}

TEST(DistanceFitTest, AFewOutliersAmongManyAreIgnored) {
    std::vector<TLaserNode> records;
    for (int i = 0; i < 100000; ++i)
        records.push_back(Reading(i % 500 == 0 ? 29000 : 600 + i % 40)); // 0.2 % far echoes
    TDistanceRange range;
    ASSERT_TRUE(FitDistanceRange(records.data(), static_cast<int>(records.size()), range));
    EXPECT_LE(range.Upper, 700);
    EXPECT_FALSE(FitDistanceRange(records.data(), 0, range));
    EXPECT_FALSE(FitDistanceRange(nullptr, 5, range));
}

TEST(DistanceFitTest, NiceSteps) {
    const std::pair<double, int> cases[] = {{0, 1}, {3, 5}, {12, 20}, {50, 50}, {51, 100}, {7000, 10000}};
    for (const auto& [span, step] : cases)
        EXPECT_EQ(NiceDistanceStep(span, 1), step) << span;
    EXPECT_EQ(DistanceTickText(640, 20), "640");
    EXPECT_EQ(DistanceTickText(1200, 100), "12m");
    EXPECT_EQ(DistanceTickText(1250, 50), "12.5m");
    EXPECT_EQ(DistanceTickText(1205, 5), "12.05m");
    EXPECT_EQ(DistanceTickText(1020, 20), "10.2m");
}

TEST(ViewStatisticsTest, CountsAndMoments) {
    struct {
        const char* Name;
        std::vector<TLaserNode> Records;
        int Readings, NoEcho, Vehicles, Min, Max;
        double Mean, StdDev;
    } const cases[] = {
        {"empty", {}, 0, 0, 0, 0, 0, 0, 0},
        {"one", {Reading(600)}, 1, 0, 0, 600, 600, 600, 0},
        {"road", {Reading(600), Reading(610), Reading(620), Reading(0)}, 3, 1, 0, 600, 620, 610, 10},
        {"vehicle records are not readings",
         {Reading(600), Reading(2048, 240), Reading(7, 231), Reading(400)},
         2, 0, 2, 400, 600, 500, 141.42},
        {"scan records are left out", {Reading(600), Reading(90, 5768)}, 1, 0, 0, 600, 600, 600, 0},
    };
    for (const auto& c : cases) {
        const TRecordStatistics s = ComputeStatistics(c.Records.data(), static_cast<int>(c.Records.size()));
        EXPECT_EQ(s.Records, static_cast<int>(c.Records.size())) << c.Name;
        EXPECT_EQ(s.Readings, c.Readings) << c.Name;
        EXPECT_EQ(s.NoEcho, c.NoEcho) << c.Name;
        EXPECT_EQ(s.Vehicles, c.Vehicles) << c.Name;
        EXPECT_EQ(s.Min, c.Min) << c.Name;
        EXPECT_EQ(s.Max, c.Max) << c.Name;
        EXPECT_NEAR(s.Mean, c.Mean, 0.01) << c.Name;
        EXPECT_NEAR(s.StdDev, c.StdDev, 0.01) << c.Name;
    }
    const TRecordStatistics road = ComputeStatistics(cases[2].Records.data(), 4);
    EXPECT_EQ(StatisticsText(road, 100, false),
              "可见 100-103\n记录数 4  无回波 1  车辆 0\n最小 600cm  最大 620cm\n平均 610.0cm  标准差 10.0cm");
}

TEST(ViewStatisticsTest, Readouts) {
    TLaserNode vehicle = Reading(17, 244);
    vehicle.Param2 = 5;
    vehicle.Param3 = 6;
    vehicle.Param4 = 7;
    const TLaserNode records[] = {Reading(600), Reading(650), vehicle, Reading(0)};
    EXPECT_EQ(ReadoutText(records, 1, -1, 0), "#1 距离:650cm 强度7");
    EXPECT_EQ(ReadoutText(records, 2, -1, 0), "#2 车辆记录 244 编号 17 参数 5 6 7");
    EXPECT_EQ(ReadoutText(records, 1, 0, 0), "#1 距离:650cm 强度7  参考#0 差 +1条 +50cm");
    EXPECT_EQ(ReadoutText(records, 0, 1, 0.5), "#0 距离:600cm 强度7  参考#1 差 -1条 -50cm -0.002s");
    EXPECT_EQ(ViewStateText(ViewStateOf(true, true)), "实时 LIVE");
    EXPECT_EQ(ViewStateText(ViewStateOf(false, false)), "暂停 PAUSED");
    EXPECT_EQ(ViewStateText(ViewStateOf(false, true)), "文件 FILE");
}

} // namespace
