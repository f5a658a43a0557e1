/*
 * Draws a checkable button as a switch and leaves the checked state and clicks to QAbstractButton.
 * The size is fixed at construction, and the painting derives the track and knob from the widget's
 * rectangle.
 */
#include "app/views/switch_toggle.h"

#include <QPainter>
#include <QSignalBlocker>

namespace voltaro::views {

SwitchToggle::SwitchToggle(SwitchSize size, QWidget* parent) : QAbstractButton(parent), m_size(size) {
    setCheckable(true);
    setFixedSize(sizeFor(size));
    setCursor(Qt::PointingHandCursor);
    // Tab focus only: a click does not take the focus, so clicking does not bring up the ring
    // drawn in paintEvent.
    setFocusPolicy(Qt::TabFocus);
}

QSize SwitchToggle::sizeFor(SwitchSize size) {
    switch (size) {
        case SwitchSize::mini:
            return {26, 15};
        case SwitchSize::small:
            return {32, 18};
        case SwitchSize::regular:
            return {38, 22};
    }
    return {32, 18};
}

void SwitchToggle::setOnColor(const QColor& colour) {
    m_onColor = colour;
    update();
}

QColor SwitchToggle::onColor() const {
    // The palette is read at each call, so an unset colour follows palette changes.
    return m_onColor ? *m_onColor : palette().color(QPalette::Highlight);
}

void SwitchToggle::setCheckedQuietly(bool checked) {
    if (isChecked() == checked) return;
    // Blocks toggled() as well as any other signal of this button; the repaint still happens
    // because it does not depend on signals.
    QSignalBlocker block(this);
    setChecked(checked);
}

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? onColor() : QColor(120, 120, 128, 90));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setBrush(Qt::white);
    double d = r.height() - 3;
    // The knob keeps 1.5 from the track's edge. At 32 x 18 the track is 31 x 17 and the knob 14
    // wide, with its left edge at 2 when off and at 16 when on.
    p.drawEllipse(QRectF(isChecked() ? r.right() - d - 1.5 : r.left() + 1.5, r.top() + 1.5, d, d));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(onColor(), 1.5));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
}

}  // namespace voltaro::views
