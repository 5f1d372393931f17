#include "graph/ColumnBars.h"

#include <algorithm>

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

void TColumnBars::Fill(QImage& Bitmap) const {
    const int W = std::min(Width, Bitmap.width()), H = std::min(Height, Bitmap.height());
    const qsizetype stride = Bitmap.bytesPerLine() / 4;
    QRgb* bits = reinterpret_cast<QRgb*>(Bitmap.bits());
    const int* top = BarTop.data();
    const int* inner = BarInner.data();
    const QRgb* color = BarColor.data();
    const QRgb spread = qRgb(120, 120, 120); // between the nearest and the farthest reading
    for (int y = 1; y < H - 1; ++y) { // bars end above the frame's bottom row
        QRgb* row = bits + y * stride;
        for (int x = 0; x < W; ++x)
            if (top[x] <= y) row[x] = y >= inner[x] ? color[x] : spread;
    }
}
