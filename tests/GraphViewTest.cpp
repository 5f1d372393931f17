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

    // Outside the strips (the top-left corner, the labels under the strip) the right button opens
    // the menu at once.
    EXPECT_EQ(View.MouseDown(Qt::RightButton, {}, 20, 99, Graph, 1000), TViewAction::Menu);
    EXPECT_EQ(View.MouseDown(Qt::RightButton, {}, 500, Graph.CanvasHeight - 40, Graph, 1000), TViewAction::Menu);
    EXPECT_EQ(View.MouseDown(Qt::RightButton, {}, left + 10, InsideY(), Graph, 1000), TViewAction::Selection);
    EXPECT_FALSE(View.Dragging); // a right click never starts a drag
    EXPECT_EQ(View.MouseMove(left + 60, InsideY(), Graph, 1000), TViewAction::Selection);
    EXPECT_EQ(View.MouseUp(Qt::RightButton), TViewAction::Selection);
    const TViewWindow selected = View.StatisticsWindow(1000);
    EXPECT_EQ(selected.First, 110);
    EXPECT_EQ(selected.Count, 51);
    // A right click on a strip that does not move (a hand's tremor of a pixel or two allowed)
    // opens the menu where it was made and clears the selection.
    View.MouseDown(Qt::RightButton, {}, left + 400, InsideY() + 30, Graph, 1000);
    EXPECT_EQ(View.MouseMove(left + 402, InsideY() + 31, Graph, 1000), TViewAction::None);
    EXPECT_EQ(View.MouseUp(Qt::RightButton), TViewAction::Menu);
    EXPECT_EQ(View.RightDownX, left + 400);
    EXPECT_EQ(View.RightDownY, InsideY() + 30);
    EXPECT_EQ(View.StatisticsWindow(1000).First, 100);
    EXPECT_EQ(View.SelectFirst, -1);
}

TEST_F(GraphViewTest, IndexesFollowTheRecordsWhenTheBufferDropsOldOnes) {
    struct {
        const char* Name;
        int Reference, SelectFirst, SelectLast, Dropped;
        int WantReference, WantFirst, WantLast;
    } const cases[] = {
        {"all kept", 700, 600, 650, 500, 200, 100, 150},
        {"reference dropped, selection cut", 300, 650, 450, 500, -1, 0, 150},
        {"everything dropped", 100, 200, 300, 500, -1, -1, -1},
        {"nothing set", -1, -1, -1, 500, -1, -1, -1},
    };
    for (const auto& c : cases) {
        TGraphView view;
        view.ReferenceIndex = c.Reference;
        view.SelectFirst = c.SelectFirst;
        view.SelectLast = c.SelectLast;
        view.FirstNode = 800;
        view.Dropped(c.Dropped);
        EXPECT_EQ(view.ReferenceIndex, c.WantReference) << c.Name;
        EXPECT_EQ(std::min(view.SelectFirst, view.SelectLast), c.WantFirst) << c.Name;
        EXPECT_EQ(std::max(view.SelectFirst, view.SelectLast), c.WantLast) << c.Name;
        EXPECT_EQ(view.FirstNode, 300) << c.Name;
    }
}

TEST_F(GraphViewTest, DefaultTimeZoomShowsSeveralSecondsUntilTheOperatorZooms) {
    struct {
        double Rate; // records per second
        int Zoom;
    } const cases[] = {
        {3840, 5},   // 33,600 records in view: 8.75 s
        {1000, 3},   // 8,400: 8.4 s
        {100, -1},   // 525: 5.25 s
        {20, -3},    // 131: 6.6 s
        {1, -6},     // the closest zoom: 16 records
        {1.0e6, 10}, // the farthest zoom: 1,075,200 records, 1.1 s
    };
    for (const auto& c : cases) {
        TGraphView view;
        EXPECT_EQ(view.DefaultTimeZoom(c.Rate, Graph, 100000000), c.Zoom != 0) << c.Rate;
        EXPECT_EQ(view.TimeZoom, c.Zoom) << c.Rate;
        EXPECT_EQ(view.VisibleNodes, Graph.GetVisibleNodes()) << c.Rate;
        if (c.Zoom > TGraphView::kMinTimeZoom && c.Zoom < TGraphView::kMaxTimeZoom) {
            EXPECT_GE(view.VisibleNodes, c.Rate * TGraphView::kDefaultSeconds) << c.Rate;
            EXPECT_LT(view.VisibleNodes / 2, c.Rate * TGraphView::kDefaultSeconds) << c.Rate;
        }
    }
    EXPECT_FALSE(View.DefaultTimeZoom(0, Graph, 1000)); // no rate yet: nothing changes
    View.ZoomTime(true, Graph, 1000);
    EXPECT_FALSE(View.DefaultTimeZoom(3840, Graph, 1000)); // the operator's zoom stays
    EXPECT_EQ(View.TimeZoom, -1);
    EXPECT_EQ(View.LiveFitRecords(3840), 3840 * 20);
    EXPECT_EQ(View.LiveFitRecords(0), View.VisibleNodes); // at least the records in view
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
    // Back to the range from 0, up to the road's far side: the road is not cut off at the top.
    View.Unfit(Graph, 0, road.data(), static_cast<int>(road.size()));
    EXPECT_FALSE(View.Fitted(0));
    EXPECT_EQ(Graph.DistanceLower[0], 0);
    EXPECT_GE(Graph.DistanceUpper(0), 640);
    EXPECT_LE(Graph.DistanceUpper(0), 800);
    // With no reading in view, the scale from before the fit.
    const float before = Graph.DistanceScale[0];
    ASSERT_TRUE(View.Fit(Graph, 0, road.data(), 100));
    View.Unfit(Graph, 0, nullptr, 0);
    EXPECT_EQ(Graph.DistanceLower[0], 0);
    EXPECT_FLOAT_EQ(Graph.DistanceScale[0], before);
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
    EXPECT_EQ(DistanceTickText(640, 20), "640cm");
    EXPECT_EQ(DistanceTickText(1200, 100), "12m");
    EXPECT_EQ(DistanceTickText(1250, 50), "12.5m");
    EXPECT_EQ(DistanceTickText(1205, 5), "12.05m");
    EXPECT_EQ(DistanceTickText(1020, 20), "10.2m");
}

// Vehicle records carry vehicle numbers, heights and counts in their Distance field: none of it is a
// distance, so neither the fit nor the range from 0 may look at it.
TEST(DistanceFitTest, VehicleRecordsNeverEnterTheFitOrTheRangeFromZero) {
    std::vector<TLaserNode> road;
    for (int i = 0; i < 2000; ++i)
        road.push_back(Reading(600 + i % 7));
    for (int i = 0; i < 2000; i += 20) { // a vehicle record for every 20 readings: far more than 1 %
        road[static_cast<size_t>(i)] = Reading(5 + i % 150, 240 + i % 16);
        road[static_cast<size_t>(i + 1)] = Reading(90000, 231);
    }
    TDistanceRange fit, zero;
    ASSERT_TRUE(FitDistanceRange(road.data(), static_cast<int>(road.size()), fit));
    EXPECT_GE(fit.Lower, 540);
    EXPECT_LE(fit.Upper, 680);
    ASSERT_TRUE(RangeFromZero(road.data(), static_cast<int>(road.size()), zero));
    EXPECT_EQ(zero.Lower, 0);
    EXPECT_GE(zero.Upper, 607);
    EXPECT_LE(zero.Upper, 800);
    const TLaserNode vehiclesOnly[] = {Reading(12, 240), Reading(700, 255)};
    EXPECT_FALSE(RangeFromZero(vehiclesOnly, 2, zero));
}

// The live fit grows at once and narrows only after a whole window (Hold records) of readings that
// need less than half of the range shown.
TEST(DistanceFitTest, LiveFitHysteresis) {
    const TDistanceRange road{560, 640}, roadAndVehicle{200, 640}, higherRoad{600, 680};
    struct TStep {
        TDistanceRange Wanted;
        int64_t Number;
        bool Changed;
        TDistanceRange Shown;
    };
    struct {
        const char* Name;
        std::vector<TStep> Steps;
    } const cases[] = {
        {"first fit is taken as it is", {{road, 100, true, road}}},
        {"a vehicle entering grows the range at once",
         {{road, 100, true, road}, {roadAndVehicle, 200, true, roadAndVehicle}}},
        {"the vehicle gone: the range stays for a whole window",
         {{roadAndVehicle, 100, true, roadAndVehicle},
          {road, 200, false, roadAndVehicle},
          {road, 1199, false, roadAndVehicle},
          {road, 1200, true, road}}},
        {"a vehicle within the window starts the wait again",
         {{roadAndVehicle, 100, true, roadAndVehicle},
          {road, 200, false, roadAndVehicle},
          {{300, 640}, 900, false, roadAndVehicle}, // needs more than half: no narrowing run
          {road, 1000, false, roadAndVehicle},
          {road, 1999, false, roadAndVehicle},
          {road, 2000, true, road}}},
        {"noise inside the range changes nothing", {{road, 100, true, road}, {{570, 630}, 5000, false, road}}},
        {"a road drifting up grows over both", {{road, 100, true, road}, {higherRoad, 200, true, {560, 680}}}},
    };
    for (const auto& c : cases) {
        TLiveFit fit;
        for (const TStep& step : c.Steps) {
            EXPECT_EQ(fit.Update(step.Wanted, step.Number, 1000), step.Changed) << c.Name << " at " << step.Number;
            EXPECT_EQ(fit.Shown().Lower, step.Shown.Lower) << c.Name << " at " << step.Number;
            EXPECT_EQ(fit.Shown().Upper, step.Shown.Upper) << c.Name << " at " << step.Number;
        }
    }
}

// The view's live fit over a stream: between vehicles the window of the fit holds the road alone
// for a while, yet the road keeps its scale.
TEST_F(GraphViewTest, LiveFitKeepsTheRoadsScaleWhileVehiclesPass) {
    std::vector<TLaserNode> stream;
    for (int i = 0; i < 50000; ++i) {
        const bool vehicle = (i / 1000) % 15 == 3; // 1,000 records of vehicle, then 14,000 of road
        stream.push_back(Reading(vehicle ? 250 + i % 30 : 600 + i % 5));
    }
    const int window = 8000;
    std::vector<float> scales;
    for (int end = 2000; end <= 50000; end += 500) {
        const int first = std::max(end - window, 0);
        ASSERT_TRUE(View.FitLive(Graph, stream.data() + first, end - first, end - 1));
        scales.push_back(Graph.DistanceScale[0]);
    }
    // Once the whole first vehicle was in the window (its end at 4,000), the scale stays.
    for (size_t i = (4000 - 2000) / 500; i < scales.size(); ++i)
        EXPECT_FLOAT_EQ(scales[i], scales.back()) << i;
    EXPECT_NE(scales.front(), scales.back()); // the road alone was fitted more closely at first
    EXPECT_LT(Graph.DistanceLower[0], 250);
    EXPECT_GE(Graph.DistanceUpper(0), 604);
    EXPECT_TRUE(View.Fitted(0));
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

namespace {

TLaserNode Beam(int Distance, int Laser) {
    TLaserNode n = Reading(Distance);
    n.LaserNo = static_cast<uint8_t>(Laser);
    return n;
}

// Two beams in turn: laser 0 over the road at 600 cm, a car under it (250 cm) now and then;
// laser 1 over a road that stands at 450 cm.
std::vector<TLaserNode> TwoBeams(int Count) {
    std::vector<TLaserNode> out;
    for (int i = 0; i < Count; ++i)
        out.push_back(i % 2 ? Beam(450 + i % 3, 1) : Beam((i / 1000) % 5 == 2 ? 250 : 600 + i % 4, 0));
    return out;
}

struct TTwoStrips : TViewFixture {
    TTwoStrips() : Records(TwoBeams(20000)) {
        Summaries.Update(Records.data(), static_cast<int>(Records.size()), 0);
        Graph.ShowLasers(StripLasersOf(Summaries.LasersSeen()));
        Graph.Summaries = &Summaries;
        View.VisibleNodes = Graph.GetVisibleNodes();
    }
    std::vector<TLaserNode> Records;
    TRecordSummaries Summaries;
};

TEST_F(TTwoStrips, EachStripFitsItsOwnLaser) {
    ASSERT_EQ(Graph.StripCount, 2);
    // The live fit of each strip follows its own beam: laser 1's 450 cm never widens strip 0,
    // laser 0's car never widens strip 1.
    ASSERT_TRUE(View.FitLive(Graph, Summaries, 0, 20000, 19999));
    EXPECT_LE(Graph.DistanceLower[0], 250);
    EXPECT_GE(Graph.DistanceUpper(0), 603);
    EXPECT_GT(Graph.DistanceLower[1], 400);
    EXPECT_LT(Graph.DistanceUpper(1), 500);
    EXPECT_TRUE(View.Fitted(0));
    EXPECT_TRUE(View.Fitted(1));
    // The records' own fit agrees.
    TGraphView other;
    ASSERT_TRUE(other.FitLive(Graph, Records.data(), 20000, 19999));
    // The operator's fit and unfit act on every strip.
    View.UnfitStrips(Graph, Records.data(), 20000);
    EXPECT_FALSE(View.Fitted(0));
    EXPECT_FALSE(View.Fitted(1));
    EXPECT_EQ(Graph.DistanceLower[1], 0);
    ASSERT_TRUE(View.FitStrips(Graph, Records.data(), 2000)); // records 0..1999: no car yet
    EXPECT_GT(Graph.DistanceLower[0], 500);
    EXPECT_GT(Graph.DistanceLower[1], 400);
    EXPECT_LT(Graph.DistanceUpper(1), 500);
}

TEST_F(TTwoStrips, TheReadoutOfAStripIsItsOwnLasersReading) {
    // Zoomed in, one record per column: under an odd record the first strip reads its laser's
    // nearest reading; the second strip reads the odd record itself.
    const int y0 = Graph.StripTop[0] + 50, y1 = Graph.StripTop[1] + 50;
    const int left = Graph.GetPlotLeft();
    for (const int x : {left + 11, left + 12}) {
        View.MouseMove(x, y0, Graph, 20000);
        EXPECT_EQ(ReadingLaser(Records[static_cast<size_t>(View.HoverIndex)]), 0) << x;
        EXPECT_LE(std::abs(View.HoverIndex - (x - left)), 1) << x;
        View.MouseMove(x, y1, Graph, 20000);
        EXPECT_EQ(ReadingLaser(Records[static_cast<size_t>(View.HoverIndex)]), 1) << x;
        EXPECT_LE(std::abs(View.HoverIndex - (x - left)), 1) << x;
    }
    // Zoomed out, 8 records a column: the column's first reading of the strip's laser, as drawn.
    View.ZoomTime(false, Graph, 20000);
    View.ZoomTime(false, Graph, 20000);
    View.ZoomTime(false, Graph, 20000);
    View.MouseMove(left + 5, y1, Graph, 20000);
    EXPECT_EQ(View.HoverIndex, 41);
    View.MouseMove(left + 5, y0, Graph, 20000);
    EXPECT_EQ(View.HoverIndex, 40);
}

TEST_F(TTwoStrips, StatisticsAreEachLasers) {
    View.SelectFirst = 0;
    View.SelectLast = 1999; // no car: laser 0 at 600 and 602, laser 1 at 450..452
    const QString text = View.StatisticsPanelText(Summaries, Graph, 20000, 1000);
    EXPECT_TRUE(text.startsWith("选中 1000-2999\n记录数 2000  无回波 0  车辆 0")) << text.toStdString();
    EXPECT_TRUE(text.contains("激光 0  1000 个读数  无回波 0\n  最小 600cm  最大 602cm")) << text.toStdString();
    EXPECT_TRUE(text.contains("激光 1  1000 个读数  无回波 0\n  最小 450cm  最大 452cm")) << text.toStdString();
    // One strip: the panel as it always was.
    Graph.ShowLasers(StripLasersOf(1));
    EXPECT_EQ(View.StatisticsPanelText(Summaries, Graph, 20000, 1000),
              StatisticsText(Summaries.Statistics(0, 2000), 1000, true));
}

} // namespace
