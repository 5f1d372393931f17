#include "graph/LaserGraph.h"

#include "common/Cp936.h"

#include <algorithm>

namespace {

constexpr int kFirstScanKind = 5760;
constexpr int kMaxGridLines = 100;
constexpr int kMaxTimeLabels = 100;
constexpr float kMaxDistanceScale = 8.225264f;    // 0.9^-20
constexpr float kMinDistanceScale = 0.009697737f; // 0.9^44

int LabelBytes(const QString& Text) {
    bool ascii = true;
    for (const QChar c : Text)
        ascii = ascii && c.unicode() < 0x80;
    return ascii ? static_cast<int>(Text.size()) : Cp936Length(Text.toStdString());
}

int ShiftedIndex(int Value, int Shift) {
    return Shift >= 0 ? Value << Shift : Value >> -Shift;
}

} // namespace

void DrawLine(TCanvas& Canvas, int X1, int Y1, int X2, int Y2, int PenWidth) {
    Canvas.PenWidth = PenWidth;
    Canvas.MoveTo(X1, Y1);
    Canvas.LineTo(X2, Y2);
    Canvas.PenWidth = 1;
}

void DrawFrame(TCanvas& Canvas, int X, int Y, int Width, int Height) {
    Canvas.MoveTo(X, Y);
    Canvas.LineTo(X + Width, Y);
    Canvas.LineTo(X + Width, Y + Height);
    Canvas.LineTo(X, Y + Height);
    Canvas.LineTo(X, Y);
}

void FillBox(TCanvas& Canvas, int X, int Y, int Width, int Height, TColor Color) {
    const TColor brush = Canvas.BrushColor;
    const bool solid = Canvas.BrushSolid;
    Canvas.BrushColor = Color;
    Canvas.BrushSolid = true;
    Canvas.FillRect(X, Y, X + Width, Y + Height);
    Canvas.BrushColor = brush;
    Canvas.BrushSolid = solid;
}

namespace {
void DrawBoxedText(TCanvas& Canvas, int X, int Y, int Width, int Height, const QString& Text,
                   TColor TextColor, TColor BoxColor) {
    FillBox(Canvas, X, Y, Width, Height, BoxColor);
    const TColor font = Canvas.FontColor;
    Canvas.FontColor = TextColor;
    Canvas.TextRect(X, Y, X + Width, Y + Height, Text);
    Canvas.FontColor = font;
}
} // namespace

void DrawLabel(TCanvas& Canvas, int X, int Y, const QString& Text, TColor TextColor, TColor BoxColor) {
    DrawBoxedText(Canvas, X, Y, 8 * LabelBytes(Text), 20, Text, TextColor, BoxColor);
}

void DrawBigLabel(TCanvas& Canvas, int X, int Y, const QString& Text, TColor TextColor, TColor BoxColor,
                  int FontSize) {
    const int size = Canvas.FontSize;
    Canvas.FontSize = FontSize;
    DrawBoxedText(Canvas, X, Y, 16 * LabelBytes(Text), 40, Text, TextColor, BoxColor);
    Canvas.FontSize = size;
}

void FillDot(TCanvas& Canvas, int X, int Y, TColor Color, int Size) {
    Canvas.PenColor = Color;
    Canvas.BrushColor = Color;
    Canvas.BrushSolid = true;
    Canvas.Ellipse(X - Size, Y - Size, X, Y);
}

TLaserGraph::TLaserGraph(QImage* Target, int NewMaxStrips, int NewViewMode)
    : BitmapCanvas(&Bitmap), TargetCanvas(Target) {
    PlotWidth = 1500;
    StripHeight = 350;
    StripCount = 1;
    TimeShift = 0;
    ResizeBitmap(PlotWidth, StripHeight);
    std::fill(std::begin(StripBaseline), std::end(StripBaseline), 700);
    StripTop[0] = 20;
    StripTop[1] = StripHeight + 63;
    MaxStrips = std::clamp(NewMaxStrips, 1, kStripArrays); // the per-strip arrays hold four
    ViewMode = NewViewMode;
    CanvasWidth = CanvasHeight = 1000;
    PlotLeft = 0;
    std::fill(std::begin(DistanceScale), std::end(DistanceScale), 1.0f);
}

void TLaserGraph::ResizeBitmap(int Width, int Height) {
    // A size the bitmap cannot have leaves it absent; every plot then says so.
    Bitmap = QImage(Width, Height, QImage::Format_RGB32);
    if (Bitmap.isNull()) return;
    BarTop.assign(static_cast<size_t>(Width), Height);
    BarColor.assign(static_cast<size_t>(Width), 0);
}

void TLaserGraph::Layout(int NewViewMode, int NewStripCount, int Width, int Height) {
    CanvasWidth = Width;
    CanvasHeight = Height;
    ViewMode = NewViewMode;
    StripCount = std::clamp(NewStripCount, 1, MaxStrips);

    if (ViewMode == gvPolar || ViewMode == gvInstall) {
        PlotWidth = Width;
        StripHeight = Height - 20;
        StripCount = 1;
        ResizeBitmap(PlotWidth, StripHeight);
        FillBox(TargetCanvas, 0, 0, Width, Height, clBlack);
        StripTop[0] = 20;
        PlotLeft = 0;
        return;
    }
    if (ViewMode == gvHold) return;

    const int w = std::max(Width - 50, 200);
    const int h = std::max(Height - (20 * StripCount + 63), 100);
    PlotWidth = w;
    StripHeight = h / StripCount;
    StripTop[0] = 20;
    for (int i = 1; i < StripCount; ++i)
        StripTop[i] = StripTop[i - 1] + StripHeight + 20;
    ResizeBitmap(PlotWidth, StripHeight);
    FillBox(TargetCanvas, 0, 0, Width, Height, clBtnFace);
    DrawAxes();
    PlotLeft = 30;
}

int TLaserGraph::GetVisibleNodes() const {
    if (ViewMode == gvPolar) return 10000;
    const int visible = TimeShift >= 0 ? PlotWidth << TimeShift : PlotWidth >> -TimeShift;
    return visible <= 0 ? 100 : visible;
}

int TLaserGraph::SetTimeShift(int Shift) {
    TimeShift = Shift;
    return GetVisibleNodes();
}

void TLaserGraph::ZoomDistanceIn(int Strip) {
    float& scale = DistanceScale[Strip];
    if (scale < 8.22526333996996)
        scale = static_cast<float>(scale / 0.9);
    else
        scale = kMaxDistanceScale;
}

void TLaserGraph::ZoomDistanceOut(int Strip) {
    float& scale = DistanceScale[Strip];
    if (scale > 0.00969773729)
        scale = static_cast<float>(scale * 0.9);
    else
        scale = kMinDistanceScale;
}

int TLaserGraph::StripAt(int X, int Y) const {
    if (!(PlotLeft < X && X < PlotLeft + PlotWidth)) return 0;
    for (int i = 0; i < StripCount; ++i)
        if (StripTop[i] < Y && Y < StripTop[i] + StripHeight) return i + 1;
    return 0;
}

void TLaserGraph::Plot(const TLaserNode* Records, int FirstIndex, int Count) {
    if (Bitmap.isNull()) {
        for (int i = 0; i < StripCount; ++i) {
            FillBox(TargetCanvas, 30, StripTop[i], PlotWidth - 1, StripHeight, clBtnFace);
            DrawLabel(TargetCanvas, 40, StripTop[i] + 10, "Err:allocate bitmap buffer failed!", clBlack,
                      clBtnFace);
        }
        return;
    }
    if (ViewMode == gvPolar) {
        DrawPolarView(Records, Count);
        TargetCanvas.Draw(0, 20, Bitmap);
        return;
    }
    if (ViewMode == gvInstall) {
        DrawInstallView(Records, Count);
        TargetCanvas.Draw(0, 0, Bitmap);
        return;
    }
    for (int i = 0; i < StripCount; ++i) {
        DrawStrip(i, Records, Count, ViewMode < gvTime ? StripBaseline[i] : 0);
        TargetCanvas.Draw(PlotLeft, StripTop[i], Bitmap);
    }
    DrawTimeLabels(FirstIndex);
}

void TLaserGraph::DrawStrip(int Strip, const TLaserNode* Records, int Count, int Baseline) {
    TCanvas& canvas = BitmapCanvas;
    const int W = PlotWidth, H = StripHeight;
    FillBox(canvas, 0, 0, W, H, clBtnFace);
    DrawFrame(canvas, 0, 0, W - 1, H - 1);

    const TColor pen = canvas.PenColor;
    const float scale = (Strip < 0 || Strip >= StripCount) ? DistanceScale[0] : DistanceScale[Strip];
    const bool eventModes = ViewMode < gvTime;
    const bool perLaser = eventModes && StripCount > 1;
    // In the plain time view every column holds at most one bar and nothing else: the bars are
    // collected and filled in row by row, which touches the bitmap's memory in order.
    const bool collectBars = (ViewMode == gvTime || ViewMode == gvHold) && !Bitmap.isNull();
    if (collectBars) std::fill(BarTop.begin(), BarTop.end(), H);
    int last = -1;

    for (int r = 0; r < Count; ++r) {
        const int x = TimeShift >= 0 ? r >> TimeShift : r << -TimeShift;
        if (x > W) break; // no later record can be visible
        const TLaserNode& record = Records[r];
        if (!eventModes) {
            if (record.Kind >= kFirstScanKind) {
                if (ViewMode == gvTimeScan) {
                    DrawScanMark(x, record);
                    canvas.PenColor = pen;
                }
                continue;
            }
        } else {
            if (record.Kind >= 128) {
                DrawVehicleMark(Strip, x, record);
                canvas.PenColor = pen;
                continue;
            }
            if (perLaser && record.LaserNo != Strip) continue;
        }
        if (x == last) continue; // each column shows the first reading that falls into it
        last = x;

        if (record.Distance == 0 && collectBars) {
            if (x < W) {
                BarTop[x] = H - 6;
                BarColor[x] = ToRgb(clRed);
            }
            continue;
        }
        if (record.Distance == 0) { // no echo
            canvas.PenColor = clRed;
            DrawLine(canvas, x, H - 6, x, H - 1, 1);
            canvas.PenColor = pen;
            continue;
        }
        canvas.PenColor = clBlack;
        const int64_t m = Baseline <= 0 ? record.Distance : static_cast<int64_t>(Baseline) - record.Distance;
        int y = H - 6;
        if (m > 0) {
            const float height = static_cast<float>(m) * scale;
            y = height >= static_cast<float>(H) ? 1 : H - static_cast<int>(height);
            if (y >= H - 6)
                y = H - 6;
            else if (y < 1)
                y = 1;
        }
        if (collectBars) {
            if (x < W) {
                BarTop[x] = y;
                BarColor[x] = ToRgb(clBlack);
            }
            continue;
        }
        DrawLine(canvas, x, y, x, H - 1, 1);
    }
    if (collectBars) FillCollectedBars();

    canvas.PenColor = clBlue;
    for (int i = 0, y = H; y >= 0 && i < kMaxGridLines; ++i, y -= 100)
        DrawLine(canvas, 0, y, W, y, 1);

    const QString caption =
        Baseline > 0
            ? QString::asprintf("基准值:%d,%d,%0.3f", Baseline, TimeShift, static_cast<double>(scale))
            : QString::asprintf("%d,%0.3f", TimeShift, static_cast<double>(scale));
    DrawLabel(canvas, 10, 10, caption, clBlack, clBtnFace);
    canvas.PenColor = pen;
}

QString TimeLabelText(int FirstIndex, int K, int TimeShift) {
    const float value = static_cast<float>(FirstIndex + ShiftedIndex(100 * K, TimeShift)) * 0.001f;
    return QString::asprintf("%0.3f  ", static_cast<double>(value)); // the blanks wipe a longer old label
}

void TLaserGraph::FillCollectedBars() {
    const int W = PlotWidth, H = StripHeight;
    const qsizetype stride = Bitmap.bytesPerLine() / 4;
    QRgb* bits = reinterpret_cast<QRgb*>(Bitmap.bits());
    const int* top = BarTop.data();
    const QRgb* color = BarColor.data();
    for (int y = 1; y < H - 1; ++y) { // bars end above the frame's bottom row
        QRgb* row = bits + y * stride;
        for (int x = 0; x < W; ++x)
            if (top[x] <= y) row[x] = color[x];
    }
}

void TLaserGraph::DrawTimeLabels(int FirstIndex) {
    int x = 30;
    for (int k = 0; k < kMaxTimeLabels; ++k, x += 100) {
        if (k > 0 && x > PlotWidth + 30) break;
        DrawLabel(TargetCanvas, x + 2, CanvasHeight - 50, TimeLabelText(FirstIndex, k, TimeShift), clBlack,
                  clBtnFace);
    }
}

void TLaserGraph::DrawAxes() {
    TCanvas& canvas = TargetCanvas;
    DrawLine(canvas, 10, CanvasHeight - 20, CanvasWidth - 20, CanvasHeight - 20, 3);
    DrawLine(canvas, 10, 10, 10, CanvasHeight - 20, 3);
    int x = 30;
    for (int k = 0; k < kMaxTimeLabels; ++k, x += 100) {
        if (k > 0 && x > PlotWidth + 30) break;
        DrawLine(canvas, x, CanvasHeight - 26, x, CanvasHeight - 23, 1);
    }
}

// Event marks, scan marks and the scanner views are drawn by the graph's event and scanner modes.
void TLaserGraph::DrawVehicleMark(int Strip, int X, const TLaserNode& Record) {
    (void)Strip;
    (void)X;
    (void)Record;
}

void TLaserGraph::DrawScanMark(int X, const TLaserNode& Record) {
    (void)X;
    (void)Record;
}

void TLaserGraph::DrawPolarView(const TLaserNode* Records, int Count) {
    (void)Records;
    (void)Count;
    FillBox(BitmapCanvas, 0, 0, PlotWidth, StripHeight, clBlack);
}

void TLaserGraph::DrawInstallView(const TLaserNode* Records, int Count) {
    (void)Records;
    (void)Count;
    FillBox(BitmapCanvas, 0, 0, PlotWidth, StripHeight, clBlack);
}
