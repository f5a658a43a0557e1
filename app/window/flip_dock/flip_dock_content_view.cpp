/*
 * Paints a battery badge, a tinted symbol with an optional percentage on a rounded backdrop, and
 * passes mouse input on as gestures. Setters keep the latest values and request a repaint, and
 * painting derives symbol, tint and text from them. Presses, moves and releases go to m_gestures,
 * which reports clicks, long presses and pans through callbacks given in the constructor; these
 * forward to the view's own hooks. Hiding the view cancels the gesture.
 */
#include "app/window/flip_dock/flip_dock_content_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/views/ui_fonts.h"
#include "app/window/flip_dock/flip_dock_geometry.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/materials.h"

namespace voltaro::window {

namespace {

constexpr double kCornerRadius = 18;
constexpr double kBorderInset = 2;
constexpr double kBorderRadius = 16;
constexpr double kSymbolLeading = 10;
constexpr double kSymbolSide = 22;
constexpr double kLabelGap = 4;
constexpr double kLabelTrailing = 10;

QColor tintColor(FlipDockTint tint, bool dark) {
    switch (tint) {
        case FlipDockTint::red:
            return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
        case FlipDockTint::orange:
            return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
        case FlipDockTint::green:
            break;
    }
    return dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
}

}  // namespace

// The lambdas look at the hooks when a gesture fires, so a hook may be set or replaced after
// construction, and an unset one is skipped.
FlipDockContentView::FlipDockContentView(platform::Executor& main, platform::qt::IconProvider& icons, QWidget* parent)
    : QWidget(parent),
      m_icons(icons),
      m_gestures(main, {[this] {
                            if (onClick) onClick();
                        },
                        [this] {
                            if (onLongPress) onLongPress();
                        },
                        [this](PanState state, QPointF translation) {
                            if (onPan) onPan(state, translation);
                        }}) {
    // Lets the corners outside the rounded shape and the backdrop's partial alpha show what lies
    // behind.
    setAttribute(Qt::WA_TranslucentBackground);
}

void FlipDockContentView::updateBattery(double percentage, bool isCharging, bool showsPercentage) {
    m_percentage = percentage;
    m_isCharging = isCharging;
    m_showsPercentage = showsPercentage;
    update();
}

void FlipDockContentView::showEditBorder(bool shown) {
    m_isEditing = shown;
    update();
}

void FlipDockContentView::setDark(bool dark) {
    m_dark = dark;
    update();
}

void FlipDockContentView::setContentOpacity(double opacity) {
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    update();
}

QString FlipDockContentView::symbolName() const {
    return flipDockSymbol(m_percentage, m_isCharging);
}

QColor FlipDockContentView::symbolTint() const {
    return tintColor(flipDockTint(m_percentage, m_isCharging), m_dark);
}

QString FlipDockContentView::percentageLabelText() const {
    return m_showsPercentage ? flipDockPercentageText(m_percentage) : QString();
}

void FlipDockContentView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so backdrop, symbol, label and border fade together.
    p.setOpacity(m_opacity);
    const QRectF bounds = rect();
    QPainterPath shape;
    // Half the height caps the radius: at a height of 30 it is 15 rather than 18, which gives
    // round ends.
    shape.addRoundedRect(bounds, std::min(kCornerRadius, bounds.height() / 2),
                         std::min(kCornerRadius, bounds.height() / 2));
    // The HUD material: dark in either appearance, a touch lighter in dark mode.
    p.fillPath(shape, m_dark ? QColor::fromRgbF(0.16, 0.16, 0.17, 0.86) : QColor::fromRgbF(0.97, 0.97, 0.97, 0.88));
    p.setClipPath(shape);

    const QRectF symbolBox(kSymbolLeading, (bounds.height() - kSymbolSide) / 2, kSymbolSide, kSymbolSide);
    m_icons.paint(p, symbolName(), symbolBox, symbolTint());
    if (m_showsPercentage) {
        p.setFont(views::uiFont(12, QFont::DemiBold, this));
        p.setPen(m_dark ? QColor(255, 255, 255, 230) : QColor(0, 0, 0, 216));
        // The label is centred between x = 36, from 10 + 22 + 4, and 10 short of the right edge.
        const double left = symbolBox.right() + kLabelGap;
        p.drawText(QRectF(left, 0, bounds.width() - kLabelTrailing - left, bounds.height()), Qt::AlignCenter,
                   percentageLabelText());
    }
    if (m_isEditing) {
        QPen pen(QColor(0, 122, 255), 2);
        pen.setDashPattern({2, 2});  // in line widths: 4 pt on, 4 pt off
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // A 2 wide pen centred on this inset covers 1 to 3 in from the edge, clear of the clip.
        const QRectF border = bounds.adjusted(kBorderInset, kBorderInset, -kBorderInset, -kBorderInset);
        const double radius = std::min(kBorderRadius, border.height() / 2);
        p.drawRoundedRect(border, radius, radius);
    }
}

void FlipDockContentView::mousePressEvent(QMouseEvent* event) {
    // Global positions keep a pan's distance right even if the window moves along with it.
    if (event->button() == Qt::LeftButton) m_gestures.press(event->globalPosition());
}

void FlipDockContentView::mouseMoveEvent(QMouseEvent* event) {
    m_gestures.move(event->globalPosition());
}

void FlipDockContentView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_gestures.release(event->globalPosition());
}

void FlipDockContentView::hideEvent(QHideEvent*) {
    // A hidden view may get no release, which would leave a press pending.
    m_gestures.cancel();
}

}  // namespace voltaro::window
