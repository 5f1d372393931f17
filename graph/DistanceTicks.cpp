#include "graph/DistanceTicks.h"

#include "graph/DistanceFit.h"
#include "graph/LaserGraph.h"

#include <cstdint>

QString DistanceTickText(int Centimetres, int Step) {
    if (Centimetres < 1000) return QString::number(Centimetres) + "cm";
    // metres past 10 m, with as many decimals as the step needs
    const int decimals = Step % 100 == 0 ? 0 : (Step % 10 == 0 ? 1 : 2);
    return QString::number(Centimetres / 100.0, 'f', decimals) + "m";
}

void TDistanceTicks::Place(int Height, float Scale, int Lower, int Baseline) {
    Used = 0;
    if (!(Scale > 0)) return;
    StepCm = NiceDistanceStep(kPixelsPerTick / static_cast<double>(Scale), 1);
    // The row of a bar whose height value is M, computed as the bars are, so a bar of a tick's
    // reading ends on the tick's row.
    auto row = [&](int64_t M) { return Height - static_cast<int>(static_cast<float>(M) * Scale); };
    const bool heights = Baseline > 0;
    // Plain: readings up from the first step above Lower. Baseline: readings down from the first
    // step below the baseline, to 0.
    int64_t reading = heights ? (static_cast<int64_t>(Baseline) - 1) / StepCm * StepCm
                              : (static_cast<int64_t>(Lower) / StepCm + 1) * StepCm;
    for (int i = 0; i < kMaxTicks && Used < kMaxTicks && reading >= 0; ++i) {
        const int y = row(heights ? Baseline - reading : reading - Lower);
        if (y < kTopRows) break;
        if (y <= Height - kBottomRows)
            Ticks[static_cast<size_t>(Used++)] = {y, static_cast<int>(reading)};
        reading += heights ? -StepCm : StepCm;
    }
}

void TDistanceTicks::Draw(TCanvas& Canvas, int Width) const {
    const TColor pen = Canvas.PenColor;
    const int right = std::min(8, Width);
    for (int i = 0; i < Used; ++i) {
        const int y = Ticks[static_cast<size_t>(i)].Row;
        // Black between two white rows: the mark shows on black bars and on the bare face alike.
        Canvas.PenColor = clWhite;
        DrawLine(Canvas, 0, y - 1, right, y - 1, 1);
        DrawLine(Canvas, 0, y + 1, right, y + 1, 1);
        Canvas.PenColor = clBlack;
        DrawLine(Canvas, 0, y, right, y, 1);
        DrawLabel(Canvas, right + 2, y - 10, Text(i), clBlack, clBtnFace);
    }
    Canvas.PenColor = pen;
}
