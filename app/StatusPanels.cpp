#include "app/StatusPanels.h"

#include <QMouseEvent>
#include <QPainter>

TStatusPanels::TStatusPanels(QWidget* Parent, std::vector<int> PanelWidths)
    : QWidget(Parent), Widths(std::move(PanelWidths)), Texts(Widths.size()) {
    setFixedHeight(22);
    QFont small = font();
    small.setPixelSize(11); // the panel widths are made for a font of this size
    setFont(small);
}

void TStatusPanels::SetText(int Panel, const QString& NewText) {
    QString& text = Texts.at(static_cast<size_t>(Panel));
    if (text == NewText) return;
    text = NewText;
    update();
}

void TStatusPanels::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    int x = 0;
    for (size_t i = 0; i < Widths.size(); ++i) {
        const int w = i + 1 == Widths.size() ? std::max(Widths[i], width() - x) : Widths[i];
        const QRect panel(x, 1, w - 2, height() - 2);
        painter.setPen(palette().mid().color());
        painter.drawRect(panel.adjusted(0, 0, -1, -1));
        painter.setPen(palette().windowText().color());
        painter.drawText(panel.adjusted(3, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         Texts[i]);
        x += Widths[i];
    }
}

void TStatusPanels::mousePressEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    if (OnMouseDown) OnMouseDown(p.x(), p.y());
}

void TStatusPanels::mouseDoubleClickEvent(QMouseEvent* Event) {
    mousePressEvent(Event); // a double click begins with a press at the same place
    if (OnDoubleClick) OnDoubleClick();
}
