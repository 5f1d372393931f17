#pragma once
// The vehicles found, shaded lightly over the time view of the graph, each with its height, so
// the operator sees where the detector put them against the trace. With a strip per laser, each
// strip shades what its own laser saw (two beams see a vehicle some milliseconds apart).

#include "graph/StripLasers.h"

#include <QImage>
#include <vector>

class TLaserGraph;

// A vehicle among the records shown, as one laser saw it (kEveryLaser: the readings of every
// laser): its first and last record (buffer indexes) and its height.
struct TVehicleSpan {
    int First = 0, Last = 0;
    int HeightCm = 0;
    int Laser = kEveryLaser;
};

// Shades every span that reaches into the Count records from FirstIndex on, as the graph lays
// them out (its strips, their lasers, left edge and time zoom), on Target, where the graph drew
// them: a span of one laser on the strip of that laser and on a strip of every reading. The
// height is written below the strip's caption.
void ShadeVehicles(QImage& Target, const TLaserGraph& Graph, int FirstIndex, int Count,
                   const std::vector<TVehicleSpan>& Spans);

// The colour of the shading: a light wash that leaves the bars readable.
inline constexpr QRgb kVehicleShade = qRgba(255, 200, 0, 70);
