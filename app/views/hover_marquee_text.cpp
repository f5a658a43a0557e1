/*
 * Draws one line of text and slides it back and forth while it is hovered and too wide. The
 * position is computed from the clock at each paint, so the repeating timer only asks for
 * repaints. Hovering, text and width decide whether that timer is needed, so a change to one of
 * them has to go through updateTimer.
 */
#include "app/views/hover_marquee_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/value.h"

namespace voltaro::views {

namespace {
// One display frame.
constexpr double kFrameSeconds = 1.0 / 60;
}  // namespace

double marqueePeriod(double overflow) {
    // An overflow of 90 takes 5 s per sweep; anything up to 45 takes 2.5 s.
    return std::max(overflow / 18, 2.5);
}

double marqueeOffset(double overflow, double t) {
    // Written as a negation so that NaN gives 0 as well.
    if (!(overflow > 1)) return 0;
    double period = marqueePeriod(overflow);
    double q = std::fmod(t, 2 * period);
    // fmod keeps the sign of t, so times before the reference date are moved into the positive
    // cycle.
    if (q < 0) q += 2 * period;
    q /= period;
    // With overflow 90, t = 2 gives q = 0.4 and -36 on the way out; t = 7 gives q = 1.4 and -54 on
    // the way back.
    return q <= 1 ? -overflow * q : -overflow * (2 - q);
}

HoverMarqueeText::HoverMarqueeText(platform::Executor& main, QWidget* parent) : QWidget(parent), m_main(main) {}

HoverMarqueeText::~HoverMarqueeText() {
    // The frame callback captures this, so it has to be cancelled before the widget goes.
    m_frames.cancel();
}

void HoverMarqueeText::setText(const QString& text, const QFont& font, const QColor& colour) {
    m_text = text;
    m_font = font;
    m_colour = colour;
    // Measured before updateTimer, which depends on the overflow.
    m_naturalWidth = QFontMetricsF(font).horizontalAdvance(text);
    setToolTip(m_help.value_or(m_text));
    updateTimer();
    update();
}

void HoverMarqueeText::setHelp(std::optional<QString> help) {
    m_help = std::move(help);
    setToolTip(m_help.value_or(m_text));
}

double HoverMarqueeText::currentOffset() const {
    if (!m_hovering) return 0;
    return marqueeOffset(overflow(), platform::secondsSinceReferenceDate(m_main.clock().wallNow()));
}

void HoverMarqueeText::setHovering(bool hovering) {
    m_hovering = hovering;
    updateTimer();
    update();  // leaving jumps back to the start at once
}

void HoverMarqueeText::updateTimer() {
    bool wanted = m_hovering && overflow() > 1;
    // Leaves a timer that is already in the right state alone, so repeated calls do not stack
    // timers.
    if (wanted == isAnimating()) return;
    if (!wanted) {
        m_frames.cancel();
        m_frames = {};
        return;
    }
    m_frames = m_main.scheduleRepeating(platform::seconds(kFrameSeconds), [this] { update(); });
}

void HoverMarqueeText::enterEvent(QEnterEvent*) {
    setHovering(true);
}

void HoverMarqueeText::leaveEvent(QEvent*) {
    setHovering(false);
}

void HoverMarqueeText::resizeEvent(QResizeEvent*) {
    updateTimer();
}

void HoverMarqueeText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setClipRect(rect());
    p.setFont(m_font);
    p.setPen(m_colour);
    double x = currentOffset();
    // The rectangle is as wide as the whole text, because drawText clips to it and would otherwise
    // cut off the end that slides into view.
    p.drawText(QRectF(x, 0, std::max<double>(m_naturalWidth + 2, width()), height()), Qt::AlignLeft | Qt::AlignVCenter,
               m_text);
}

}  // namespace voltaro::views
