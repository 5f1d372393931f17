#include "graph/ColumnBars.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

void TColumnBars::Resize(int NewWidth, int NewHeight) {
    Width = std::max(NewWidth, 0);
    Height = NewHeight;
    BarTop.assign(static_cast<size_t>(Width), Height);
    BarInner.assign(static_cast<size_t>(Width), Height);
    BarColor.assign(static_cast<size_t>(Width), 0);
}

void TColumnBars::Clear() {
    std::fill(BarTop.begin(), BarTop.end(), Height);
    std::fill(BarInner.begin(), BarInner.end(), Height);
}

namespace {

// Four pixels, or four columns' numbers, at a time (the compiler's vector types, on any target).
using TFour = int32_t __attribute__((vector_size(16)));

TFour LoadFour(const void* From) {
    TFour four;
    std::memcpy(&four, From, sizeof four);
    return four;
}

// One row of the pixels inside the frame: each either the bar's (its colour, or the spread's
// grey above the nearest reading) or the background. Masks instead of branches, four pixels at
// a time.
void FillRow(QRgb* Row, const int* Top, const int* Inner, const QRgb* Color, int Count, int Y, QRgb Spread,
             QRgb Background) {
    const TFour y = {Y, Y, Y, Y};
    const int32_t spread = static_cast<int32_t>(Spread), background = static_cast<int32_t>(Background);
    const TFour spreads = {spread, spread, spread, spread};
    const TFour backgrounds = {background, background, background, background};
    int x = 0;
    for (; x + 4 <= Count; x += 4) {
        const TFour inBar = LoadFour(Top + x) <= y; // all ones where the row is in the bar
        const TFour nearest = LoadFour(Inner + x) <= y;
        const TFour bar = (LoadFour(Color + x) & nearest) | (spreads & ~nearest);
        const TFour pixels = (bar & inBar) | (backgrounds & ~inBar);
        std::memcpy(Row + x, &pixels, sizeof pixels);
    }
    for (; x < Count; ++x)
        Row[x] = Top[x] <= Y ? (Inner[x] <= Y ? Color[x] : Spread) : Background;
}

} // namespace

void TColumnBars::Fill(QImage& Bitmap, QRgb Background) const {
    const int W = std::min(Width, Bitmap.width()), H = std::min(Height, Bitmap.height());
    const qsizetype stride = Bitmap.bytesPerLine() / 4;
    QRgb* bits = reinterpret_cast<QRgb*>(Bitmap.bits());
    const int* top = BarTop.data();
    const int* inner = BarInner.data();
    const QRgb* color = BarColor.data();
    const QRgb spread = qRgb(120, 120, 120); // between the nearest and the farthest reading
    for (int y = 1; y < H - 1; ++y) { // bars end above the frame's bottom row
        QRgb* row = bits + y * stride;
        // The frame's side columns keep their colour where no bar reaches them.
        if (top[0] <= y) row[0] = y >= inner[0] ? color[0] : spread;
        FillRow(row + 1, top + 1, inner + 1, color + 1, W - 2, y, spread, Background);
        if (W > 1 && top[W - 1] <= y) row[W - 1] = y >= inner[W - 1] ? color[W - 1] : spread;
    }
}
