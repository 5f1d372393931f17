/*
 * Paints the given vehicles onto an image the graph has already drawn. ShadeVehicles clips each
 * span to the records in view, turns its ends into pixel columns with the graph's own time zoom,
 * and fills one band on each strip that shows the span's laser.
 */
#include "graph/VehicleShading.h"

#include "graph/LaserGraph.h"

#include <QPainter>
#include <algorithm>

namespace {

// Record is an offset into the view, not a buffer index. With TimeShift 2, records 4 to 7 share
// column 1; with TimeShift -2, record 3 begins at column 12.
int ColumnOf(int Record, int TimeShift) {
    return TimeShift >= 0 ? Record >> TimeShift : Record << -TimeShift;
}

bool ShownOn(const TLaserGraph& Graph, int Strip, const TVehicleSpan& Span) {
    const int laser = Graph.LaserOfStrip(Strip);
    return Span.Laser == kEveryLaser || laser == kEveryLaser || laser == Span.Laser;
}

} // namespace

void ShadeVehicles(QImage& Target, const TLaserGraph& Graph, int FirstIndex, int Count,
                   const std::vector<TVehicleSpan>& Spans) {
    if (Spans.empty() || Target.isNull()) return;
    QPainter painter(&Target);
    painter.setPen(Qt::NoPen);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const int lastShown = FirstIndex + Count - 1;
    for (const TVehicleSpan& span : Spans) {
        if (span.Last < FirstIndex || span.First > lastShown) continue;
        const int left = ColumnOf(std::max(span.First, FirstIndex) - FirstIndex, Graph.TimeShift);
        // Up to the last column of its last record: a record is several columns wide when zoomed in.
        const int right = std::max(left, ColumnOf(std::min(span.Last, lastShown) + 1 - FirstIndex, Graph.TimeShift) - 1);
        // Both ends are held to the last plot column, and the width never falls below one pixel.
        const int x = Graph.PlotLeft + std::min(left, Graph.PlotWidth - 1);
        const int width = std::max(1, std::min(right, Graph.PlotWidth - 1) - left + 1);
        for (int strip = 0; strip < Graph.StripCount; ++strip) {
            if (!ShownOn(Graph, strip, span)) continue;
            const QRect band(x, Graph.StripTop[strip], width, Graph.StripHeight);
            painter.fillRect(band, QColor::fromRgba(kVehicleShade));
            painter.setPen(QColor(120, 80, 0));
            // The text box reaches 60 pixels past the band, so a narrow vehicle still has room for
            // its height.
            painter.drawText(band.adjusted(2, TLaserGraph::kCaptionRows, 60, 0), Qt::AlignLeft | Qt::AlignTop,
                             QStringLiteral("%1 cm").arg(span.HeightCm));
            painter.setPen(Qt::NoPen);
        }
    }
}
