#pragma once
// ManualLoop: the main queue on virtual time, for tests. Nothing runs until the test turns
// the loop: runUntilIdle() runs everything due now, advance(d) moves the clock forward in
// steps to each deadline on the way, running what falls due in deadline order.
#include <functional>
#include <string>
#include <thread>

#include "platform/executor.h"
#include "platform/timer_queue.h"

namespace platform {

class ManualLoop final : public Executor {
public:
    ManualLoop();

    void post(Task task) override;
    void postAt(MonoTime deadline, WorkItem item, Task task) override;
    const Clock& clock() const override { return m_clock; }
    bool isCurrent() const override;

    VirtualClock& virtualClock() { return m_clock; }
    // Runs every task that is due now, including tasks those tasks post for now.
    std::size_t runUntilIdle();
    void advance(Duration d);
    // Advances in steps until the predicate holds; false when `limit` passes first.
    bool runUntil(const std::function<bool()>& predicate, Duration limit);
    std::size_t pendingCount() { return m_queue.pendingCount(); }
    void clear() { m_queue.clear(); }

private:
    VirtualClock m_clock;
    TimerQueue m_queue;
    std::thread::id m_owner;
};

}  // namespace platform
