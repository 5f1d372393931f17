/*
 * Turns the pen, brush and font state into pixels of an image the canvas does not own; without a
 * usable image nothing is drawn. Level and upright lines, rectangles and tiny ellipses go through
 * one clipped fill that writes the image memory directly, while the other shapes, text and images
 * open a QPainter for the single call. Colours are converted as each call draws, so changing the
 * state affects only later calls.
 */
#include "graph/Canvas.h"

#include <QFont>
#include <QPainter>
#include <algorithm>

QRgb ToRgb(TColor Color) {
    // Tested before the channels are split, since masking this value would give a near-black red
    // (15, 0, 0).
    if (Color == clBtnFace) return qRgb(240, 240, 240);
    return qRgb(static_cast<int>(Color & 0xFF), static_cast<int>((Color >> 8) & 0xFF),
                static_cast<int>((Color >> 16) & 0xFF));
}

void TCanvas::FillPixels(int Left, int Top, int Right, int Bottom, QRgb Color) {
    if (!Image || Image->isNull()) return;
    Left = std::max(Left, 0);
    Top = std::max(Top, 0);
    Right = std::min(Right, Image->width());
    Bottom = std::min(Bottom, Image->height());
    if (Left >= Right || Top >= Bottom) return;
    // The stride counts pixels, not bytes, so the image must have 32 bits per pixel.
    const qsizetype stride = Image->bytesPerLine() / 4;
    QRgb* row = reinterpret_cast<QRgb*>(Image->bits()) + static_cast<qsizetype>(Top) * stride;
    for (int y = Top; y < Bottom; ++y, row += stride)
        std::fill(row + Left, row + Right, Color);
}

void TCanvas::LineTo(int X, int Y) {
    const int x0 = PenX, y0 = PenY;
    // The pen moves before any early return, so a following line starts here even when this one
    // draws nothing.
    PenX = X;
    PenY = Y;
    const QRgb color = ToRgb(PenColor);
    // Width 2 gives 0 before and 1 after, width 3 gives 1 and 1.
    const int before = (PenWidth - 1) / 2, after = PenWidth / 2; // a wide pen straddles the line
    if (x0 == X && y0 == Y) return;
    if (y0 == Y) {
        // Going left, both bounds shift by one to keep the start and leave out the end: 5 to 2
        // fills 3, 4 and 5.
        if (X > x0)
            FillPixels(x0, y0 - before, X, y0 + after + 1, color);
        else
            FillPixels(X + 1, y0 - before, x0 + 1, y0 + after + 1, color);
        return;
    }
    if (x0 == X) {
        if (Y > y0)
            FillPixels(x0 - before, y0, x0 + after + 1, Y, color);
        else
            FillPixels(x0 - before, Y + 1, x0 + after + 1, y0 + 1, color);
        return;
    }
    if (!Image || Image->isNull()) return;
    // Slanted lines: the painter's aliased line, then the end pixel put back.
    const QRgb endPixel = Image->valid(X, Y) ? Image->pixel(X, Y) : 0;
    {
        // The inner scope ends the painter before the pixels are set directly.
        QPainter painter(Image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(QColor::fromRgb(color), PenWidth, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(x0, y0, X, Y);
    }
    if (PenWidth == 1 && Image->valid(x0, y0)) Image->setPixel(x0, y0, color); // the first pixel is drawn
    if (PenWidth == 1 && Image->valid(X, Y)) Image->setPixel(X, Y, endPixel);
}

void TCanvas::FillRect(int Left, int Top, int Right, int Bottom) {
    if (BrushSolid) FillPixels(Left, Top, Right, Bottom, ToRgb(BrushColor));
}

void TCanvas::Ellipse(int Left, int Top, int Right, int Bottom) {
    if (!Image || Image->isNull()) return;
    if (Right - Left <= 3 && Bottom - Top <= 3) { // a dot: its box is its picture
        FillPixels(Left, Top, Right, Bottom, ToRgb(BrushSolid ? BrushColor : PenColor));
        return;
    }
    QPainter painter(Image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor::fromRgb(ToRgb(PenColor)), PenWidth));
    painter.setBrush(BrushSolid ? QBrush(QColor::fromRgb(ToRgb(BrushColor))) : QBrush(Qt::NoBrush));
    // The outline reaches one pixel past the rectangle's size, hence one less each way.
    painter.drawEllipse(QRect(Left, Top, std::max(Right - Left - 1, 0), std::max(Bottom - Top - 1, 0)));
}

void TCanvas::TextRect(int Left, int Top, int Right, int Bottom, const QString& Text) {
    if (!Image || Image->isNull() || Right <= Left || Bottom <= Top) return;
    QPainter painter(Image);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    QFont font("Sans Serif");
    // 8 points come to 10.67, rounded to 11 pixels.
    font.setPixelSize(qRound(FontSize * 96 / 72.0)); // points at the screen's 96 dpi
    font.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(font);
    painter.setPen(QColor::fromRgb(ToRgb(FontColor)));
    const QRect box(Left, Top, Right - Left, Bottom - Top);
    painter.setClipRect(box);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Text);
}

void TCanvas::Draw(int X, int Y, const QImage& Source) {
    if (!Image || Image->isNull() || Source.isNull()) return;
    QPainter painter(Image);
    // Source mode replaces the pixels, alpha included, instead of blending.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(X, Y, Source);
}
