#pragma once
// The overview strip above the graph: the whole recording across its width, the lowest and
// highest reading of every pixel column as a bar, breaks in the stream shaded, a tick for
// vehicle records, and a frame around what the graph shows. A click or a drag asks to move the
// graph to the time under the mouse.

#include "files/time/TimeIndex.h"

#include <QWidget>
#include <functional>
#include <vector>

struct TOverviewColumn;
class TTimelineBrowser;

class TOverviewStrip : public QWidget {
public:
    static constexpr int kHeight = 44;

    explicit TOverviewStrip(const TTimelineBrowser& Browser, QWidget* Parent = nullptr);

    // The UTC ms under x, kNoTime without times.
    int64_t TimeAtX(int X) const;
    // The x of a UTC ms (may lie outside the strip).
    int XOfTime(int64_t Ms) const;

    // The operator clicked or dragged to a time.
    std::function<void(int64_t Ms)> OnSeek;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;

private:
    void Seek(int X);

    const TTimelineBrowser& Browser;
    std::vector<TOverviewColumn> Columns; // kept between paints: no allocation per paint
};
