/*
 * Draws a whole recording as one narrow strip and turns mouse positions on it into times. Painting
 * asks the browser's overview for one column per pixel, then lays down gaps, reading bars, vehicle
 * ticks and the frame of the current view, in that order, so that later layers stay visible. Mouse
 * events go through Seek and TimeAtX to OnSeek; the strip does not move the view itself.
 */
#include "app/OverviewStrip.h"

#include "app/TimelineBrowser.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace {
const QColor kBackground(250, 250, 246);
const QColor kEnvelope(58, 110, 165);
const QColor kNoEcho(200, 200, 200);
const QColor kBreak(235, 190, 190);
const QColor kVehicle(255, 128, 0);
const QColor kView(255, 0, 255);
} // namespace

TOverviewStrip::TOverviewStrip(const TTimelineBrowser& Browser, QWidget* Parent) : QWidget(Parent), Browser(Browser) {
    setFixedHeight(kHeight);
    setMouseTracking(false);
    setCursor(Qt::PointingHandCursor);
    setToolTip("概览：单击或拖动转到该时间 (click or drag to go there)");
}

int64_t TOverviewStrip::TimeAtX(int X) const {
    const TRecordingOverview& ov = Browser.Overview();
    if (!ov.HasTimes() || width() <= 0) return kNoTime;
    // The last millisecond belongs to the recording, hence the + 1, which also keeps the span
    // above zero.
    const int64_t span = ov.EndMs() + 1 - ov.StartMs();
    // Gives the middle of the pixel's time range. With times 0 to 999 and a width of 100, x 25
    // gives 250 + 5 = 255, which XOfTime turns back into 25. Clamping lets a drag beyond the edge
    // stay at the first or last column.
    return ov.StartMs() + span * std::clamp(X, 0, width() - 1) / width() + span / width() / 2;
}

int TOverviewStrip::XOfTime(int64_t Ms) const {
    const TRecordingOverview& ov = Browser.Overview();
    if (!ov.HasTimes() || Ms == kNoTime) return -1;
    const int64_t span = ov.EndMs() + 1 - ov.StartMs();
    return static_cast<int>((Ms - ov.StartMs()) * width() / span);
}

void TOverviewStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    const TRecordingOverview& ov = Browser.Overview();
    if (!ov.HasTimes()) {
        p.setPen(Qt::darkGray);
        p.drawText(rect(), Qt::AlignCenter, "记录无时间 (the recording has no times)");
        return;
    }
    const int w = width(), h = height();
    const int top = 6, bottom = h - 2; // the vehicle ticks above the bars
    ov.Columns(ov.StartMs(), ov.EndMs() + 1, w, Columns);
    int lowest = INT32_MAX, highest = INT32_MIN;
    for (const TOverviewColumn& c : Columns)
        if (c.Echo()) {
            lowest = std::min(lowest, c.Min);
            highest = std::max(highest, c.Max);
        }
    for (const TOverviewGap& gap : ov.Gaps()) {
        const int x0 = std::max(XOfTime(gap.FromMs), 0), x1 = std::min(XOfTime(gap.ToMs), w - 1);
        // A gap shorter than a pixel is still drawn one pixel wide.
        p.fillRect(x0, 0, std::max(x1 - x0, 1), h, kBreak);
    }
    // With top 6, bottom 42 and readings from 1000 to 4600 the scale is 0.01, so 2800 lies at y
    // 24. Equal readings, or no echo at all, give scale 0 and avoid a division by zero.
    const double scale = highest > lowest ? static_cast<double>(bottom - top) / (highest - lowest) : 0.0;
    for (int x = 0; x < w; ++x) {
        const TOverviewColumn& c = Columns[static_cast<size_t>(x)];
        if (c.Readings == 0) continue;
        // Readings without an echo get a short grey stub, which tells them from columns with no
        // readings, where the background or the gap shading shows.
        if (!c.Echo()) {
            p.setPen(kNoEcho);
            p.drawLine(x, bottom - 2, x, bottom);
        } else {
            const int y0 = bottom - static_cast<int>((c.Max - lowest) * scale);
            const int y1 = bottom - static_cast<int>((c.Min - lowest) * scale);
            p.setPen(kEnvelope);
            p.drawLine(x, y0, x, std::max(y1, y0));
        }
        if (c.Vehicles > 0) {
            p.setPen(kVehicle);
            p.drawLine(x, 0, x, top - 2);
        }
    }
    const int64_t first = Browser.ViewFirstMs(), last = Browser.ViewLastMs();
    if (first != kNoTime && last != kNoTime) {
        // The frame is kept at least 2 pixels wide, so a short view in a long recording can still
        // be found.
        const int x0 = XOfTime(first), x1 = std::max(XOfTime(last), x0 + 2);
        p.setPen(QPen(kView, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(x0, 1, x1 - x0, h - 2);
    }
    p.setPen(Qt::gray);
    p.drawRect(0, 0, w - 1, h - 1);
}

void TOverviewStrip::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) Seek(static_cast<int>(Event->position().x()));
}

void TOverviewStrip::mouseMoveEvent(QMouseEvent* Event) {
    // A move event reports no single button, so the set of held buttons is tested.
    if (Event->buttons() & Qt::LeftButton) Seek(static_cast<int>(Event->position().x()));
}

void TOverviewStrip::Seek(int X) {
    const int64_t ms = TimeAtX(X);
    if (ms != kNoTime && OnSeek) OnSeek(ms);
}
