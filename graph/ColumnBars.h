#pragma once
// The bars of a plain time-view strip, one per pixel column, collected while the records are
// walked and then filled in row by row, which touches the bitmap's memory in order. A column can
// also hold an envelope: the nearest reading as a black bar and the rest up to the farthest in grey.

#include <QImage>
#include <algorithm>
#include <vector>

class TColumnBars {
public:
    // Columns of a strip Width pixels wide and Height rows high, all empty; allocates.
    void Resize(int Width, int Height);
    // Every column empty again; allocates nothing.
    void Clear();
    // The first record of column X: a bar from row Top down, in Color.
    void Set(int X, int Top, QRgb Color) {
        BarTop[static_cast<size_t>(X)] = BarInner[static_cast<size_t>(X)] = Top;
        BarColor[static_cast<size_t>(X)] = Color;
    }
    // A further echo in column X reaching row Top: the column spans the nearest and the farthest.
    // A column that held only a reading without echo (NoEcho) becomes this echo, in Echo.
    void Widen(int X, int Top, QRgb NoEcho, QRgb Echo) {
        const size_t x = static_cast<size_t>(X);
        if (BarColor[x] == NoEcho) { // no echo so far in this column
            BarTop[x] = BarInner[x] = Top;
            BarColor[x] = Echo;
        } else {
            BarTop[x] = std::min(BarTop[x], Top);
            BarInner[x] = std::max(BarInner[x], Top);
        }
    }
    // Draws the columns onto Bitmap (at least Width × Height) and Background around them, in one
    // pass: rows 1 to Height - 2 of columns 1 to Width - 2 are all written; the top and bottom
    // rows and the side columns (a frame's) keep what they hold where no bar reaches them.
    void Fill(QImage& Bitmap, QRgb Background) const;

private:
    int Width = 0, Height = 0;
    std::vector<int> BarTop;    // per column: the bar's top row, the strip height for none
    std::vector<int> BarInner;  // per column: the top row of the nearest reading (envelope)
    std::vector<QRgb> BarColor; // per column: the bar's colour
};
