/*
 * Combines visibility, minimising, exposure and covering by other windows into one answer and
 * reports changes through a callback. attach moves the event filters and the obscured watch to the
 * current window, and eventFilter feeds the exposure that onScreen reads.
 */
#include "app/views/on_screen_watch.h"

#include <QEvent>

namespace voltaro::views {

OnScreenWatch::OnScreenWatch(QWidget& widget, std::function<void()> onChange)
    : QObject(&widget), m_widget(widget), m_onChange(std::move(onChange)) {}

void OnScreenWatch::attach() {
    // The top-level widget hears of minimising, its native window of exposure.
    QWidget* topLevel = m_widget.window();
    if (topLevel != m_topLevel) {
        if (m_topLevel) m_topLevel->removeEventFilter(this);
        m_topLevel = topLevel;
        m_topLevel->installEventFilter(this);
    }
    QWindow* window = topLevel->windowHandle();
    // Repeated calls for the same window keep the filter and the exposure known so far.
    if (window == m_window) return;
    if (m_window) m_window->removeEventFilter(this);
    // The watch refers to the old window, so it goes before m_window changes.
    m_obscured.reset();
    m_window = window;
    m_exposed.reset();
    // A widget has no window handle until its native window is created; a later attach picks it
    // up.
    if (!m_window) return;
    m_window->installEventFilter(this);
    m_obscured = std::make_unique<platform::qt::ObscuredWatch>(*m_window, [this] {
        if (m_onChange) m_onChange();
    });
}

bool OnScreenWatch::onScreen() const {
    if (!m_widget.isVisible() || m_widget.window()->isMinimized()) return false;
    if (m_obscured && m_obscured->isObscured()) return false;
    // Before the first expose event the window counts as exposed.
    return m_exposed.value_or(true);
}

bool OnScreenWatch::eventFilter(QObject* watched, QEvent* event) {
    const bool exposure = watched == m_window && event->type() == QEvent::Expose;
    const bool minimising = watched == m_topLevel && event->type() == QEvent::WindowStateChange;
    if (exposure || minimising) {
        // Once the window has taken the event, so that it tells its new state.
        QMetaObject::invokeMethod(
            this,
            [this, exposure] {
                // The call is queued, so the window may be gone by now and is checked again.
                if (exposure && m_window) m_exposed = m_window->isExposed();
                if (m_onChange) m_onChange();
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace voltaro::views
