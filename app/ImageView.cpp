/*
 * Paints Picture unscaled from the widget's top left corner, so that mouse positions in the widget
 * are image positions, and passes mouse events to those callbacks that are set.
 */
#include "app/ImageView.h"

#include <QMouseEvent>
#include <QPainter>

TImageView::TImageView(QWidget* Parent) : QWidget(Parent) {
    setMouseTracking(true); // hover shows the record under the mouse
    // Qt then no longer clears the background, so paintEvent has to cover every pixel, also where
    // Picture is smaller than the widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(240, 240, 240));
    painter.drawImage(0, 0, Picture);
}

void TImageView::mousePressEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    if (OnMouseDown) OnMouseDown(Event->button(), p.x(), p.y());
}

void TImageView::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    if (OnMouseMove) OnMouseMove(p.x(), p.y());
}

void TImageView::mouseReleaseEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    if (OnMouseUp) OnMouseUp(Event->button(), p.x(), p.y());
}

void TImageView::leaveEvent(QEvent*) {
    if (OnMouseLeave) OnMouseLeave();
}
