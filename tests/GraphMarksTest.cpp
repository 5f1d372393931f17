// Event marks, the scan marks and the scanner views on real images.

#include "TestSupport.h"

#include "graph/LaserGraph.h"

#include <QImage>
#include <cmath>
#include <gtest/gtest.h>

namespace {

const QRgb kFace = ToRgb(clBtnFace);
const QRgb kBlack = ToRgb(clBlack);
const QRgb kRed = ToRgb(clRed);
const QRgb kGreen = ToRgb(clGreen);
const QRgb kBlue = ToRgb(clBlue);

TLaserNode Node(int Kind, int Distance = 0, int Param2 = 0, int Param3 = 0, int Param4 = 0) {
    TLaserNode n{};
    n.Kind = static_cast<int16_t>(Kind);
    n.Distance = Distance;
    n.Param2 = Param2;
    n.Param3 = Param3;
    n.Param4 = Param4;
    return n;
}

// A strip 430 pixels high (grid rows 330, 230, 130, 30) in the given mode with one strip.
struct TStrip {
    explicit TStrip(int Mode) : Target(1100, 513, QImage::Format_RGB32), Graph(&Target, 2, Mode) {
        Graph.Layout(Mode, 1, 1100, 513);
    }
    // Plot records at columns 100, 400, 700, ...
    void Plot(std::vector<TLaserNode> Records) {
        // Between the marks: readings of kind 6000, which no time-view mode draws as bars
        // (the event modes do draw them as marks of no set: nothing).
        std::vector<TLaserNode> spaced;
        for (size_t k = 0; k < Records.size(); ++k) {
            spaced.resize(101 + 300 * k, Node(6000, 0));
            spaced.back() = Records[k];
        }
        Nodes = spaced;
        Graph.Plot(Nodes.data(), 0, static_cast<int>(Nodes.size()));
    }
    QRgb At(int X, int Y) const { return Graph.GetBitmap().pixel(X, Y); }
    int BlackIn(int X, int Top, int Width, int Height) const {
        int n = 0;
        for (int y = Top; y < Top + Height; ++y)
            for (int x = X; x < X + Width; ++x)
                n += At(x, y) == kBlack;
        return n;
    }
    QImage Target;
    TLaserGraph Graph;
    std::vector<TLaserNode> Nodes;
};

TEST(GraphFunctions, DeviceTimeRotationsAndRates) {
    EXPECT_EQ(FormatDeviceTime(90061, 0), "2009-07-07 01:01:01");
    EXPECT_EQ(FormatDeviceTime(61, 90000), "2009-07-07 01:01:01");
    EXPECT_FLOAT_EQ(SnapRate(9.95f), 10.0f);
    EXPECT_FLOAT_EQ(SnapRate(12.03f), 12.0f);
    EXPECT_FLOAT_EQ(SnapRate(9.5f), 9.5f);
    EXPECT_EQ(RotationTurns(3, 2045), 6);
    EXPECT_EQ(RotationTurns(10, 4), 6);

    std::vector<TLaserNode> nine(9, Node(100, 500));
    nine[2] = Node(5768, 1);
    nine[6] = Node(5768, 2);
    int last = -1, end = -1;
    EXPECT_EQ(FindLastRotation(nine.data(), 9, last, end), 0);
    EXPECT_EQ(end, 0);

    std::vector<TLaserNode> run(5200, Node(100, 500));
    run[100] = Node(5768, 7);
    run[5100] = Node(5768, 8);
    last = 6;
    EXPECT_EQ(FindLastRotation(run.data(), 5200, last, end), 100);
    EXPECT_EQ(end, 5100);
    EXPECT_EQ(last, 7);
    EXPECT_EQ(FindLastRotation(run.data(), 5200, last, end), 0); // drawn already
}

TEST(VehicleMarks, StripConditionsOfMarkSet129) {
    TStrip s(gvMarks129);
    s.Plot({Node(240, 1, 2, 3), Node(243, 1, 2, 3)});
    for (int y = 20; y < 420; y += 37)
        EXPECT_NE(s.At(100, y), kGreen) << y; // 240 only in later strips
    EXPECT_EQ(s.At(400, 119), kFace);
    EXPECT_EQ(s.At(400, 120), kGreen);
    EXPECT_EQ(s.At(400, 428), kGreen);
    EXPECT_GT(s.BlackIn(400, 140, 24, 20), 10); // "2:3" at row 140
}

TEST(VehicleMarks, Kind241DrawsUpToAThousand) {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    TStrip s(gvMarks129);
    s.Plot({Node(241, 5, 100000, 1000, 7), Node(241, 5, 100000, 1001, 7)});
    EXPECT_EQ(s.At(100, 300), kRed);
    EXPECT_GT(s.BlackIn(100, 60, 100, 20), 10);
    EXPECT_EQ(s.At(400, 25), kFace);
    EXPECT_EQ(s.BlackIn(400, 20, 100, 60), 0);
}

TEST(VehicleMarks, Kind231LabelsAlternateRows) {
    TStrip s(gvMarks130);
    s.Plot({Node(231, 1, 0, 0x00640203, 0x0500), Node(231, 2, 0, 0x00640203, 0x0500),
            Node(231, 3, 0, 0x00640203, 0)});
    const int rows[] = {40, 60, 40};
    for (int k = 0; k < 3; ++k) {
        const int x = 100 + 300 * k;
        EXPECT_GT(s.BlackIn(x + 1, rows[k] + 2, 200, 16), 20) << k;
        const int other = rows[k] == 40 ? 60 : 40;
        EXPECT_EQ(s.BlackIn(x + 1, other + 21 - (other == 60 ? 0 : 1), 200, other == 60 ? 18 : 0), 0) << k;
    }
    EXPECT_EQ(s.Nodes[100].VehicleType, 5); // the type byte is stored into the record
    EXPECT_EQ(s.Nodes[400].VehicleType, 5);
}

TEST(VehicleMarks, Kind245StoresTheTypeByteAndKind244ShowsIt) {
    TStrip s(gvMarks131);
    s.Plot({Node(245, 1, 0, (300 << 16) | 480, 0x0500), Node(244, 9, 0, (300 << 16) | 480, 0)});
    EXPECT_EQ(s.Nodes[100].VehicleType, 5);
    EXPECT_EQ(s.At(100, 300), kGreen);
    EXPECT_GT(s.BlackIn(100, 120, 150, 20), 20); // "高度 300 长度 480 类型 5 "
    EXPECT_GT(s.BlackIn(400, 140, 150, 20), 20); // the first 244 label of mode 131 at row 140
}

TEST(VehicleMarks, TimeBaseFromKind254) {
    TStrip without(gvMarks128);
    without.Plot({Node(255, 12, 3600)});
    EXPECT_GT(without.BlackIn(100, 60, 60, 20), 10);
    EXPECT_EQ(without.BlackIn(100, 80, 150, 20), 0); // no date while the time base is 0

    TStrip with(gvMarks128);
    with.Plot({Node(254, 0, 100), Node(255, 12, 3600)});
    EXPECT_EQ(with.Graph.TimeBase, 100);
    EXPECT_EQ(with.At(100, with.Graph.StripHeight - 40), kRed); // the 254 line near the bottom
    EXPECT_GT(with.BlackIn(400, 80, 150, 20), 30);
}

TEST(ScanMarks, FrequencyAngleAndRotation) {
    TStrip s(gvTimeScan);
    s.Plot({Node(5769, 3), Node(5760, 160), Node(5763, 720), Node(5768, 42)});
    EXPECT_EQ(s.Graph.ScanSeconds, 3);
    EXPECT_EQ(s.At(400, 45), kRed);
    EXPECT_GT(s.BlackIn(400, 60, 88, 20), 10); // "3秒 12.5HZ"
    EXPECT_EQ(s.At(700, 225), kGreen);
    EXPECT_GT(s.BlackIn(700, 240, 56, 20), 10); // "3:90度"
    EXPECT_GT(s.BlackIn(10, 30, 40, 20), 5);    // the rotation count at the top left
}

TEST(PolarView, RingsAndDots) {
    QImage target(1100, 580, QImage::Format_RGB32);
    TLaserGraph graph(&target, 2, gvPolar);
    graph.Layout(gvPolar, 1, 1100, 580); // H 560: centre 550, 280
    std::vector<TLaserNode> rotation(20, Node(0, 0));
    rotation[1] = Node(5768, 1);
    rotation[2] = Node(0, 200);    // straight up
    rotation[3] = Node(1440, 150); // 90 degrees: to the right
    rotation[10] = Node(5768, 2);
    graph.Plot(rotation.data(), 0, 20);
    const QImage& b = graph.GetBitmap();
    for (int r : {100, 150, 200, 250})
        EXPECT_EQ(b.pixel(550, 280 - r), kBlue) << r;
    EXPECT_NE(b.pixel(550, 280 - 300), kBlue);
    EXPECT_EQ(b.pixel(549, 79), kRed); // the dot of 200 cm at 0 degrees: 550 - 2.., 80 - 2..
    const float quarter = static_cast<float>(1440 * 3.1415926 / 2880);
    const int px = static_cast<int>(std::sin(static_cast<double>(quarter)) * 150 + 550);
    const int py = static_cast<int>(280 - std::cos(static_cast<double>(quarter)) * 150);
    EXPECT_EQ(px, 699); // the single-precision angle falls just short of 90 degrees
    EXPECT_EQ(b.pixel(px - 1, py - 1), kRed);
    EXPECT_EQ(target.pixel(549, 79 + 20), kRed); // copied to the target at 0, 20
}

TEST(InstallView, SectorFloorAndLamp) {
    QImage target(1100, 580, QImage::Format_RGB32);
    TLaserGraph graph(&target, 2, gvInstall);
    graph.Layout(gvInstall, 1, 1100, 580); // H 560: h 520, scale 1.3
    std::vector<TLaserNode> rotation(20, Node(100, 0));
    rotation[1] = Node(5768, 1);
    rotation[2] = Node(0, 400);   // straight down, on the floor
    rotation[3] = Node(800, 300); // 50 degrees: outside the 45 degree sector
    rotation[4] = Node(5770, 0x805);
    rotation[10] = Node(5768, 2);
    graph.Plot(rotation.data(), 0, 20);
    const QImage& b = graph.GetBitmap();
    // 400 cm × 1.3 in double precision is the floor row 540: the dot's square ends at 550, 540.
    EXPECT_EQ(b.pixel(549, 539), kRed);
    EXPECT_EQ(b.pixel(549, 538), kRed);
    // The 200 cm box is 260 pixels wide: its left edge at 550 - 130.
    EXPECT_EQ(b.pixel(420, 400), kBlue);
    EXPECT_NE(b.pixel(421, 400), kBlue);
    const int r = static_cast<int>(300 * 1.3);
    const int px = static_cast<int>(550 - std::sin(800 * 3.1415926 / 2880) * r);
    const int py = static_cast<int>(std::cos(800 * 3.1415926 / 2880) * r + 20);
    EXPECT_NE(b.pixel(px - 1, py - 1), kRed);
    EXPECT_EQ(b.pixel(100, 150), kRed);  // the lamp: bit 11 set
    EXPECT_EQ(b.pixel(550, 300), kBlue); // the sketch's centre line

    rotation[12] = Node(5770, 0x005); // in the next rotation: records 10 to 18
    rotation[19] = Node(5768, 3);
    graph.Plot(rotation.data(), 0, 20);
    EXPECT_EQ(graph.GetBitmap().pixel(100, 150), ToRgb(clGreen));
}

} // namespace
