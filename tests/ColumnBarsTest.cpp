// The time view's bars and the background around them, filled in one pass over a real image:
// every pixel inside the frame against the rule, at widths that end on a whole group of pixels
// and that do not.

#include "graph/ColumnBars.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

TEST(ColumnBarsTest, EveryPixelInsideTheFrameIsTheBarsOrTheBackground) {
    const QRgb frame = qRgb(0, 0, 0), background = qRgb(240, 240, 240), spread = qRgb(120, 120, 120);
    const QRgb echo = qRgb(1, 2, 3), noEcho = qRgb(255, 0, 0), stale = qRgb(9, 99, 199);
    constexpr int kHeight = 10;
    for (const int width : {3, 5, 6, 7, 12, 13}) {
        TColumnBars bars;
        bars.Resize(width, kHeight);
        struct TColumn {
            int Top = kHeight, Nearest = kHeight; // no bar
            QRgb Color = 0;
        };
        std::vector<TColumn> columns(static_cast<size_t>(width));
        for (int x = 0; x < width; ++x) {
            TColumn& c = columns[static_cast<size_t>(x)];
            switch (x % 5) {
            case 0: break; // an empty column
            case 1: c = {3, 3, echo}; bars.Set(x, 3, echo); break; // one reading
            case 2: // an envelope: the farthest reaches row 2, the nearest row 6
                c = {2, 6, echo};
                bars.Set(x, 6, echo);
                bars.Widen(x, 2, noEcho, echo);
                break;
            case 3: c = {kHeight - 6, kHeight - 6, noEcho}; bars.Set(x, kHeight - 6, noEcho); break; // no echo
            case 4: c = {1, 1, echo}; bars.Set(x, 1, echo); break; // from the top row inside the frame
            }
        }
        QImage bitmap(width, kHeight, QImage::Format_RGB32);
        bitmap.fill(stale); // what the previous refresh left
        for (int x = 0; x < width; ++x) {
            bitmap.setPixel(x, 0, frame);
            bitmap.setPixel(x, kHeight - 1, frame);
        }
        for (int y = 0; y < kHeight; ++y) {
            bitmap.setPixel(0, y, frame);
            bitmap.setPixel(width - 1, y, frame);
        }
        bars.Fill(bitmap, background);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < width; ++x) {
                const TColumn& c = columns[static_cast<size_t>(x)];
                const bool edge = y == 0 || y == kHeight - 1 || x == 0 || x == width - 1;
                const bool inBar = y >= c.Top && y < kHeight - 1;
                const QRgb barPixel = y >= c.Nearest ? c.Color : spread;
                const QRgb wanted = y == 0 || y == kHeight - 1 ? frame : inBar ? barPixel : edge ? frame : background;
                EXPECT_EQ(bitmap.pixel(x, y), wanted) << "width " << width << ", pixel " << x << "," << y;
            }
    }
}

} // namespace
