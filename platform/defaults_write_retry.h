#pragma once
// DefaultsWriteRetry: writes the user-defaults domains again after a failed write (a full or
// read-only disk), so a setting the application already uses reaches the disk once space comes
// back, without waiting for the next change. Retries back off from 1 s to at most 8 s and stop
// once every domain is on disk; flushNow() is the last try, at quit. One per process, on the
// main queue; it installs itself as UserDefaults' write-failure handler while it lives.
#include <memory>

#include "platform/executor.h"

namespace platform {

class DefaultsWriteRetry {
public:
    static constexpr Duration kFirstDelay = std::chrono::seconds(1);
    static constexpr Duration kLongestDelay = std::chrono::seconds(8);

    explicit DefaultsWriteRetry(Executor& main);
    ~DefaultsWriteRetry();
    DefaultsWriteRetry(const DefaultsWriteRetry&) = delete;
    DefaultsWriteRetry& operator=(const DefaultsWriteRetry&) = delete;

    // Writes every domain with unsaved changes now; true when none is left unsaved.
    bool flushNow();
    bool retryPending() const { return m_retry.isPending(); }

private:
    void schedule();
    void retry();

    Executor& m_main;
    Duration m_delay = kFirstDelay;
    WorkItem m_retry;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace platform
