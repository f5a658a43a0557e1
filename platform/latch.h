#pragma once
// Latch: a one-shot signal that one thread waits for with a time-out, such as the main
// thread at quit waiting for a helper reply that arrives on a connection thread. It is not a
// way to sleep: waiting ends as soon as the latch is signalled.
//
// On a VirtualRuntime the wait turns the main loop on virtual time instead of blocking, so
// replies posted there arrive and the time-out passes on the virtual clock.
#include <condition_variable>
#include <mutex>

#include "platform/runtime.h"

namespace platform {

class Latch {
public:
    // May be called from any thread, more than once.
    void signal();
    bool isSignalled() const;
    // True when the latch was signalled before `timeout` passed on the runtime's clock.
    bool wait(Runtime& runtime, Duration timeout);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_signalledCondition;
    bool m_signalled = false;
};

}  // namespace platform
