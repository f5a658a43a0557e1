/*
 * Paints the floating power panel and turns mouse input on it into window moves, resizes and a
 * close request. The setters store state and ask for a repaint. Painting is split in two: a kept
 * image of everything but the line, rebuilt when its key differs, and the line itself, drawn fresh
 * on top. A left press records a drag, the first move beyond the drag distance offers it to the
 * window manager, and if that is refused, later moves set the geometry here. The owner hears of
 * geometry changes and closing through optional callbacks.
 */
#include "app/window/desktop_graph/desktop_power_graph_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "app/views/ui_fonts.h"
#include "app/window/desktop_graph/desktop_power_graph_model.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/materials.h"

namespace voltaro::window {

namespace {

constexpr double kPadding = 10;
constexpr double kSpacing = 6;
constexpr double kHeaderSpacing = 5;
constexpr double kHeaderHeight = 14;
constexpr double kCornerRadius = 14;
constexpr double kResizeMargin = 5;
const QColor kOrange(255, 149, 0);

QColor secondaryText(bool dark) {
    return dark ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153);
}
QColor primaryText(bool dark) {
    return dark ? QColor(255, 255, 255, 230) : QColor(0, 0, 0, 216);
}

QPainterPath roundedShape(const QRectF& bounds) {
    QPainterPath path;
    path.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
    return path;
}

}  // namespace

DesktopPowerGraphView::DesktopPowerGraphView(platform::qt::IconProvider& icons, QWidget* parent)
    : QWidget(parent), m_icons(icons) {
    // Without tracking, moves arrive only while a button is held, and the resize cursors would not
    // show on hover.
    setMouseTracking(true);
    setMinimumSize(140, 80);
}

void DesktopPowerGraphView::setSamples(std::vector<double> samples, QString currentText) {
    m_samples = std::move(samples);
    m_currentText = std::move(currentText);
    update();
}

void DesktopPowerGraphView::setDark(bool dark) {
    m_dark = dark;
    update();
}

void DesktopPowerGraphView::setMasked(bool masked) {
    m_masked = masked;
    updateMask();
    update();
}

// A mask is a region of whole pixels made for one size, so it is computed anew whenever the flag
// or the size changes.
void DesktopPowerGraphView::updateMask() {
    if (m_masked)
        setMask(QRegion(roundedShape(rect()).toFillPolygon().toPolygon()));
    else
        clearMask();
}

QRectF DesktopPowerGraphView::closeButtonRect() const {
    return {width() - kPadding - 12, kPadding + (kHeaderHeight - 12) / 2, 12, 12};
}

// What the paddings and the header leave: at 260 x 130 the plot starts at (10, 30) and measures
// 240 x 90.
QRectF DesktopPowerGraphView::plotRect() const {
    const double top = kPadding + kHeaderHeight + kSpacing;
    return QRectF(kPadding, top, width() - 2 * kPadding, height() - kPadding - top);
}

QPolygonF DesktopPowerGraphView::graphLine() const {
    return desktopGraphLine(m_samples, plotRect());
}

void DesktopPowerGraphView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Whatever paintChrome() draws from must be in this key, or a change to it would leave the old
    // image on screen.
    const ChromeKey key{size(),
                        devicePixelRatioF(),
                        m_dark,
                        m_masked,
                        m_hovered,
                        m_currentText,
                        views::uiFont(11, QFont::DemiBold, this),
                        views::uiFont(11, QFont::Medium, this)};
    // A scaled or rotated painter would blur the kept image: it gets everything drawn afresh.
    if (p.transform().type() > QTransform::TxTranslate) {
        paintChrome(p, key);
        paintLine(p);
        return;
    }
    if (key != m_chromeKey) {
        // The image is sized in device pixels, 390 x 195 for a 260 x 130 panel at 1.5, and its
        // ratio lets painting use the widget's own coordinates.
        m_chrome = QImage((QSizeF(key.size) * key.devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
        m_chrome.setDevicePixelRatio(key.devicePixelRatio);
        m_chrome.fill(Qt::transparent);
        QPainter chrome(&m_chrome);
        paintChrome(chrome, key);
        m_chromeKey = key;
    }
    p.drawImage(QPointF(0, 0), m_chrome);
    // The line stays inside the plot, clear of the edge drawn last into the image.
    paintLine(p);
}

void DesktopPowerGraphView::paintChrome(QPainter& p, const ChromeKey& key) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(QPointF(0, 0), QSizeF(key.size));
    // Without a compositor the window's alpha is shown, not blended: the material is laid over
    // the window background the system uses with transparency reduced, into an opaque surface.
    if (key.opaque)
        p.fillPath(roundedShape(bounds),
                   platform::qt::materialFill(platform::qt::Material::windowBackground, key.dark));
    p.fillPath(roundedShape(bounds), platform::qt::materialFill(platform::qt::Material::ultraThin, key.dark));

    // Header: bolt, title, flexible space, the current value, the close button while hovered.
    double x = kPadding;
    const QRectF header(kPadding, kPadding, bounds.width() - 2 * kPadding, kHeaderHeight);
    const QSizeF bolt = m_icons.size(QStringLiteral("bolt.fill"), 10);
    m_icons.paint(p, QStringLiteral("bolt.fill"),
                  QRectF(x, header.center().y() - bolt.height() / 2, bolt.width(), bolt.height()), kOrange);
    x += bolt.width() + kHeaderSpacing;
    p.setFont(key.titleFont);
    p.setPen(primaryText(key.dark));
    const QString titleText = QStringLiteral("功耗");
    p.drawText(QRectF(x, header.top(), QFontMetricsF(key.titleFont).horizontalAdvance(titleText) + 1, header.height()),
               Qt::AlignLeft | Qt::AlignVCenter, titleText);
    // The value ends at the header's right edge, or 5 short of the button while hovered: 250 or
    // 233 in a 260 wide panel.
    double right = header.right();
    if (key.hovered) {
        m_icons.paint(p, QStringLiteral("xmark.circle.fill"), closeButtonRect(), secondaryText(key.dark));
        right = closeButtonRect().left() - kHeaderSpacing;
    }
    p.setFont(key.valueFont);  // the face's digits share one advance
    p.setPen(secondaryText(key.dark));
    p.drawText(QRectF(x, header.top(), right - x, header.height()), Qt::AlignRight | Qt::AlignVCenter, key.currentText);

    p.fillRect(plotRect(), QColor(kOrange.red(), kOrange.green(), kOrange.blue(), int(0.06 * 255)));

    // The hairline edge, just inside the shape.
    p.setPen(QPen(QColor(255, 255, 255, int(0.25 * 255)), 0.8));
    p.setBrush(Qt::NoBrush);
    // Half the 0.8 pen width is taken off each side, so the stroke does not spill past the shape.
    p.drawRoundedRect(bounds.adjusted(0.4, 0.4, -0.4, -0.4), kCornerRadius - 0.4, kCornerRadius - 0.4);
    p.restore();
}

void DesktopPowerGraphView::paintLine(QPainter& p) const {
    const QPolygonF line = desktopGraphLine(m_samples, plotRect());
    if (line.isEmpty()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kOrange, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(line);
    p.restore();
}

void DesktopPowerGraphView::enterEvent(QEnterEvent*) {
    m_hovered = true;
    update();
}

void DesktopPowerGraphView::leaveEvent(QEvent*) {
    m_hovered = false;
    update();
}

// Near a corner two edges come back together; the minimum size is far larger than two margins, so
// opposite edges cannot.
Qt::Edges DesktopPowerGraphView::edgesAt(QPointF position) const {
    Qt::Edges edges;
    if (position.x() < kResizeMargin) edges |= Qt::LeftEdge;
    if (position.x() > width() - kResizeMargin) edges |= Qt::RightEdge;
    if (position.y() < kResizeMargin) edges |= Qt::TopEdge;
    if (position.y() > height() - kResizeMargin) edges |= Qt::BottomEdge;
    return edges;
}

void DesktopPowerGraphView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The target reaches 3 beyond the 12 x 12 symbol on each side. This press records no drag, so
    // moves that follow it do not shift the window.
    if (m_hovered && closeButtonRect().adjusted(-3, -3, 3, 3).contains(event->position())) {
        if (onClose) onClose();
        return;
    }
    m_drag = Drag{event->globalPosition(), geometry(), edgesAt(event->position())};
}

// Returns false when the widget has no native window yet, which makes the caller drag by hand.
bool DesktopPowerGraphView::handToWindowManager(Qt::Edges edges) {
    if (startSystemDrag) return startSystemDrag(edges);
    QWindow* handle = windowHandle();
    return handle && (edges ? handle->startSystemResize(edges) : handle->startSystemMove());
}

void DesktopPowerGraphView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_drag) {
        const Qt::Edges edges = edgesAt(event->position());
        const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
        setCursor(horizontal && vertical ? Qt::SizeFDiagCursor
                  : horizontal           ? Qt::SizeHorCursor
                  : vertical             ? Qt::SizeVerCursor
                                         : Qt::ArrowCursor);
        return;
    }
    // Global positions stay meaningful while the window moves under the pointer, and measuring
    // from the press keeps rounding errors from adding up.
    const QPoint delta = (event->globalPosition() - m_drag->pressGlobal).toPoint();
    if (!m_drag->manual) {
        if (delta.manhattanLength() < QApplication::startDragDistance()) return;
        // A window manager that takes the drag moves the window and ends it itself.
        if (handToWindowManager(m_drag->edges)) {
            // The window manager now owns the drag and the release may not arrive here, so the
            // record is dropped at once.
            m_drag.reset();
            return;
        }
        m_drag->manual = true;
    }
    QRect g = m_drag->startGeometry;
    if (!m_drag->edges) {
        move(g.topLeft() + delta);
        return;
    }
    const QSize minimum = minimumSize();
    // QRect's right is left + width - 1, hence the ones. With left 100 and width 260, right is
    // 359; pulling the left edge by 200 stops at 220, which leaves the minimum width of 140 and
    // the right edge in place.
    if (m_drag->edges & Qt::LeftEdge) g.setLeft(std::min(g.left() + delta.x(), g.right() - minimum.width() + 1));
    if (m_drag->edges & Qt::RightEdge) g.setRight(std::max(g.right() + delta.x(), g.left() + minimum.width() - 1));
    if (m_drag->edges & Qt::TopEdge) g.setTop(std::min(g.top() + delta.y(), g.bottom() - minimum.height() + 1));
    if (m_drag->edges & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + delta.y(), g.top() + minimum.height() - 1));
    setGeometry(g);
}

void DesktopPowerGraphView::mouseReleaseEvent(QMouseEvent*) {
    // With tracking on, a record left behind would make the window follow the pointer with no
    // button held.
    m_drag.reset();
}

// Also runs for moves made by the window manager or by code, so a listener may be called many
// times during one drag.
void DesktopPowerGraphView::moveEvent(QMoveEvent*) {
    if (onGeometryChanged) onGeometryChanged();
}

void DesktopPowerGraphView::resizeEvent(QResizeEvent*) {
    updateMask();
    if (onGeometryChanged) onGeometryChanged();
}

void DesktopPowerGraphView::closeEvent(QCloseEvent* event) {
    event->accept();
    if (onWindowClosed) onWindowClosed();
}

}  // namespace voltaro::window
