#pragma once
// A drawing surface over a QImage with the state of a classic GDI canvas: pen colour and width,
// brush colour and style, font colour and size. Lines exclude their end point, rectangles their
// right and bottom edge, and nothing is antialiased, so every pixel lands where the geometry says.

#include <QImage>
#include <QString>
#include <cstdint>

// Colours as 0x00BBGGRR values.
using TColor = uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBtnFace = 0xFF00000F; // system colour: shown as a fixed light grey

QRgb ToRgb(TColor Color);

class TCanvas {
public:
    explicit TCanvas(QImage* Image = nullptr) : Image(Image) {}

    void SetImage(QImage* NewImage) { Image = NewImage; }
    QImage* GetImage() const { return Image; }

    TColor PenColor = clBlack;
    int PenWidth = 1;
    TColor BrushColor = clWhite;
    bool BrushSolid = true;
    TColor FontColor = clBlack;
    int FontSize = 8; // points

    void MoveTo(int X, int Y) {
        PenX = X;
        PenY = Y;
    }
    // Line from the pen position to X, Y, the end point excluded.
    void LineTo(int X, int Y);
    // Fills Left..Right-1 × Top..Bottom-1 with the brush.
    void FillRect(int Left, int Top, int Right, int Bottom);
    // Filled ellipse in the box, outlined with the pen.
    void Ellipse(int Left, int Top, int Right, int Bottom);
    // Text left- and top-aligned in the box, one line, clipped to the box, no background.
    void TextRect(int Left, int Top, int Right, int Bottom, const QString& Text);
    // Copies Source unscaled with its top-left corner at X, Y.
    void Draw(int X, int Y, const QImage& Source);

private:
    void FillPixels(int Left, int Top, int Right, int Bottom, QRgb Color);

    QImage* Image;
    int PenX = 0, PenY = 0;
};
