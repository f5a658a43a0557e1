/*
 * Turns raw pointer positions into a click, a long press or a pan, using three flags and one
 * delayed task that press() resets. Handlers are called directly from these methods or from that
 * task, and each may be unset.
 */
#include "app/window/flip_dock/flip_dock_gestures.h"

#include <QLineF>

namespace voltaro::window {

FlipDockGestures::FlipDockGestures(platform::Executor& main, Handlers handlers)
    : m_main(main), m_handlers(std::move(handlers)) {}

FlipDockGestures::~FlipDockGestures() {
    // The delayed task captures this object, so it must not outlive it.
    m_pressTimer.cancel();
}

void FlipDockGestures::press(QPointF position) {
    m_pressTimer.cancel();
    m_start = position;
    m_pressed = true;
    m_longPressFired = false;
    m_panning = false;
    m_pressTimer = m_main.postAfter(kMinimumPressDuration, [this] {
        if (!m_pressed || m_panning) return;
        m_longPressFired = true;
        if (m_handlers.onLongPress) m_handlers.onLongPress();
    });
}

void FlipDockGestures::move(QPointF position) {
    if (!m_pressed) return;
    const QPointF translation = position - m_start;
    if (!m_panning) {
        // Measured from the press: 3 away is still a click, 4 starts a pan. That move reports
        // began and then changed, both with the full translation.
        if (QLineF(m_start, position).length() <= kSlop) return;
        m_panning = true;
        if (!m_longPressFired) m_pressTimer.cancel();
        if (m_handlers.onPan) m_handlers.onPan(PanState::began, translation);
    }
    if (m_handlers.onPan) m_handlers.onPan(PanState::changed, translation);
}

void FlipDockGestures::release(QPointF position) {
    if (!m_pressed) return;
    // Cleared before the handlers run, so a cancel() they trigger finds no press and does nothing.
    m_pressed = false;
    m_pressTimer.cancel();
    if (m_panning) {
        m_panning = false;
        if (m_handlers.onPan) m_handlers.onPan(PanState::ended, position - m_start);
        return;
    }
    // The press that started edit mode is not also a click that ends it.
    if (!m_longPressFired && m_handlers.onClick) m_handlers.onClick();
}

void FlipDockGestures::cancel() {
    if (!m_pressed) return;
    m_pressed = false;
    m_pressTimer.cancel();
    if (m_panning) {
        m_panning = false;
        if (m_handlers.onPan) m_handlers.onPan(PanState::cancelled, {});
    }
}

}  // namespace voltaro::window
