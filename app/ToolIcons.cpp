/*
 * Paints the program's icons from code instead of loading image files. ToolIcon asks Picture for
 * one pixmap per size, Picture scales a painter so that every drawing can use the same grid of 32
 * by 32 units, and Draw picks the shapes by index. The helper functions set the pens and brushes
 * they need and leave them changed, so each shape must choose its own before it draws. AppIcon
 * works on the same grid but does its own painting.
 */
#include "app/ToolIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Colours shared by the tool pictures. AppIcon does not use them, so a change here leaves it as it
// is.
const QColor kInk(40, 48, 60);
const QColor kGreen(30, 150, 60);
const QColor kRed(200, 40, 40);
const QColor kBlue(40, 90, 190);
const QColor kYellow(235, 180, 40);

// The glass is centred on (12.5, 12.5), where the two bars cross. The horizontal bar is always
// drawn, giving a minus; Plus adds the vertical one.
void Magnifier(QPainter& p, bool Plus) {
    p.setPen(QPen(kInk, 2.5));
    p.setBrush(QColor(220, 235, 250));
    p.drawEllipse(QRectF(4, 4, 17, 17));
    p.setPen(QPen(kInk, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(19, 19), QPointF(28, 28));
    p.setPen(QPen(kBlue, 2.5));
    p.drawLine(QPointF(8, 12.5), QPointF(17, 12.5));
    if (Plus) p.drawLine(QPointF(12.5, 8), QPointF(12.5, 17));
}

// A double-headed arrow along the right edge (Vertical) or the bottom edge. It is called after
// Magnifier, so it paints over the end of the handle where they overlap. The shaft stops inside
// the heads: vertically it runs from 6 to 26, while the heads cover 2 to 8 and 24 to 30.
void Arrows(QPainter& p, bool Vertical) {
    p.setPen(QPen(kInk, 2));
    p.setBrush(kInk);
    QPolygonF a, b;
    if (Vertical) {
        p.drawLine(QPointF(25, 6), QPointF(25, 26));
        a << QPointF(25, 2) << QPointF(21, 8) << QPointF(29, 8);
        b << QPointF(25, 30) << QPointF(21, 24) << QPointF(29, 24);
    } else {
        p.drawLine(QPointF(6, 29), QPointF(26, 29));
        a << QPointF(2, 29) << QPointF(8, 26) << QPointF(8, 32);
        b << QPointF(30, 29) << QPointF(24, 26) << QPointF(24, 32);
    }
    p.drawPolygon(a);
    p.drawPolygon(b);
}

// A plug body, wider at the top, with two rows of pins. Only the lamp's colour differs between the
// callers.
void Connector(QPainter& p, const QColor& Lamp) {
    p.setPen(QPen(kInk, 2));
    p.setBrush(QColor(200, 205, 215));
    QPainterPath body;
    body.moveTo(4, 9);
    body.lineTo(28, 9);
    body.lineTo(25, 23);
    body.lineTo(7, 23);
    body.closeSubpath();
    p.drawPath(body);
    p.setBrush(kInk);
    // Five pins, from x = 8.5 to 8.5 + 3.75 * 4 = 23.5.
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(8.5 + 3.75 * i, 13.5), 1.1, 1.1);
    // Four pins in the narrower part, from x = 10.5 to 21.75, so they sit roughly between those
    // above.
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(10.5 + 3.75 * i, 18.5), 1.1, 1.1);
    // The lamp has no outline and comes last, so it lies over the body's lower right corner. Its
    // edge reaches 30.5 across and 31.5 down, just inside the grid.
    p.setPen(Qt::NoPen);
    p.setBrush(Lamp);
    p.drawEllipse(QPointF(26, 27), 4.5, 4.5);
}

void Gear(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 100, 115));
    for (int i = 0; i < 8; ++i) {
        // Each tooth is drawn upwards from the gear's centre and turned by a multiple of 45
        // degrees. Without save and restore the shifts and turns would add up from tooth to tooth.
        p.save();
        p.translate(14, 16);
        p.rotate(45 * i);
        p.drawRect(QRectF(-2.5, -12, 5, 6));
        p.restore();
    }
    // The disc of radius 8.5 covers the inner ends of the teeth, which span 6 to 12 from the
    // centre, so 3.5 units of each stand out.
    p.drawEllipse(QPointF(14, 16), 8.5, 8.5);
    // The hole is painted white, not cut out, so it stays white on any background.
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(14, 16), 3.5, 3.5);
}

// The indexes are those listed in the header, and callers pass them as plain numbers: a changed
// case label changes which picture a caller gets.
void Draw(QPainter& p, int Index) {
    switch (Index) {
    case 0:
        Connector(p, kRed);
        break;
    case 5:
        Connector(p, kGreen);
        break;
    case 3: // folder
        p.setPen(QPen(QColor(150, 110, 20), 1.5));
        p.setBrush(kYellow);
        p.drawRect(QRectF(3, 8, 12, 4));
        // Overlaps the tab by one unit and is drawn after it, so the two read as one shape.
        p.drawRect(QRectF(3, 11, 26, 17));
        break;
    case 7:
        Gear(p);
        break;
    case 33: // leave the set-up page: a chart
        p.setPen(QPen(kInk, 2));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3, 4, 26, 24));
        p.setPen(QPen(kBlue, 2.5));
        p.drawPolyline(QPolygonF() << QPointF(6, 22) << QPointF(12, 14) << QPointF(17, 18) << QPointF(22, 9)
                                   << QPointF(27, 12));
        break;
    case 8: // record
        p.setPen(QPen(QColor(120, 20, 20), 1.5));
        p.setBrush(kRed);
        p.drawEllipse(QPointF(16, 16), 11, 11);
        break;
    case 31: // stop recording
        p.setPen(QPen(kInk, 1.5));
        p.setBrush(QColor(60, 60, 70));
        p.drawRoundedRect(QRectF(6, 6, 20, 20), 3, 3);
        break;
    case 18: // start the display
        p.setPen(QPen(QColor(20, 100, 40), 1.5));
        p.setBrush(kGreen);
        p.drawPolygon(QPolygonF() << QPointF(8, 5) << QPointF(27, 16) << QPointF(8, 27));
        break;
    case 24: // display running: pause
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(7, 5, 7, 22), 2, 2);
        p.drawRoundedRect(QRectF(18, 5, 7, 22), 2, 2);
        break;
    case 27: // clear the received data
        p.setPen(QPen(kInk, 2));
        p.setBrush(QColor(210, 215, 225));
        p.drawRect(QRectF(8, 9, 16, 19));
        p.drawLine(QPointF(5, 8), QPointF(27, 8));
        p.drawLine(QPointF(13, 5), QPointF(19, 5));
        p.drawLine(QPointF(13, 13), QPointF(13, 24));
        p.drawLine(QPointF(19, 13), QPointF(19, 24));
        break;
    case 28:
        Magnifier(p, true);
        Arrows(p, false);
        break;
    case 29:
        Magnifier(p, false);
        Arrows(p, false);
        break;
    case 26:
        Magnifier(p, true);
        Arrows(p, true);
        break;
    case 25:
        Magnifier(p, false);
        Arrows(p, true);
        break;
    case 34: // fit the distance range to the readings
        p.setPen(QPen(kInk, 2));
        p.drawLine(QPointF(4, 5), QPointF(28, 5));
        p.drawLine(QPointF(4, 27), QPointF(28, 27));
        p.setPen(QPen(kBlue, 2));
        p.drawPolyline(QPolygonF() << QPointF(4, 20) << QPointF(10, 12) << QPointF(16, 17) << QPointF(22, 9)
                                   << QPointF(28, 14));
        p.setPen(QPen(kGreen, 2));
        p.drawLine(QPointF(16, 7), QPointF(16, 25));
        break;
    // An unknown index gives an empty frame instead of a blank icon. No brush is set: Picture's
    // painter is new for each drawing and starts without a fill.
    default:
        p.setPen(QPen(kInk, 2));
        p.drawRect(QRectF(4, 4, 24, 24));
    }
}

QPixmap Picture(int Index, int Size) {
    QPixmap pixmap(Size, Size);
    // A new pixmap's contents are undefined until it is filled; the transparent fill lets the tool
    // bar show through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the 32-unit grid to the pixmap, line widths included: at 48 pixels the factor is 1.5,
    // so a pen of 2 becomes 3 pixels wide.
    painter.scale(Size / 32.0, Size / 32.0);
    Draw(painter, Index);
    return pixmap;
}

} // namespace

QIcon ToolIcon(int Index) {
    QIcon icon;
    // Every size is drawn afresh, so the icon has a sharp picture near the size asked for.
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(Picture(Index, size));
    return icon;
}

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 32, 64, 128}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 32.0, size / 32.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 40, 60));
        p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
        p.setBrush(QColor(240, 60, 50));
        p.drawEllipse(QPointF(8, 9), 3.5, 3.5);
        p.setPen(QPen(QColor(240, 60, 50), 1.5));
        // The line from the dot ends at y = 27, the same base the bars stand on.
        p.drawLine(QPointF(8, 9), QPointF(8, 27));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(120, 200, 255));
        // The remainder gives uneven but fixed heights: 6, 13, 7, 14 and 8 for i from 0 to 4. The
        // top is 27 minus the height, so all bars share one base line; the last ends at x = 29,
        // inside the rounded background.
        for (int i = 0; i < 5; ++i)
            p.drawRect(QRectF(12 + 3.6 * i, 27 - (6 + (i * 7) % 13), 2.6, 6 + (i * 7) % 13));
        icon.addPixmap(pixmap);
    }
    return icon;
}
