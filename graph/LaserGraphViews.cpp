// The laser graph's polar and installation views of a rotating scanner, beside its strips.
#include "graph/LaserGraph.h"

#include "common/TickCount.h"

#include <QString>
#include <algorithm>
#include <cmath>

// Polar and installation views

namespace {

// The rotation each view drew last, so that FindLastRotation reports it only once. Each view has
// its own number, as a rotation drawn in one is still new to the other; both numbers are shared by
// all TLaserGraph objects.
int PolarLastRotation = -1;
int InstallLastRotation = -1;
struct TRateState {
    int Counter = 0;
    uint32_t Time = 0;
    int Rotation = 0;
    float Rate = 0;
    int Interval = 0;
    int Turns = 0;
} RateState;

// Kind counts sixteenths of a degree: 2880 of them make 180 degrees, so 720 is 45 degrees, about
// 0.785 radians.
float Angle(int Kind) {
    return static_cast<float>(Kind * 3.1415926 / 2880);
}

} // namespace

// Searches backwards for the last two records of kind 5768: the later one becomes End (exclusive),
// the earlier one is returned. With such records at 40, 900 and 1700 the result is 900 with End
// 1700. Index 0 is not accepted as a start, since 0 means none.
int FindLastRotation(const TLaserNode* Records, int Count, int& LastRotation, int& End) {
    End = 0;
    if (Count < 10) return 0;
    int e = Count - 1;
    while (e >= 1 && Records[e].Kind != 5768)
        --e;
    if (e < 1) return 0;
    int s = e - 1;
    while (s >= 1 && Records[s].Kind != 5768)
        --s;
    if (s < 1 || Records[s].Distance == LastRotation) return 0;
    LastRotation = Records[s].Distance;
    End = e;
    return s;
}

// Drops the fraction when its first decimal is 0, or moves up when adding 0.09 reaches the next
// whole number: 10.05 and 9.93 both give 10, while 9.85 stays.
float SnapRate(float Value) {
    const int t = static_cast<int>(Value * 10);
    if (t % 10 == 0) return static_cast<float>(t / 10);
    const int u = static_cast<int>((Value + 0.09f) * 10);
    if (u % 10 == 0) return static_cast<float>(u / 10);
    return Value;
}

// From 2040 to 5 is 5 - 2040 + 2048 = 13 turns. Equal numbers count as a whole cycle of 2048.
int RotationTurns(int Rotation, int Previous) {
    return Rotation > Previous ? Rotation - Previous : Rotation - Previous + 2048;
}

void TLaserGraph::DrawPolarGrid(TCanvas& Canvas, TColor Color, float Scale) {
    const int cx = PlotWidth >> 1, cy = StripHeight >> 1;
    const int R = std::min(cx, cy);
    Canvas.PenColor = Color;
    int last = 0;
    // Ring i has a radius of 50 * (i + 2) pixels and Scale is pixels per centimetre: the first
    // ring, 100 pixels, is labelled 1.00 m at scale 1 and 2.00 m at 0.5.
    for (int i = 0, r = 100; r <= R && i < 100; ++i, r += 50) {
        DrawLabel(Canvas, cx + 10, cy - r - 14,
                  QString::asprintf("%0.2f m", static_cast<double>((i + 2) * 0.5f / Scale)), clWhite,
                  clBlack);
        Canvas.PenColor = Color;
        Canvas.BrushSolid = false;
        Canvas.Ellipse(cx - r, cy - r, cx + r + 1, cy + r + 1);
        Canvas.BrushSolid = true;
        last = r;
    }
    if (last == 0) return; // not even the first ring fits
    const int d = static_cast<int>(last * 0.7071);
    // Clockwise from the top in steps of 45 degrees, as DrawPolarView turns its angles; p[k] and
    // p[k + 4] are the ends of one diameter.
    const QPoint p[8] = {{cx, cy - last}, {cx + d, cy - d}, {cx + last, cy}, {cx + d, cy + d},
                         {cx, cy + last}, {cx - d, cy + d}, {cx - last, cy}, {cx - d, cy - d}};
    for (int k = 0; k < 4; ++k)
        DrawLine(Canvas, p[k].x(), p[k].y(), p[k + 4].x(), p[k + 4].y(), 1);
    const QPoint shift[8] = {{-10, -14}, {20, 0}, {20, 0}, {20, 0}, {0, 0}, {-40, 0}, {-40, 0}, {-30, -20}};
    for (int k = 0; k < 8; ++k)
        DrawLabel(Canvas, p[k].x() + shift[k].x(), p[k].y() + shift[k].y(), QString::number(45 * k), clWhite,
                  clBlack);
}

// Measures on every 21st call and repeats the last result in between. 20 turns in 2000 ms give a
// rate of 10. The first measurement has no real starting point and counts from tick 0 and rotation
// 0.
void TLaserGraph::DrawRotationRate(int Rotation) {
    TRateState& r = RateState;
    if (r.Counter < 20) {
        ++r.Counter;
    } else {
        r.Counter = 0;
        const uint32_t now = TickCount32();
        // The unsigned difference stays right when the 32-bit tick count wraps.
        r.Interval = static_cast<int>(now - r.Time);
        if (r.Interval == 0) r.Interval = 1;
        r.Turns = RotationTurns(Rotation, r.Rotation);
        r.Time = now;
        r.Rotation = Rotation;
        r.Rate = SnapRate(static_cast<float>(r.Turns * 1000.0 / r.Interval));
    }
    if (r.Interval > 10 && r.Interval < 60000)
        DrawLabel(BitmapCanvas, 20, 40,
                  QString::asprintf("%0.2f,%d,%d", static_cast<double>(r.Rate), r.Turns, r.Interval), clWhite,
                  clBlack);
}

void TLaserGraph::DrawPolarView(const TLaserNode* Records, int Count) {
    const int cx = PlotWidth >> 1, cy = StripHeight >> 1;
    const float scale = DistanceScale[0];
    int end = 0;
    const int start = FindLastRotation(Records, Count, PolarLastRotation, end);
    if (end <= start) return; // the previous picture stays
    FillBox(BitmapCanvas, 0, 0, PlotWidth, StripHeight, clBlack);
    DrawPolarGrid(BitmapCanvas, clBlue, scale);
    const TColor pen = BitmapCanvas.PenColor;
    int lastX = 0, lastY = 0;
    for (int i = start; i < end; ++i) {
        const TLaserNode& n = Records[i];
        if (n.Kind >= kFirstScanKind || n.Distance <= 0) continue;
        const int r = static_cast<int>(n.Distance * static_cast<double>(scale));
        const float a = Angle(n.Kind);
        // Angle 0 points up and angles grow clockwise: Kind 1440 (90 degrees) at 200 cm and scale
        // 1 lands about 200 pixels right of the centre.
        const int px = static_cast<int>(std::sin(static_cast<double>(a)) * r + cx);
        const int py = static_cast<int>(cy - std::cos(static_cast<double>(a)) * r);
        if (px == lastX && py == lastY) continue;
        FillDot(BitmapCanvas, px, py, clRed, 2);
        lastX = px;
        lastY = py;
    }
    DrawLabel(BitmapCanvas, 20, 20, QString::asprintf("%d,%d", PolarLastRotation, end - start), clWhite,
              clBlack);
    DrawBigLabel(BitmapCanvas, PlotWidth - 100, 20, "5K", clBlue, clBlack, 20);
    BitmapCanvas.PenColor = pen;
    // Reached only when a new rotation was drawn, so the rate's call counter counts drawn
    // rotations, not repaints.
    DrawRotationRate(PolarLastRotation);
}

// Leaves 20 rows free above and below: a strip 560 high gives Height 520, and an InstallHeight of
// 400 then gives 1.3 pixels per centimetre. The sketch and the dots both take their scale from
// here, so they stay aligned.
void TLaserGraph::InstallGeometry(int& Cx, int& Height, double& Scale) const {
    Cx = PlotWidth >> 1;
    Height = std::max(StripHeight - 40, 10);
    // In double precision: 520 / 400 is 1.3 exactly enough that 400 cm lands on the floor row.
    Scale = InstallHeight > 0 ? static_cast<double>(Height) / InstallHeight : 1.0;
}

void TLaserGraph::DrawInstallSketch() {
    int cx = 0, h = 0;
    double scale = 0;
    InstallGeometry(cx, h, scale);
    const int top = 20, bottom = 20 + h;
    // Half the width the scan covers on the floor; the half angle has to stay below 90 degrees,
    // where the tangent has no bound.
    const int d = static_cast<int>(std::tan(ScanHalfAngle * 3.1415926 / 180) * h);
    const int left = cx - d, right = cx + d;
    const int bw = static_cast<int>(InstallBoxWidth * scale), bh = static_cast<int>(InstallBoxHeight * scale);
    TCanvas& c = BitmapCanvas;
    c.PenColor = clBlue;
    DrawFrame(c, cx - (bw >> 1), bottom - bh, bw, bh);
    DrawLine(c, cx, top, left, bottom, 1);
    DrawLine(c, cx, top, right, bottom, 1);
    DrawLine(c, right, bottom, left, bottom, 1);
    DrawLine(c, cx, top, cx, bottom, 1);
    DrawLabel(c, cx + 10, bottom - 20, "0度", clWhite, clBlack);
    // Small angles lie on the left and those just below 360 on the right, matching the minus sign
    // DrawInstallView uses for px.
    DrawLabel(c, left + 30, bottom - 20, QString::asprintf("%d 度", ScanHalfAngle), clWhite, clBlack);
    DrawLabel(c, right - 70, bottom - 20, QString::asprintf("%d 度", 360 - ScanHalfAngle), clWhite, clBlack);
    DrawLabel(c, cx + 10, bottom - bh - 20, QString::number(InstallBoxWidth), clWhite, clBlack);
    DrawLabel(c, cx + (bw >> 1) + 10, bottom - (bh >> 1), QString::number(InstallBoxHeight), clWhite,
              clBlack);
    DrawLabel(c, cx + 20, top, QString::asprintf("安装高度 %d", InstallHeight), clWhite, clBlack);
    c.PenColor = clBlue;
}

void TLaserGraph::DrawInstallView(const TLaserNode* Records, int Count) {
    int cx = 0, h = 0;
    double scale = 0;
    InstallGeometry(cx, h, scale);
    int end = 0;
    const int start = FindLastRotation(Records, Count, InstallLastRotation, end);
    // The sector kept is the one around angle 0: a half angle of 45 gives low 720 and high 5040,
    // and kinds between the two are skipped.
    const int high = (360 - ScanHalfAngle) * 16, low = ScanHalfAngle * 16;
    if (end <= start) return;
    FillBox(BitmapCanvas, 0, 0, PlotWidth, StripHeight, clBlack);
    DrawInstallSketch();
    const TColor pen = BitmapCanvas.PenColor;
    int lastX = 0, lastY = 0;
    for (int i = start; i < end; ++i) {
        const TLaserNode& n = Records[i];
        // Handled before the angle and distance tests, because Distance holds bits here: the low
        // ten are shown as a number and 0x800 picks the dot's colour.
        if (n.Kind == 5770) {
            DrawLabel(BitmapCanvas, 20, 20, QString::asprintf("IO：%d", n.Distance & 0x3FF), clWhite,
                      clBlack);
            FillDot(BitmapCanvas, 150, 200, (n.Distance & 0x800) ? clRed : clGreen, 100);
            continue;
        }
        if (n.Kind >= kFirstScanKind) continue;
        if (!(n.Kind >= high || n.Kind <= low) || n.Distance <= 0) continue;
        const int r = static_cast<int>(n.Distance * static_cast<double>(scale));
        const float a = Angle(n.Kind);
        // The scanner sits at row 20 and angle 0 points straight down, so a reading of 400 cm at
        // scale 1.3 ends on row 540, the floor of a strip 560 high.
        const int px = static_cast<int>(cx - std::sin(static_cast<double>(a)) * r);
        const int py = static_cast<int>(std::cos(static_cast<double>(a)) * r + 20);
        if (px == lastX && py == lastY) continue;
        FillDot(BitmapCanvas, px, py, clRed, 2);
        lastX = px;
        lastY = py;
    }
    BitmapCanvas.PenColor = pen;
}
