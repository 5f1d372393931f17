#pragma once
// A status bar of panels with fixed widths, drawn left to right, so a mouse x maps to the
// panel drawn there.

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class TStatusPanels : public QWidget {
public:
    TStatusPanels(QWidget* Parent, std::vector<int> Widths);

    void SetText(int Panel, const QString& Text);
    QString Text(int Panel) const { return Texts.at(static_cast<size_t>(Panel)); }
    int Count() const { return static_cast<int>(Widths.size()); }
    int Width(int Panel) const { return Widths.at(static_cast<size_t>(Panel)); }

    std::function<void(int, int)> OnMouseDown;
    std::function<void()> OnDoubleClick;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;

private:
    std::vector<int> Widths;
    std::vector<QString> Texts;
};
