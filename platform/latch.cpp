/*
 * A flag under a mutex, with a condition variable to wake waiters. Nothing resets the flag, so a
 * wait that begins after signal() succeeds at once.
 */
#include "platform/latch.h"

namespace platform {

void Latch::signal() {
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    m_signalledCondition.notify_all();
}

bool Latch::isSignalled() const {
    std::lock_guard lock(m_mutex);
    return m_signalled;
}

bool Latch::wait(Runtime& runtime, Duration timeout) {
    if (auto* virtualRuntime = dynamic_cast<VirtualRuntime*>(&runtime)) {
        return virtualRuntime->runUntil([this] { return isSignalled(); }, timeout);
    }
    std::unique_lock lock(m_mutex);
    // The predicate covers spurious wake-ups and earlier signals; it reads the flag directly
    // because isSignalled() would lock m_mutex a second time.
    return m_signalledCondition.wait_for(lock, timeout, [this] { return m_signalled; });
}

}  // namespace platform
