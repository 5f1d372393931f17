/*
 * Draws laser records as strips of vertical bars over a time axis, with distance ticks, captions
 * and event marks, and keeps the zoom, range and strip layout that decide where a record lands.
 * Layout sizes one off-screen bitmap to a single strip, so it has to run before plotting at a new
 * size. Plot then has DrawStrip fill that bitmap for one strip after another and copies each to
 * the target before the next overwrites it. DrawStrip turns records into columns and bar heights
 * itself, or lets CollectSummarisedBars do it when many records share a column, and hands event
 * records to the mark methods. Those methods carry state from record to record, such as the time
 * base, so records must be drawn in their stored order.
 */
#include "graph/LaserGraph.h"

#include "common/Cp936.h"
#include "common/TickCount.h"
#include "graph/DistanceFit.h"

#include <QDate>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace {

// The limits of the distance zoom, in pixels per distance unit: from a scale of 1.0 it takes 20
// steps in or 44 steps out to reach them.
constexpr float kMaxDistanceScale = 8.225264f;    // 0.9^-20
constexpr float kMinDistanceScale = 0.009697737f; // 0.9^44

// Measures text in bytes of code page 936, where a Chinese character takes two and so gets twice
// the width of a Latin one. Plain ASCII needs no conversion, as its character count is its byte
// count.
int LabelBytes(const QString& Text) {
    bool ascii = true;
    for (const QChar c : Text)
        ascii = ascii && c.unicode() < 0x80;
    return ascii ? static_cast<int>(Text.size()) : Cp936Length(Text.toStdString());
}

} // namespace

// The pen width is left at 1 afterwards, not at its earlier value, so a caller that wants another
// width has to set it again.
void DrawLine(TCanvas& Canvas, int X1, int Y1, int X2, int Y2, int PenWidth) {
    Canvas.PenWidth = PenWidth;
    Canvas.MoveTo(X1, Y1);
    Canvas.LineTo(X2, Y2);
    Canvas.PenWidth = 1;
}

// Width and Height are the distances between opposite edges: DrawStrip passes W - 1 and H - 1 to
// put the frame on the outermost pixels of a W by H bitmap.
void DrawFrame(TCanvas& Canvas, int X, int Y, int Width, int Height) {
    Canvas.MoveTo(X, Y);
    Canvas.LineTo(X + Width, Y);
    Canvas.LineTo(X + Width, Y + Height);
    Canvas.LineTo(X, Y + Height);
    Canvas.LineTo(X, Y);
}

// Puts the brush back as it was, so that it can be called in the middle of other drawing.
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

// The box allows 8 pixels per byte: the caption "0,1.000" has 7 bytes and gets a box 56 pixels
// wide. The box is filled first, so a label covers whatever lies under it.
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

// X and Y are the lower right corner of the dot's bounding box, not its centre. Pen and brush keep
// the dot's colour afterwards.
void FillDot(TCanvas& Canvas, int X, int Y, TColor Color, int Size) {
    Canvas.PenColor = Color;
    Canvas.BrushColor = Color;
    Canvas.BrushSolid = true;
    Canvas.Ellipse(X - Size, Y - Size, X, Y);
}

// BitmapCanvas keeps pointing at the Bitmap member. ResizeBitmap assigns a new image to that same
// member, so the canvas need not be attached again.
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
    // Bars keeps its old size here; Plot tests for a null bitmap before any strip is drawn, so the
    // mismatch is never used.
    if (Bitmap.isNull()) return;
    Bars.Resize(Width, Height);
}

// Works out strip size and position from the window size. For 1000 x 700 and two strips, the plot
// is 950 wide, 700 - 103 = 597 rows are shared out as 298 per strip, and the tops lie at 20 and
// 338. The lower bounds of 200 and 100 keep the bitmap usable in a tiny window.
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
        // Until a rotation is drawn the picture is black, not what the bitmap held before.
        FillBox(BitmapCanvas, 0, 0, PlotWidth, StripHeight, clBlack);
        FillBox(TargetCanvas, 0, 0, Width, Height, clBlack);
        StripTop[0] = 20;
        PlotLeft = 0;
        return;
    }
    // Hold mode keeps the bitmap, the strip positions and the picture on the target as they are;
    // only the sizes, the mode and the strip count stored above change.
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

// Records that fit across the plot: with 1500 columns, a shift of 2 gives 6000 and a shift of -2
// gives 375. The polar view has no time axis and answers with a fixed number. The fallback of 100
// keeps callers from getting zero when the right shift leaves nothing.
int TLaserGraph::GetVisibleNodes() const {
    if (ViewMode == gvPolar) return 10000;
    const int visible = TimeShift >= 0 ? PlotWidth << TimeShift : PlotWidth >> -TimeShift;
    return visible <= 0 ? 100 : visible;
}

int TLaserGraph::SetTimeShift(int Shift) {
    TimeShift = Shift;
    return GetVisibleNodes();
}

// Strip counts from 0 here and is not checked, whereas StripAt answers from 1; a caller has to
// subtract one and rule out 0 first.
void TLaserGraph::ZoomDistanceIn(int Strip) {
    float& scale = DistanceScale[Strip];
    if (scale < 8.22526333996996)
        scale = static_cast<float>(scale / 0.9);
    else if (scale < kMaxDistanceScale / 0.9f)
        scale = kMaxDistanceScale;
    // a fitted scale beyond the zoom range stays: zooming in never shows less
}

void TLaserGraph::ZoomDistanceOut(int Strip) {
    float& scale = DistanceScale[Strip];
    if (scale > 0.00969773729)
        scale = static_cast<float>(scale * 0.9);
    else
        scale = kMinDistanceScale;
}

// Chooses the scale that puts Lower on the bottom row and Upper on the top one. For 100 to 449 in
// a strip of 350 rows the scale is 349 / 349 = 1. The span is taken in double, so extreme limits
// cannot overflow, and is at least 1, so there is no division by zero.
void TLaserGraph::SetDistanceRange(int Strip, int Lower, int Upper) {
    if (Strip < 0 || Strip >= kStripArrays) return;
    Lower = std::max(Lower, 0);
    const double span = std::max(static_cast<double>(Upper) - Lower, 1.0);
    DistanceLower[Strip] = Lower;
    DistanceScale[Strip] = static_cast<float>(std::max(StripHeight - 1, 1) / span);
}

// The inverse of SetDistanceRange: the distance that reaches the top row, 100 + 349 / 1 = 449 in
// the example there. The cap of 2.0e9 keeps the result within int when the scale is tiny.
int TLaserGraph::DistanceUpper(int Strip) const {
    if (Strip < 0 || Strip >= kStripArrays) return 0;
    const double scale = DistanceScale[Strip] > 0 ? DistanceScale[Strip] : 1.0;
    return static_cast<int>(std::min(DistanceLower[Strip] + (StripHeight - 1) / scale, 2.0e9));
}

// Assigns lasers to strips and lays the strips out again only when their number changes. True
// tells the caller that a redraw is needed, which also holds when just the assignment changed.
bool TLaserGraph::ShowLasers(const TStripLasers& Lasers) {
    bool changed = false;
    for (int i = 0; i < kStripArrays; ++i) {
        const int laser = Lasers.PerLaser() ? Lasers.Laser[static_cast<size_t>(i)] : i;
        // The old assignment has to be compared before the next line overwrites it.
        changed = changed || StripLaser[i] != laser;
        StripLaser[i] = laser;
    }
    const int strips = std::clamp(Lasers.Count, 1, MaxStrips);
    if (strips != StripCount) {
        Layout(ViewMode, strips, CanvasWidth, CanvasHeight);
        changed = true;
    }
    return changed;
}

// A single strip shows every laser's readings, whatever assignment is stored for it.
int TLaserGraph::LaserOfStrip(int Strip) const {
    if (StripCount <= 1 || Strip < 0 || Strip >= kStripArrays) return kEveryLaser;
    return StripLaser[Strip];
}

// Answers the strip from 1, and 0 for a point outside the strips or in a gap between them. The
// comparisons are strict, so the first row and column of a strip count as outside.
int TLaserGraph::StripAt(int X, int Y) const {
    if (!(PlotLeft < X && X < PlotLeft + PlotWidth)) return 0;
    for (int i = 0; i < StripCount; ++i)
        if (StripTop[i] < Y && Y < StripTop[i] + StripHeight) return i + 1;
    return 0;
}

// Records points at the first record to show, and FirstIndex is that record's index in the whole
// buffer. The polar and install views return early, so they get no time labels and no AfterPlot
// call.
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
    // Cleared once per plot and not per strip: only the first strip collects vehicle marks, and
    // DrawVehicleMarks runs for the later strips too.
    VehicleMarksUsed = 0;
    // Must be set before DrawStrip, which uses it to check whether Records lies in the summarised
    // buffer.
    PlotFirstIndex = FirstIndex;
    for (int i = 0; i < StripCount; ++i) {
        DrawStrip(i, Records, Count, ViewMode < gvTime ? StripBaseline[i] : 0);
        DrawViewMarks(FirstIndex, Count);
        TargetCanvas.Draw(PlotLeft, StripTop[i], Bitmap);
        if (ViewMode >= gvTime) DrawVehicleMarks(i);
    }
    DrawTimeLabels(FirstIndex, Count);
    if (AfterPlot && TargetCanvas.GetImage()) AfterPlot(*TargetCanvas.GetImage(), FirstIndex, Count);
}

// Builds one strip in the bitmap: background and frame, then bars or marks, then the grid, and
// last the captions, so that each layer lies over the one before. A Baseline above 0 turns the
// bars round, so that they show how far a reading falls short of it.
void TLaserGraph::DrawStrip(int Strip, const TLaserNode* Records, int Count, int Baseline) {
    TCanvas& canvas = BitmapCanvas;
    const int W = PlotWidth, H = StripHeight;
    // In the plain time view every column holds at most one bar and nothing else: the bars are
    // collected and filled in row by row, with the background around them, which touches the
    // bitmap's memory once and in order.
    const bool collectBars = (ViewMode == gvTime || ViewMode == gvHold) && !Bitmap.isNull();
    if (collectBars && Bitmap.width() == W && Bitmap.height() == H) { // the bars' pass fills inside the frame
        FillBox(canvas, 0, 0, W, 1, clBtnFace);
        FillBox(canvas, 0, H - 1, W, 1, clBtnFace);
        FillBox(canvas, 0, 0, 1, H, clBtnFace);
        FillBox(canvas, W - 1, 0, 1, H, clBtnFace);
    } else {
        FillBox(canvas, 0, 0, W, H, clBtnFace);
    }
    DrawFrame(canvas, 0, 0, W - 1, H - 1);

    const TColor pen = canvas.PenColor;
    const int strip = (Strip < 0 || Strip >= StripCount) ? 0 : Strip;
    const float scale = DistanceScale[strip];
    const int64_t lower = DistanceLower[strip];
    const bool eventModes = ViewMode < gvTime;
    // With several strips each shows one laser's readings only.
    const int laser = LaserOfStrip(Strip);
    // Several records share a column: the envelope shows the nearest and farthest reading.
    const bool envelope = collectBars && Envelope && (TimeShift > 0 || RecordColumns);
    if (collectBars) Bars.Clear();
    const QRgb black = ToRgb(clBlack), red = ToRgb(clRed);
    // Top row of a reading's bar. With H = 350, scale 1, lower 0 and no baseline, distance 100
    // gives row 250; with a baseline of 700, distance 600 gives the same row. The result stays
    // between 1 and H - 6, so a bar never covers the top frame row and even the shortest stays
    // visible. Tall bars are caught before the conversion to int, which a huge float would
    // overflow.
    auto barTop = [&](int32_t Distance) {
        const int64_t m = Baseline <= 0 ? Distance - lower : static_cast<int64_t>(Baseline) - Distance;
        if (m <= 0) return H - 6;
        const float height = static_cast<float>(m) * scale;
        const int y = height >= static_cast<float>(H) ? 1 : H - static_cast<int>(height);
        return y >= H - 6 ? H - 6 : (y < 1 ? 1 : y);
    };
    int last = -1;
    // Many records to a column: the columns are read off the summaries of the buffer's blocks.
    const bool summarised = collectBars && TimeShift > 0 && Summaries && !RecordColumns &&
                            Summaries->Records() == Records - PlotFirstIndex;
    // The summaries hold only for their own buffer. Records from another array fail the address
    // test above and take the loop below, which a summarised strip skips.
    if (summarised) CollectSummarisedBars(Strip, laser, PlotFirstIndex, Count, envelope, barTop);

    for (int r = 0; r < (summarised ? 0 : Count); ++r) {
        // With a shift of 2, records 0 to 3 share column 0; with a shift of -2, record 3 lands in
        // column 12. RecordColumns, when set, overrides both.
        const int x = RecordColumns ? RecordColumns[r] : TimeShift >= 0 ? r >> TimeShift : r << -TimeShift;
        // Stopping here relies on columns that never decrease, which RecordColumns has to respect
        // as well. Column W itself still passes, hence the separate x < W tests before anything is
        // stored by column.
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
            if (IsVehicleRecord(record)) { // marked above the strip
                if (Strip == 0 && x < W && VehicleMarksUsed < kMaxVehicleMarks)
                    VehicleMarks[static_cast<size_t>(VehicleMarksUsed++)] = {x, record.Distance};
                // No reading: it never widens a column's range, nor is it any laser's bar.
                if (envelope || laser != kEveryLaser) continue;
            }
            if (laser != kEveryLaser && ReadingLaser(record) != laser) continue;
        } else {
            // Events leave the column free, since last is not updated: a reading that follows in
            // the same column still gets its bar.
            if (record.Kind >= 128) {
                DrawVehicleMark(Strip, x, const_cast<TLaserNode&>(record)); // type bytes are stored into it
                canvas.PenColor = pen;
                continue;
            }
            if (laser != kEveryLaser && record.LaserNo != laser) continue;
        }
        // Only records that passed the filters above reach this point, so a skipped one never
        // takes the column from a reading of the strip's own laser.
        if (x == last) { // each column shows the first reading that falls into it, or the envelope
            if (envelope && record.Distance != 0 && x < W) Bars.Widen(x, barTop(record.Distance), red, black);
            continue;
        }
        last = x;

        if (collectBars) {
            // A distance of 0 means no echo and gets a short red bar, so that it cannot be
            // mistaken for a very near reading.
            if (x < W) Bars.Set(x, record.Distance == 0 ? H - 6 : barTop(record.Distance), record.Distance == 0 ? red : black);
            continue;
        }
        if (record.Distance == 0) { // no echo
            canvas.PenColor = clRed;
            DrawLine(canvas, x, H - 6, x, H - 1, 1);
            canvas.PenColor = pen;
            continue;
        }
        canvas.PenColor = clBlack;
        DrawLine(canvas, x, barTop(record.Distance), x, H - 1, 1);
    }
    // Fills in the background along with the bars, so it has to come before the grid, ticks and
    // captions, which it would wipe out.
    if (collectBars) Bars.Fill(Bitmap, ToRgb(clBtnFace));

    // The grid lies on the round distances the ticks name, whether their labels are shown or not.
    Ticks.Place(H, scale, DistanceLower[strip], Baseline);
    canvas.PenColor = clBlue;
    for (int i = 0; i < Ticks.Count(); ++i)
        DrawLine(canvas, 0, Ticks[i].Row, W, Ticks[i].Row, 1);
    if (DistanceTicks) Ticks.Draw(canvas, W);

    const QString caption =
        Baseline > 0
            ? QString::asprintf("基准值:%d,%d,%0.3f", Baseline, TimeShift, static_cast<double>(scale))
            : QString::asprintf("%d,%0.3f", TimeShift, static_cast<double>(scale));
    DrawLabel(canvas, 10, 10, caption, clBlack, clBtnFace);
    // The label stands 8 pixels to the right of the caption: after "0,1.000" it starts at 10 + 56
    // + 8 = 74.
    if (laser != kEveryLaser && !eventModes) // which beam this strip is
        DrawLabel(canvas, 10 + 8 * LabelBytes(caption) + 8, 10, QString::asprintf("激光 %d", laser), clBlack,
                  clBtnFace);
    canvas.PenColor = pen;
}

// Does the work of DrawStrip's loop with a few summary queries per column instead of a visit to
// each record. Both paths have to choose the same bars, or the picture would change with the
// source of the records.
template <class TBarTop>
void TLaserGraph::CollectSummarisedBars(int Strip, int Laser, int FirstIndex, int Count, bool EnvelopeOn,
                                        const TBarTop& BarTop) {
    const TRecordSummaries& summaries = *Summaries;
    const TLaserNode* records = summaries.Records();
    const int W = PlotWidth, H = StripHeight;
    const int end = FirstIndex + Count;
    const int perColumn = 1 << TimeShift;
    const QRgb black = ToRgb(clBlack), red = ToRgb(clRed);
    for (int x = 0; x < W; ++x) {
        // Calculated in 64 bits because column times records per column can exceed int. From
        // record 1000 with a shift of 3, column 5 covers records 1040 to 1047; the last column may
        // be cut short by end.
        const int64_t start64 = FirstIndex + (static_cast<int64_t>(x) << TimeShift);
        if (start64 >= end) break;
        const int start = static_cast<int>(start64);
        const int columnEnd = static_cast<int>(std::min<int64_t>(start64 + perColumn, end));
        // The column shows its first reading (vehicle records only pass in the envelope), or the
        // nearest and the farthest of its readings.
        const int first = summaries.FirstDrawn(start, columnEnd, EnvelopeOn, Laser);
        if (first < 0) continue;
        const int32_t distance = records[first].Distance;
        Bars.Set(x, distance == 0 ? H - 6 : BarTop(distance), distance == 0 ? red : black);
        if (!EnvelopeOn) continue;
        // Starting at first loses nothing, as no earlier record of the column is drawn.
        const TRecordSummaries::TBlock column = summaries.Summary(first, columnEnd - first, Laser);
        // A column with nothing but missing echoes keeps the short red bar set above.
        if (!column.HasDrawnDistance) continue;
        Bars.Widen(x, BarTop(column.DrawnMax), red, black);
        Bars.Widen(x, BarTop(column.DrawnMin), red, black);
    }
    if (Strip != 0) return;
    // Vehicle records are marked above the strip.
    const int64_t shown = std::min<int64_t>(end, FirstIndex + (static_cast<int64_t>(W) << TimeShift));
    // Jumps from one vehicle record to the next within the columns on screen, until the fixed
    // array is full. Record 1043 of the example above goes to column 43 >> 3 = 5.
    for (int v = summaries.NextVehicle(FirstIndex, static_cast<int>(shown));
         v >= 0 && VehicleMarksUsed < kMaxVehicleMarks; v = summaries.NextVehicle(v + 1, static_cast<int>(shown)))
        VehicleMarks[static_cast<size_t>(VehicleMarksUsed++)] = {(v - FirstIndex) >> TimeShift, records[v].Distance};
}

// Event marks

namespace {

// Label rows that alternate so that consecutive labels do not overwrite each other; shared by
// every graph, never reset.
struct TLabelRows {
    int Set129_244 = 120;
    int Mode130_244 = 120, Mode130_231 = 60;
    int Mode131_244 = 120, Mode131_231 = 60;
    int Set132_244 = 120;
    int Scan = 240;
};
TLabelRows LabelRow;

// Switches the row and returns the new one. A row that starts at 120 therefore gives 140 for the
// first label and 120 for the second.
int Flip(int& Row, int First, int Second) {
    return Row = (Row == First ? Second : First);
}
int Flip244(int& Row) {
    return Flip(Row, 120, 140);
}
int Flip231(int& Row) {
    return Flip(Row, 60, 40);
}

struct TDeviceDate {
    int Year = 0, Month = 0, Day = 0;
};

// The calendar date of a device time: the platform's local time of the moment Seconds - 8 h.
TDeviceDate DateOfDeviceTime(int32_t Seconds) {
    // On a machine set to UTC+8 the 28800 seconds cancel the zone offset, so the date agrees with
    // Hours, Minutes and Secs, which read Seconds directly. In another zone the date can differ
    // from them near midnight.
    const time_t moment = static_cast<time_t>(Seconds) - 28800;
    tm local{};
    // A failed conversion yields the date 0-0-0, which is printed as it stands.
    if (!::localtime_r(&moment, &local)) return {};
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

int Hours(int32_t Seconds) {
    return (Seconds / 3600) % 24;
}
int Minutes(int32_t Seconds) {
    return (Seconds / 60) % 60;
}
int Secs(int32_t Seconds) {
    return Seconds % 60;
}

} // namespace

// Adds the time base and counts days from day 40000 after 1899-12-30. A sum of 90061 is one day
// later, at 01:01:01.
QString FormatDeviceTime(int32_t Seconds, int32_t TimeBase) {
    const int32_t s = Seconds + TimeBase;
    const QDate date = QDate(1899, 12, 30).addDays(s / 86400 + 40000);
    return QString::asprintf("%d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(), date.day(),
                             (s % 86400) / 3600, (s / 60) % 60, s % 60);
}

// Leaves the pen in the mark's colour; DrawStrip restores it after each mark.
void TLaserGraph::MarkLine(int X, int StartRow, TColor Color) {
    BitmapCanvas.PenColor = Color;
    DrawLine(BitmapCanvas, X, StartRow, X, StripHeight - 1, 1);
}

void TLaserGraph::MarkText(int X, int Row, const QString& Text) {
    DrawLabel(BitmapCanvas, X, Row, Text, clBlack, clBtnFace);
}

// Draws the mark of an event record, chosen by view mode, kind and strip. It also writes to the
// graph and to the record: kind 254 sets the time base for later labels, and kinds 245 and 231
// store the vehicle type in the record.
void TLaserGraph::DrawVehicleMark(int Strip, int X, TLaserNode& Record) {
    const int kind = Record.Kind;
    const int H = StripHeight;
    if (kind == 254) { // time base of the device's clock
        // Taken on every strip, though the line is drawn on the first only. Values of 0 or less
        // leave the earlier base in force.
        if (Record.Param2 > 0) TimeBase = Record.Param2;
        if (H > 50 && Strip == 0) {
            BitmapCanvas.PenColor = clRed;
            DrawLine(BitmapCanvas, X, H - 50, X, H - 1, 1);
        }
        return;
    }
    // Param3 packs two numbers: 98316000 is 1500 * 65536 + 12000, so hi is 1500 and lo is 12000.
    // The type is the second lowest byte of Param4, so 0x0300 means type 3.
    const int hi = Record.Param3 >> 16, lo = Record.Param3 & 0xFFFF;
    const int type = (Record.Param4 >> 8) & 0xFF;
    // Phrased as exclusions, so a third or fourth strip gets the marks of both groups, while a
    // single strip gets only those that test notSecond.
    const bool notFirst = Strip != 0, notSecond = Strip != 1;
    auto pair = [&] { return QString::asprintf("%d:%d", Record.Param2, Record.Param3); };

    if (ViewMode == gvMarks128) {
        if (kind == 255) {
            MarkLine(X, 20, clRed);
            MarkText(X, 60, QString::asprintf("编号:%d", Record.Distance));
            // Until a record of kind 254 has supplied a time base no clock time can be worked out,
            // so the label is left out.
            if (TimeBase > 0) MarkText(X, 80, FormatDeviceTime(Record.Param2, TimeBase));
        } else if (kind == 240) {
            MarkLine(X, 120, clGreen);
            MarkText(X, 160, QString::asprintf("%d,%d毫秒", Record.Distance, Record.Param2));
        }
        return;
    }
    // This mode compares strip numbers exactly, so strips beyond the second stay without marks.
    if (ViewMode == gvMarks132) {
        if (kind == 243 && Strip == 0) {
            MarkLine(X, 120, clGreen);
            MarkText(X, 140, pair());
        } else if (kind == 244 && Strip == 0) {
            MarkLine(X, 20, clGreen);
            MarkText(X, Flip244(LabelRow.Set132_244),
                     QString::asprintf("编号 %d 高度 %d 长度 %d 类型 %d ", Record.Distance, hi, lo,
                                       Record.VehicleType));
            if (TimeBase > 0) MarkText(X, 40, FormatDeviceTime(Record.Param4, TimeBase));
        } else if (kind == 240 && Strip == 1) {
            MarkLine(X, 20, clGreen);
            MarkText(X, 60, pair());
        } else if (kind == 242 && Strip == 1) {
            MarkLine(X, 120, clGreen);
        } else if (kind == 247 && Strip == 1) {
            MarkLine(X, 40, clRed);
            MarkText(X, 60, pair());
        } else if (kind == 246 && Strip == 1) {
            MarkLine(X, 200, clRed);
        }
        return;
    }
    if (ViewMode != gvMarks129 && ViewMode != gvMarks130 && ViewMode != gvMarks131) return;

    // Mark set 129, which mark set 130 (modes 130 and 131) extends.
    int& row244 = ViewMode == gvMarks129   ? LabelRow.Set129_244
                  : ViewMode == gvMarks130 ? LabelRow.Mode130_244
                                           : LabelRow.Mode131_244;
    // Kinds handled in this switch return at once; only the others go on to the marks that modes
    // 130 and 131 add.
    switch (kind) {
    case 240:
        if (notFirst) {
            MarkLine(X, 20, clGreen);
            MarkText(X, 60, pair());
        }
        return;
    case 242:
        if (notFirst) MarkLine(X, 120, clGreen);
        return;
    case 243:
        if (notSecond) {
            MarkLine(X, 120, clGreen);
            MarkText(X, 140, pair());
        }
        return;
    case 244:
        if (notSecond) {
            MarkLine(X, 20, clGreen);
            MarkText(X, Flip244(row244),
                     QString::asprintf("编号 %d 高度 %d 长度 %d 类型 %d ", Record.Distance, hi, lo,
                                       Record.VehicleType));
        }
        return;
    case 245:
        if (notSecond) {
            // Kept in the record itself, so the type stays available after this redraw to whatever
            // reads the record next.
            Record.VehicleType = static_cast<uint8_t>(type);
            MarkLine(X, 20, clGreen);
            MarkText(X, 120, QString::asprintf("高度 %d 长度 %d 类型 %d ", hi, lo, type));
        }
        return;
    case 241:
        // A record with Param3 above 1000 is not marked at all.
        if (notSecond && Record.Param3 <= 1000) {
            const TDeviceDate date = DateOfDeviceTime(Record.Param2);
            MarkLine(X, 20, clRed);
            MarkText(
                X, 60,
                QString::asprintf("台数 %d %d-%02d-%02d ", Record.Distance, date.Year, date.Month, date.Day));
            MarkText(X, 40,
                     QString::asprintf("%d:%02d:%02d ", Hours(Record.Param2), Minutes(Record.Param2),
                                       Secs(Record.Param2)));
            if (Record.Param2 > 0 && Record.Param4 > 0)
                MarkText(X, 20, QString::asprintf("基准值 %d %d ", Record.Param3, Record.Param4));
        }
        return;
    default:
        break;
    }
    if (ViewMode == gvMarks129) return;

    int& row231 = ViewMode == gvMarks130 ? LabelRow.Mode130_231 : LabelRow.Mode131_231;
    if (kind >= 160 && kind <= 169) {
        if (notSecond) MarkLine(X, 20, clYellow);
    } else if (kind == 224 || kind == 226) {
        if (notFirst) {
            MarkLine(X, 120, clGreen);
            MarkText(X, 160, QString::asprintf("%d 后轴 %d", Record.Distance, Record.Param2));
        }
    } else if (kind == 225) {
        if (notSecond) {
            MarkLine(X, 20, clRed);
            MarkText(X, 60, "分车");
        }
    } else if (kind == 227) {
        if (notSecond) MarkLine(X, 120, clRed);
    } else if (kind == 231) {
        if (notSecond) {
            // As with kind 245, the type is stored in the record. The lower half of Param3 is
            // split into two bytes for the label: 0x0302 prints as "3 , 2".
            Record.VehicleType = static_cast<uint8_t>(type);
            MarkLine(X, 20, clGreen);
            MarkText(X, Flip231(row231),
                     QString::asprintf("编号 %d 高度 %d 轴  %d , %d 类型 %d ", Record.Distance, hi,
                                       (Record.Param3 >> 8) & 0xFF, Record.Param3 & 0xFF, type));
        }
    } else if (kind >= 248 && kind <= 253) {
        // Kind 248 appears on every strip, the others on just one of the first two.
        const bool drawn = kind == 248 || ((kind == 249 || kind == 252 || kind == 253) && Strip == 0) ||
                           ((kind == 250 || kind == 251) && Strip == 1);
        if (!drawn) return;
        MarkLine(X, 20, kind == 248 ? clGreen : clRed);
        const int32_t t = Record.Param2;
        if (kind == 252) {
            const TDeviceDate date = DateOfDeviceTime(t);
            MarkText(X, 20, QString::asprintf(" %d年%d月%d日", date.Year, date.Month, date.Day));
            MarkText(X, 40,
                     QString::asprintf("%02X 第 %d 台车 %d:%d:%d", kind, Record.Distance, Hours(t),
                                       Minutes(t), Secs(t)));
        } else {
            // The kind is printed in hexadecimal, so 249 appears as F9.
            MarkText(
                X, 60,
                QString::asprintf("%02X %d:%d:%d.%d", kind, Hours(t), Minutes(t), Secs(t), Record.Param3));
        }
    }
}

// Marks the scan records of the time and scan view. Kind 5769 draws nothing but sets ScanSeconds,
// which prefixes the label of later 5760 records.
void TLaserGraph::DrawScanMark(int X, const TLaserNode& Record) {
    const int kind = Record.Kind;
    if (kind == 5760) {
        MarkLine(X, 40, clRed);
        // Guards the division: a distance of 80 gives 25.0HZ, while 0 gets the line without a
        // label.
        if (Record.Distance > 0) {
            const double f = 2000.0 / Record.Distance;
            MarkText(X, 60,
                     ScanSeconds > 0 ? QString::asprintf("%d秒 %0.1fHZ", ScanSeconds, f)
                                     : QString::asprintf("%0.1fHZ", f));
        }
    } else if (kind >= 5761 && kind <= 5767) {
        MarkLine(X, 220, clGreen);
        // The angle comes in eighths of a degree: kind 5762 with 360 prints "2:45度".
        MarkText(X, 240, QString::asprintf("%d:%d度", kind - 5760, Record.Distance >> 3));
    } else if (kind == 5768) {
        MarkLine(X, 120, clGreen);
        MarkText(X + 2, 140, QString::asprintf("%d圈", Record.Distance));
        // Drawn at a fixed place, so each such record overwrites the one before and the last count
        // in view remains.
        MarkText(10, 30, QString::asprintf("%d   ", Record.Distance));
    } else if (kind == 5769) {
        ScanSeconds = Record.Distance;
    } else if (kind == 5770) {
        MarkText(X + 2, 180, QString::asprintf("T1:%d", Record.Distance));
    } else if (kind >= 5771 && kind <= 5784) {
        MarkLine(X, 220, clGreen);
        // Numbers kinds 5771 to 5784 from 1 to 14 and alternates between two rows, starting at
        // 200, so that neighbouring labels stay readable.
        MarkText(X, Flip(LabelRow.Scan, 240, 200),
                 QString::asprintf("%d:%d度", kind - 5770, Record.Distance >> 3));
    }
}
