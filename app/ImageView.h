#pragma once
// Shows the image the graph draws on and reports the mouse in image coordinates.

#include <QImage>
#include <QWidget>
#include <functional>

class TImageView : public QWidget {
public:
    explicit TImageView(QWidget* Parent);

    // The picture shown; its owner draws on it and calls update().
    QImage Picture;

    std::function<void(Qt::MouseButton, int, int)> OnMouseDown;
    std::function<void(int, int)> OnMouseMove;
    std::function<void(Qt::MouseButton, int, int)> OnMouseUp;
    std::function<void()> OnMouseLeave;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
};
