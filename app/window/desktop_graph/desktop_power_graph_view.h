#pragma once
// DesktopPowerGraphView: the floating graph panel's window and content: a header with the bolt,
// "功耗", the current watts and, while hovered, a close button; under it the recent power draw
// as an orange line on a faint orange plot; a rounded translucent backdrop with a hairline
// edge. Dragging the background moves the window and dragging an edge resizes it, through the
// window manager when one answers, else by the drag itself; the drag starts once the pointer
// has moved the platform's drag distance, so a click never hands the window to the window
// manager. It never takes focus.
#include <QFont>
#include <QImage>
#include <QPolygonF>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace platform::qt {
class IconProvider;
}

namespace voltaro::window {

class DesktopPowerGraphView : public QWidget {
public:
    explicit DesktopPowerGraphView(platform::qt::IconProvider& icons, QWidget* parent = nullptr);

    std::function<void()> onClose;            // the close button
    std::function<void()> onWindowClosed;     // the window closed by any other means
    std::function<void()> onGeometryChanged;  // after a move or a resize
    // Hands a drag to the window manager (a move with no edges, else a resize of those edges);
    // false when it does not take it. The window's startSystemMove/Resize unless set.
    std::function<bool(Qt::Edges)> startSystemDrag;

    void setSamples(std::vector<double> samples, QString currentText);
    void setDark(bool dark);
    // Masked to its rounded shape, for a screen without a compositor: also painted opaque.
    void setMasked(bool masked);

    bool hovered() const { return m_hovered; }
    bool closeButtonShown() const { return m_hovered; }
    QString currentText() const { return m_currentText; }
    // In the view's own frame.
    QRectF closeButtonRect() const;
    QRectF plotRect() const;
    QPolygonF graphLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // What the panel looks like apart from the line; the line changes with every sample, the
    // rest with the value's text at most, so the rest is drawn once and kept as an image.
    struct ChromeKey {
        QSize size;
        double devicePixelRatio = 1;
        bool dark = false;
        bool opaque = false;  // masked: no compositor blends the window
        bool hovered = false;
        QString currentText;
        QFont titleFont;
        QFont valueFont;
        bool operator==(const ChromeKey&) const = default;
    };

    Qt::Edges edgesAt(QPointF position) const;
    void updateMask();
    void paintChrome(QPainter& p, const ChromeKey& key) const;
    void paintLine(QPainter& p) const;

    platform::qt::IconProvider& m_icons;
    std::vector<double> m_samples;
    QString m_currentText = QStringLiteral("--");
    bool m_hovered = false;
    bool m_dark = false;
    bool m_masked = false;
    // A press on the background or an edge: where it started and what it moves; `manual` once
    // the drag is past the drag distance and the window manager did not take it.
    struct Drag {
        QPointF pressGlobal;
        QRect startGeometry;
        Qt::Edges edges;
        bool manual = false;
    };
    bool handToWindowManager(Qt::Edges edges);
    std::optional<Drag> m_drag;
    std::optional<ChromeKey> m_chromeKey;
    QImage m_chrome;
};

}  // namespace voltaro::window
