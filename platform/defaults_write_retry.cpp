/*
 * A failed write posts schedule() to the main queue, which arms one delayed retry; a failing retry
 * doubles the delay and arms the next, and a successful flush cancels it and resets the delay.
 */
#include "platform/defaults_write_retry.h"

#include <algorithm>

#include "platform/user_defaults.h"

namespace platform {

DefaultsWriteRetry::DefaultsWriteRetry(Executor& main) : m_main(main) {
    // A write may fail on any thread; the retry is scheduled on the main queue.
    UserDefaults::setWriteFailureHandler([&main, alive = std::weak_ptr<bool>(m_alive), this] {
        // The flag is tested when the task runs, since the object may be gone by then; the raw
        // this is used only after that.
        main.post([alive, this] {
            if (alive.lock()) schedule();
        });
    });
}

DefaultsWriteRetry::~DefaultsWriteRetry() {
    UserDefaults::setWriteFailureHandler(nullptr);
    m_retry.cancel();
}

bool DefaultsWriteRetry::flushNow() {
    const bool saved = static_cast<bool>(UserDefaults::flushAll());
    if (saved) {
        m_retry.cancel();
        m_delay = kFirstDelay;
    }
    return saved;
}

void DefaultsWriteRetry::schedule() {
    if (m_retry.isPending()) return;
    m_retry = m_main.postAfter(m_delay, [alive = std::weak_ptr<bool>(m_alive), this] {
        if (alive.lock()) retry();
    });
}

void DefaultsWriteRetry::retry() {
    if (flushNow()) return;
    m_delay = std::min(m_delay * 2, kLongestDelay);
    schedule();
}

}  // namespace platform
