/*
 * Fans one repeating executor item out to a list of tick handlers. Both subscribe and the lifting
 * of a pause go through startIfWanted, which schedules only when no item exists, the timer isn't
 * paused and a handler is present. The tick closure and the tokens hold the list weakly, so either
 * may outlast the timer.
 */
#include "app/window/page_timer.h"

#include <algorithm>

namespace voltaro::window {

PageTimer::PageTimer(platform::Executor& main, platform::Duration interval) : m_main(main), m_interval(interval) {}

PageTimer::~PageTimer() {
    m_item.cancel();
}

platform::Cancellable PageTimer::subscribe(std::function<void()> onTick) {
    auto handler = std::make_shared<std::function<void()>>(std::move(onTick));
    m_handlers->list.push_back(handler);
    startIfWanted();
    std::weak_ptr<Handlers> weak = m_handlers;
    std::weak_ptr<std::function<void()>> weakHandler = handler;
    return platform::Cancellable([weak, weakHandler] {
        auto handlers = weak.lock();
        auto h = weakHandler.lock();
        if (handlers && h) std::erase(handlers->list, h);
    });
}

void PageTimer::setPaused(bool paused) {
    if (paused == m_paused) return;
    m_paused = paused;
    if (paused) {
        m_item.cancel();
        // startIfWanted tests m_item, so the cancelled item is also cleared to let a resume
        // schedule a new one.
        m_item = {};
        return;
    }
    startIfWanted();
}

void PageTimer::startIfWanted() {
    if (m_item || m_paused || m_handlers->list.empty()) return;
    std::weak_ptr<Handlers> weak = m_handlers;
    m_item = m_main.scheduleRepeating(m_interval, [weak] {
        auto handlers = weak.lock();
        if (!handlers) return;
        // A handler may cancel itself or another while ticking.
        auto snapshot = handlers->list;
        // The snapshot's shared pointers keep a handler alive while it removes itself, and the
        // lookup skips one removed earlier in the same tick.
        for (const auto& h : snapshot) {
            if (std::find(handlers->list.begin(), handlers->list.end(), h) != handlers->list.end()) (*h)();
        }
    });
}

}  // namespace voltaro::window
