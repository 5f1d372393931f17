// The time view's axis and the marks over and above its strips: the time labels under the strips,
// the reference point and the selection over them, the vehicle records above them.

#include "graph/LaserGraph.h"

#include <algorithm>

void TLaserGraph::DrawTimeLabels(int FirstIndex, int Count) {
    Axis.Place(PlotWidth, FirstIndex, Count, TimeShift, NumberBase, Clock);
    DrawTimeAxis(Axis);
}

void TLaserGraph::DrawTimeAxis(const TTimeAxis& Labels) {
    TCanvas& canvas = TargetCanvas;
    const int top = CanvasHeight - 50;
    // The row of labels and ticks is drawn anew: the ticks move with the records.
    FillBox(canvas, 12, top, std::max(CanvasWidth - 12, 0), 28, clBtnFace);
    const TColor pen = canvas.PenColor;
    canvas.PenColor = clBlack;
    for (int i = 0; i < Labels.Count(); ++i) {
        const int x = PlotLeft + Labels[i].Column;
        DrawLine(canvas, x, CanvasHeight - 26, x, CanvasHeight - 23, 1);
        DrawLabel(canvas, x + 2, top, Labels.Text(i), clBlack, clBtnFace);
    }
    canvas.PenColor = pen;
}

void TLaserGraph::DrawAxes() {
    TCanvas& canvas = TargetCanvas;
    DrawLine(canvas, 10, CanvasHeight - 20, CanvasWidth - 20, CanvasHeight - 20, 3);
    DrawLine(canvas, 10, 10, 10, CanvasHeight - 20, 3);
}

int TLaserGraph::ColumnOfIndex(int Index, int FirstIndex) const {
    const int64_t offset = static_cast<int64_t>(Index) - FirstIndex;
    if (offset < 0) return -1;
    const int64_t column = TimeShift >= 0 ? offset >> TimeShift : offset << -TimeShift;
    return static_cast<int>(std::min<int64_t>(column, 1 << 30));
}

void TLaserGraph::DrawViewMarks(int FirstIndex, int Count) {
    TCanvas& canvas = BitmapCanvas;
    const int W = PlotWidth, H = StripHeight;
    const int columnsPerRecord = TimeShift < 0 ? 1 << -TimeShift : 1;
    const TColor pen = canvas.PenColor;
    if (SelectFirst >= 0 && SelectLast >= 0) {
        const int first = std::min(SelectFirst, SelectLast), last = std::max(SelectFirst, SelectLast);
        // The selection's columns, clipped to the records in view.
        const int left = first < FirstIndex ? 0 : ColumnOfIndex(first, FirstIndex);
        const int right = last >= FirstIndex + Count ? W - 1 : ColumnOfIndex(last, FirstIndex) + columnsPerRecord - 1;
        if (last >= FirstIndex && first < FirstIndex + Count && left < W) {
            const int l = std::max(left, 0), r = std::min(right, W - 1);
            FillBox(canvas, l, 1, r - l + 1, 5, clSelection); // a band along the top
            canvas.PenColor = clSelection;
            if (first >= FirstIndex) DrawLine(canvas, l, 1, l, H - 1, 1);
            if (last < FirstIndex + Count && r == right) DrawLine(canvas, r, 1, r, H - 1, 1);
        }
    }
    if (ReferenceIndex >= FirstIndex && ReferenceIndex < FirstIndex + Count) {
        const int x = ColumnOfIndex(ReferenceIndex, FirstIndex);
        if (x < W) {
            canvas.PenColor = clReference;
            DrawLine(canvas, x, 1, x, H - 1, 1);
            FillBox(canvas, std::max(x - 3, 0), 1, 7, 7, clReference);
        }
    }
    canvas.PenColor = pen;
}

void TLaserGraph::DrawVehicleMarks(int Strip) {
    TCanvas& canvas = TargetCanvas;
    const int top = StripTop[Strip] - 20;
    if (top < 0) return;
    FillBox(canvas, PlotLeft - 4, top, PlotWidth + 24, 20, clBtnFace);
    int free = 0; // first column a further number may start at
    for (int i = 0; i < VehicleMarksUsed; ++i) {
        const TVehicleMark& mark = VehicleMarks[static_cast<size_t>(i)];
        const int x = PlotLeft + mark.Column;
        FillBox(canvas, x - 1, top + 12, 3, 8, clVehicleMark);
        const QString number = QString::number(mark.Number);
        const int width = 8 * static_cast<int>(number.size());
        if (x + 2 < free || x + 2 + width > CanvasWidth) continue; // the stem alone where numbers would overlap
        DrawLabel(canvas, x + 2, top, number, clBlack, clVehicleMark);
        free = x + 2 + width + 4;
    }
}
