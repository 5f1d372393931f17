#pragma once
// A status bar of panels with fixed widths, drawn left to right, so a mouse x maps to the
// panel drawn there. A text too long for its panel ends in "…" and is whole in the tooltip.

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class TStatusPanels : public QWidget {
public:
    TStatusPanels(QWidget* Parent, std::vector<int> Widths);
    // Covers the whole of its parent (a window's status bar, of the panels' height), whatever
    // the parent's own layout would give it.
    void FillParent();

    void SetText(int Panel, const QString& Text);
    QString Text(int Panel) const { return Texts.at(static_cast<size_t>(Panel)); }
    int Count() const { return static_cast<int>(Widths.size()); }
    int Width(int Panel) const { return Widths.at(static_cast<size_t>(Panel)); }
    // The panel drawn at x (the last one beyond them all).
    int PanelAt(int X) const;
    // What the tooltip at x says: the panel's text when it does not fit, else empty.
    QString ToolTipAt(int X) const;

    std::function<void(int, int)> OnMouseDown;
    std::function<void()> OnDoubleClick;

protected:
    bool event(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;

private:
    QRect PanelRect(int Panel) const;
    QRect TextRect(int Panel) const { return PanelRect(Panel).adjusted(3, 0, -2, 0); }

    std::vector<int> Widths;
    std::vector<QString> Texts;
};
