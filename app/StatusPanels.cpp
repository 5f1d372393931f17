/*
 * Draws a row of text panels and maps mouse positions back to them, with Widths shared by
 * painting, hit tests and tooltips. SetText stores a string and schedules a repaint; paintEvent
 * and ToolTipAt both measure against TextRect, so they judge the same space. Presses and double
 * clicks go to optional callbacks.
 */
#include "app/StatusPanels.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

TStatusPanels::TStatusPanels(QWidget* Parent, std::vector<int> PanelWidths)
    : QWidget(Parent), Widths(std::move(PanelWidths)), Texts(Widths.size()) {
    setFixedHeight(22);
    QFont small = font();
    small.setPixelSize(11); // the panel widths are made for a font of this size
    setFont(small);
}

// Needs a parent. Its height is fixed first, so the rectangle copied afterwards already has it;
// the event filter follows later resizes.
void TStatusPanels::FillParent() {
    parentWidget()->setFixedHeight(height());
    parentWidget()->installEventFilter(this);
    setGeometry(parentWidget()->rect());
}

bool TStatusPanels::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == parentWidget() && Event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
}

void TStatusPanels::SetText(int Panel, const QString& NewText) {
    QString& text = Texts.at(static_cast<size_t>(Panel));
    if (text == NewText) return;
    text = NewText;
    update();
}

// With widths 50 and 80, x 49 gives panel 0, x 50 gives 1, and so does x 200.
int TStatusPanels::PanelAt(int X) const {
    int right = 0;
    for (int i = 0; i < Count(); ++i) {
        right += Widths[static_cast<size_t>(i)];
        if (X < right) return i;
    }
    return Count() - 1;
}

QRect TStatusPanels::PanelRect(int Panel) const {
    int x = 0;
    for (int i = 0; i < Panel; ++i)
        x += Widths[static_cast<size_t>(i)];
    const int own = Widths[static_cast<size_t>(Panel)];
    // The last panel stretches to the widget's edge: widths 50 and 80 in a widget 200 wide give it
    // 150, less the 2 pixel gap.
    const int w = Panel + 1 == Count() ? std::max(own, width() - x) : own;
    return QRect(x, 1, w - 2, height() - 2);
}

QString TStatusPanels::ToolTipAt(int X) const {
    const int panel = PanelAt(X);
    const QString& text = Texts[static_cast<size_t>(panel)];
    return fontMetrics().horizontalAdvance(text) > TextRect(panel).width() ? text : QString();
}

bool TStatusPanels::event(QEvent* Event) {
    if (Event->type() != QEvent::ToolTip) return QWidget::event(Event);
    auto* help = static_cast<QHelpEvent*>(Event);
    const QString tip = ToolTipAt(help->pos().x());
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), tip, this);
    return true;
}

void TStatusPanels::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    for (int i = 0; i < Count(); ++i) {
        const QRect panel = PanelRect(i);
        painter.setPen(palette().mid().color());
        // A one pixel outline extends past the rectangle's width and height, hence the shrinking.
        painter.drawRect(panel.adjusted(0, 0, -1, -1));
        painter.setPen(palette().windowText().color());
        const QRect box = TextRect(i);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         fontMetrics().elidedText(Texts[static_cast<size_t>(i)], Qt::ElideRight, box.width()));
    }
}

void TStatusPanels::mousePressEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    if (OnMouseDown) OnMouseDown(p.x(), p.y());
}

// Qt delivers the second press as this event alone, so OnMouseDown is run from here, before
// OnDoubleClick.
void TStatusPanels::mouseDoubleClickEvent(QMouseEvent* Event) {
    mousePressEvent(Event); // a double click begins with a press at the same place
    if (OnDoubleClick) OnDoubleClick();
}
