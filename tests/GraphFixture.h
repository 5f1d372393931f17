#pragma once
// What the graph's picture tests share: the colours, records, and a graph on a target of its own.

#include "TestSupport.h"

#include "graph/LaserGraph.h"

#include <QImage>
#include <initializer_list>
#include <string>
#include <vector>

inline const QRgb kFace = ToRgb(clBtnFace);
inline const QRgb kBlack = ToRgb(clBlack);
inline const QRgb kRed = ToRgb(clRed);
inline const QRgb kBlue = ToRgb(clBlue);

inline TLaserNode Reading(int Distance, int LaserNo = 0) {
    TLaserNode n{};
    n.Kind = 7;
    n.LaserNo = static_cast<uint8_t>(LaserNo);
    n.Distance = Distance;
    return n;
}

inline TLaserNode Invisible() { // a scan record: no bar in the time view
    TLaserNode n{};
    n.Kind = 6000;
    return n;
}

// A graph on a target of Width × Height with one strip laid out.
struct TGraphFixture {
    TGraphFixture(int Width, int Height, int Strips = 1, int Mode = gvTime, int MaxStrips = 2)
        : Target(Width, Height, QImage::Format_RGB32), Graph(&Target, MaxStrips, Mode) {
        Target.fill(Qt::magenta);
        Graph.Layout(Mode, Strips, Width, Height);
    }
    // Pixel of the strip: column X, row Y of strip S.
    QRgb StripPixel(int X, int Y, int S = 0) const {
        return Target.pixel(Graph.GetPlotLeft() + X, Graph.StripTop[S] + Y);
    }
    // The rows of column X, top to bottom, as one letter each: k black, r red, b blue, . face.
    std::string Column(int X, int From, int To, int S = 0) const {
        std::string out;
        for (int y = From; y <= To; ++y) {
            const QRgb p = StripPixel(X, y, S);
            out += p == kBlack ? 'k' : p == kRed ? 'r' : p == kBlue ? 'b' : p == kFace ? '.' : '?';
        }
        return out;
    }
    int BlackPixelsIn(int Left, int Top, int Width, int Height) const {
        int n = 0;
        for (int y = Top; y < Top + Height; ++y)
            for (int x = Left; x < Left + Width; ++x)
                n += Target.pixel(x, y) == kBlack;
        return n;
    }

    QImage Target;
    TLaserGraph Graph;
};

// Records for columns From.. at time shift 0; earlier columns stay empty.
inline std::vector<TLaserNode> AtColumn(int From, std::initializer_list<TLaserNode> Records) {
    std::vector<TLaserNode> out(static_cast<size_t>(From), Invisible());
    out.insert(out.end(), Records);
    return out;
}
