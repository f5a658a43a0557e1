#pragma once
// PageTimer: the 5 s timer the shell hands to the page it shows: a repeating timer of the main
// executor that starts with the first subscription and stops with the timer, and that the shell
// pauses while the window cannot be seen. The shell makes a
// new one for each page it builds and destroys it with that page, so a service publication,
// which never rebuilds the page, never restarts the period.
#include <functional>
#include <memory>
#include <vector>

#include "platform/cancellable.h"
#include "platform/clock.h"
#include "platform/executor.h"

namespace voltaro::window {

inline const platform::Duration kPageTimerInterval = platform::seconds(5);

class PageTimer {
public:
    explicit PageTimer(platform::Executor& main, platform::Duration interval = kPageTimerInterval);
    ~PageTimer();
    PageTimer(const PageTimer&) = delete;
    PageTimer& operator=(const PageTimer&) = delete;

    // Calls onTick on every firing until the token or the timer goes; the first subscription
    // starts the timer.
    platform::Cancellable subscribe(std::function<void()> onTick);
    // While the window is off screen nothing ticks; back on screen the period starts again.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    bool isRunning() const { return m_item.isAlive(); }
    platform::Duration interval() const { return m_interval; }

private:
    struct Handlers {
        std::vector<std::shared_ptr<std::function<void()>>> list;
    };

    platform::Executor& m_main;
    platform::Duration m_interval;
    std::shared_ptr<Handlers> m_handlers = std::make_shared<Handlers>();
    platform::WorkItem m_item;
    bool m_paused = false;

    void startIfWanted();
};

}  // namespace voltaro::window
