#pragma once
// Pictures of runs of node records: the time view (one bar per pixel column, distance upwards)
// drawn into an off-screen bitmap and copied onto a target image.

#include "decode/LaserNode.h"
#include "graph/Canvas.h"
#include "graph/ColumnBars.h"
#include "graph/DistanceTicks.h"
#include "graph/RecordSummaries.h"
#include "graph/StripLasers.h"
#include "graph/TimeAxis.h"

#include <QImage>
#include <QString>
#include <functional>
#include <array>
#include <vector>

// View modes.
enum : int {
    gvMarks128 = 128,
    gvMarks129 = 129,
    gvMarks130 = 130,
    gvMarks131 = 131,
    gvMarks132 = 132,
    gvTime = 160,
    gvPolar = 161,
    gvTimeScan = 162,
    gvHold = 163,
    gvInstall = 164,
};

// Drawing primitives shared by every view.
void DrawLine(TCanvas& Canvas, int X1, int Y1, int X2, int Y2, int PenWidth);
void DrawFrame(TCanvas& Canvas, int X, int Y, int Width, int Height);
void FillBox(TCanvas& Canvas, int X, int Y, int Width, int Height, TColor Color);
// Label box: 8 pixels per byte of the text in code page 936, 20 pixels high.
void DrawLabel(TCanvas& Canvas, int X, int Y, const QString& Text, TColor TextColor, TColor BoxColor);
// Big label box: 16 pixels per byte, 40 pixels high, in the given font size.
void DrawBigLabel(TCanvas& Canvas, int X, int Y, const QString& Text, TColor TextColor, TColor BoxColor,
                  int FontSize);
void FillDot(TCanvas& Canvas, int X, int Y, TColor Color, int Size);

// "yyyy-mm-dd hh:mm:ss" of a device second count plus the time base; day 0 is 2009-07-06.
QString FormatDeviceTime(int32_t Seconds, int32_t TimeBase);
// The records of the last complete rotation not drawn yet: the start index (0 when there is none)
// and End; LastRotation becomes its rotation number.
int FindLastRotation(const TLaserNode* Records, int Count, int& LastRotation, int& End);
// A rotation rate near a whole number is shown as that number.
float SnapRate(float Value);
// Rotations between two rotation numbers that count modulo 2048.
int RotationTurns(int Rotation, int Previous);

// Colours of the marks the time view draws over and above its strips.
inline constexpr TColor clVehicleMark = 0x0080FF; // orange
inline constexpr TColor clReference = 0xFF00FF;   // magenta
inline constexpr TColor clSelection = 0x808000;   // teal

class TLaserGraph {
public:
    static constexpr int kStripArrays = 4;
    // The rows at the top of a strip its caption takes (the caption's box and a gap below it).
    static constexpr int kCaptionRows = 34;

    // Target: the image the strips are copied onto; its owner gives it its size.
    TLaserGraph(QImage* Target, int MaxStrips, int ViewMode);

    void Layout(int ViewMode, int StripCount, int Width, int Height);
    int GetVisibleNodes() const;
    int SetTimeShift(int Shift);
    void ZoomDistanceIn(int Strip);
    void ZoomDistanceOut(int Strip);
    // Strip Strip shows Lower (at its bottom) to Upper centimetres: the lower bound and the scale
    // that brings Upper to the top row. Bars rise from the lower bound.
    void SetDistanceRange(int Strip, int Lower, int Upper);
    // The distance shown at the top row of strip Strip.
    int DistanceUpper(int Strip) const;
    // The strips follow the lasers: a strip per laser, or one with every reading; the strips are
    // laid out again on the same target when their number changes. True when anything changed.
    bool ShowLasers(const TStripLasers& Lasers);
    // The laser strip Strip shows, kEveryLaser for every reading: with several strips each shows
    // one laser (the laser of its number unless ShowLasers chose others).
    int LaserOfStrip(int Strip) const;
    // Strip number (from 1) under a point of the target, or 0.
    int StripAt(int X, int Y) const;
    int GetPlotLeft() const { return PlotLeft; }
    // Draws Count records from Records on; FirstIndex is the index of Records[0] in the caller's buffer.
    void Plot(const TLaserNode* Records, int FirstIndex, int Count);

    bool HasBitmap() const { return !Bitmap.isNull(); }
    const QImage& GetBitmap() const { return Bitmap; }

    int InstallBoxWidth = 200;
    int InstallBoxHeight = 200;
    int ScanHalfAngle = 45;
    int InstallHeight = 400;
    int PlotWidth = 1500;
    int StripHeight = 350;
    int StripCount = 1;
    int MaxStrips = 1;
    int ViewMode = gvTime;
    int TimeShift = 0;
    int StripBaseline[kStripArrays] = {700, 700, 700, 700};
    float DistanceScale[kStripArrays] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Per strip, the distance at the bottom edge: 0 draws bars from zero distance.
    int DistanceLower[kStripArrays] = {0, 0, 0, 0};
    int StripTop[kStripArrays] = {20, 413, 0, 0};
    // The laser of each strip while there are several.
    int StripLaser[kStripArrays] = {0, 1, 2, 3};
    int PlotLeft = 0;
    int CanvasWidth = 1000;
    int CanvasHeight = 1000;
    int TimeBase = 0;
    int ScanSeconds = 0;
    // Columns of several records show the nearest and the farthest reading (the nearest as a black
    // bar, the rest up to the farthest in grey) instead of the first reading only.
    bool Envelope = false;
    // Labelled distance ticks at the left edge of each strip, in every time-view mode.
    bool DistanceTicks = false;
    // Draws over the time view once its strips are on the target (the vehicles found, for one).
    std::function<void(QImage& Target, int FirstIndex, int Count)> AfterPlot;
    // The clock times of the caller's records (buffer index -> UTC ms): with them the time labels
    // are clock times, without them record numbers.
    TRecordClock Clock;
    // The summaries of the caller's buffer (indexes as FirstIndex counts them), kept up to date by
    // the caller before each plot: with them a plain time-view column of many records is drawn
    // from the summaries of its blocks instead of from every record. Null: every record is read.
    const TRecordSummaries* Summaries = nullptr;
    // The number of the record at buffer index 0 (records dropped from the front before it).
    int64_t NumberBase = 0;
    // The column of each record plotted (from Records[0] on), rising, for records the caller has
    // folded into columns itself (TSpanColumns); null: TimeShift says how records fill columns.
    // Columns of several records then show the envelope when Envelope is set.
    const int* RecordColumns = nullptr;
    // Buffer indexes of the reference record and of the selection's ends, -1 for none: drawn over
    // the strips when in view.
    int ReferenceIndex = -1;
    int SelectFirst = -1, SelectLast = -1;

    // The labels of the last plot's time axis and the distance ticks of its last strip.
    const TTimeAxis& GetTimeAxis() const { return Axis; }
    // Draws the labels of Labels under the strips in place of those of the last plot (for
    // records folded into columns, whose axis the caller places).
    void DrawTimeAxis(const TTimeAxis& Labels);
    const TDistanceTicks& GetDistanceTicks() const { return Ticks; }
    // Vehicle records in view in the last plot (kinds 128 to 255 in the time views from mode 160):
    // their columns and numbers, as marked above the strips.
    struct TVehicleMark {
        int Column = 0;
        int32_t Number = 0;
    };
    // One a column of the widest picture a command draws (10000 columns), so a day drawn whole is
    // marked to its end.
    static constexpr int kMaxVehicleMarks = 10000;
    int VehicleMarkCount() const { return VehicleMarksUsed; }
    const TVehicleMark& VehicleMark(int Index) const { return VehicleMarks[static_cast<size_t>(Index)]; }

private:
    void ResizeBitmap(int Width, int Height);
    void DrawStrip(int Strip, const TLaserNode* Records, int Count, int Baseline);
    // The bars and vehicle marks of a plain time-view strip from the summaries, a column at a time.
    template <class TBarTop>
    void CollectSummarisedBars(int Strip, int Laser, int FirstIndex, int Count, bool Envelope, const TBarTop& BarTop);
    void DrawTimeLabels(int FirstIndex, int Count);
    void DrawAxes();
    // The reference point and the selection over the bitmap of a strip.
    void DrawViewMarks(int FirstIndex, int Count);
    // The vehicle marks collected by DrawStrip, above strip Strip of the target.
    void DrawVehicleMarks(int Strip);
    int ColumnOfIndex(int Index, int FirstIndex) const;
    // Event and scan marks of the modes below 160 and mode 162. Vehicle marks of the kinds 231 and
    // 245 store the vehicle type into the record.
    void DrawVehicleMark(int Strip, int X, TLaserNode& Record);
    void DrawScanMark(int X, const TLaserNode& Record);
    void MarkLine(int X, int StartRow, TColor Color);
    void MarkText(int X, int Row, const QString& Text);
    // Whole-area views of scanner rotations.
    void DrawPolarView(const TLaserNode* Records, int Count);
    void DrawPolarGrid(TCanvas& Canvas, TColor Color, float Scale);
    void DrawRotationRate(int Rotation);
    void DrawInstallView(const TLaserNode* Records, int Count);
    void DrawInstallSketch();
    void InstallGeometry(int& Cx, int& Height, double& Scale) const;

    QImage Bitmap;
    TColumnBars Bars;
    TDistanceTicks Ticks;
    TTimeAxis Axis;
    std::array<TVehicleMark, kMaxVehicleMarks> VehicleMarks{};
    int VehicleMarksUsed = 0;
    TCanvas BitmapCanvas;
    TCanvas TargetCanvas;
    int PlotFirstIndex = 0; // FirstIndex of the plot being drawn
};
