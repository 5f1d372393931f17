#pragma once
// The distance scale on the left margin of a time-view strip: labelled ticks on 1-2-5 steps,
// about one per 50 pixels, that follow the strip's range. In the plain time views a bar rises
// from the strip's lower bound; in the event-mark modes it shows how far a target stands above
// the baseline, so a tick there names the reading whose bar reaches it (the baseline at the
// bottom, nearer readings higher up).

#include "graph/Canvas.h"

#include <QString>
#include <array>

// Text of a distance tick with its unit: "600cm", or metres from 10 m on ("12.5m").
QString DistanceTickText(int Centimetres, int Step);

struct TDistanceTick {
    int Row = 0;         // strip row of the tick, the row a bar of this reading reaches
    int Centimetres = 0; // the reading
};

class TDistanceTicks {
public:
    // Rows kept free at the top for the strip's caption and at the bottom for the frame: a tick's
    // label stands 10 rows above and below its row.
    static constexpr int kTopRows = 42;
    static constexpr int kBottomRows = 12;
    static constexpr int kMaxTicks = 200;
    static constexpr int kPixelsPerTick = 50;

    // A strip of Height rows at Scale pixels per centimetre; Lower is the reading at the bottom
    // row; a Baseline above 0 draws heights below it (Lower then does not apply).
    void Place(int Height, float Scale, int Lower, int Baseline);
    int Count() const { return Used; }
    const TDistanceTick& operator[](int Index) const { return Ticks[static_cast<size_t>(Index)]; }
    int Step() const { return StepCm; }
    QString Text(int Index) const { return DistanceTickText((*this)[Index].Centimetres, StepCm); }
    // Tick marks from the left edge (black edged in white) and their labels beside them, black on
    // the button face.
    void Draw(TCanvas& Canvas, int Width) const;

private:
    std::array<TDistanceTick, kMaxTicks> Ticks{};
    int Used = 0;
    int StepCm = 1;
};
