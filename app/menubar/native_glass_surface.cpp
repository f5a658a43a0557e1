/*
 * Draws a rounded light surface and moves a single content widget between two parents. Normally
 * the GlassFill child paints the translucent layers and carries the content. In the reduced state
 * that child is hidden, the content sits directly under the view, and the view's own paintEvent
 * fills the shape. configure makes the switch, while resizeEvent keeps geometry and masks in step
 * with the view's size.
 */
#include "app/menubar/native_glass_surface.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>

namespace voltaro::menubar {

namespace {

// The glass: the fill and the tint over it, inside the rounded shape.
class GlassFill final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(rect(), NativeMenuGlassView::kCornerRadius, NativeMenuGlassView::kCornerRadius);
        painter.fillPath(shape, NativeMenuGlassView::glassBase());
        // The two layers add up: 0.72 alpha under 0.16 leaves 0.28 * 0.84, about 0.24, of what
        // lies behind showing through.
        painter.fillPath(shape, NativeMenuGlassView::tintColor());
        painter.setPen(QColor::fromRgbF(1, 1, 1, 0.55));
        painter.drawPath(shape);
    }
};

QPalette lightPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.96, 0.96, 0.96));
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.11, 0.11, 0.11));
    palette.setColor(QPalette::Text, QColor::fromRgbF(0.11, 0.11, 0.11));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Button, QColor::fromRgbF(0.93, 0.93, 0.93));
    palette.setColor(QPalette::ButtonText, QColor::fromRgbF(0.11, 0.11, 0.11));
    return palette;
}

QRegion roundedRegion(const QRect& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

}  // namespace

QColor NativeMenuGlassView::tintColor() {
    return QColor::fromRgbF(0.97, 0.98, 1.0, 0.16);
}
QColor NativeMenuGlassView::opaqueBackdrop() {
    return QColor::fromRgbF(0.96, 0.96, 0.96, 1.0);
}
QColor NativeMenuGlassView::glassBase() {
    return QColor::fromRgbF(0.93, 0.94, 0.96, 0.72);
}

NativeMenuGlassView::NativeMenuGlassView(QWidget* content, QWidget* parent)
    : QWidget(parent), m_glass(new GlassFill(this)), m_content(content) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_content->setParent(m_glass);
    applyBrightPanel();
    applyContinuousClip();
}

void NativeMenuGlassView::applyBrightPanel() {
    // The popover keeps the light look inside the glass in both system appearances.
    QPalette light = lightPalette();
    setPalette(light);
    m_content->setPalette(light);
    // Without a parent, window() is this widget itself and there is no outer palette to set. Once
    // the view sits in a real window, showEvent calls this again and reaches it.
    if (QWidget* top = window(); top != this) top->setPalette(light);
}

void NativeMenuGlassView::applyContinuousClip() {
    // An empty widget has no shape to cut, and the next resize comes back here.
    if (width() <= 0 || height() <= 0) return;
    QRegion shape = roundedRegion(rect(), kCornerRadius);
    setMask(shape);
    m_glass->setMask(roundedRegion(m_glass->rect(), kCornerRadius));
}

void NativeMenuGlassView::configure(bool reduced, bool) {
    applyBrightPanel();
    if (reduced != m_reduced) {
        m_reduced = reduced;
        if (reduced) {
            // The content must leave the glass before the glass is hidden, because hiding a parent
            // hides its children too.
            m_content->setParent(this);
            m_glass->hide();
        } else {
            m_content->setParent(m_glass);
            m_glass->show();
        }
        m_content->setGeometry(reduced ? rect() : m_glass->rect());
        // setParent hides the widget it moves, so the content has to be shown again after either
        // switch.
        m_content->show();
    }
    update();
}

void NativeMenuGlassView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_glass->setGeometry(rect());
    m_content->setGeometry(m_reduced ? rect() : m_glass->rect());
    applyContinuousClip();
}

void NativeMenuGlassView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyBrightPanel();
}

void NativeMenuGlassView::paintEvent(QPaintEvent*) {
    // While the glass is shown it does the painting, and the view itself stays transparent.
    if (!m_reduced) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect(), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, opaqueBackdrop());
}

}  // namespace voltaro::menubar
