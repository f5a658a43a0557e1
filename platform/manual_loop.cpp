/*
 * Drives a timer queue from a virtual clock that moves only when advance() or runUntil() sets it.
 * Both drain the work due now, jump to the next deadline and drain again, so a task sees the clock
 * at its own deadline when stepped to.
 */
#include "platform/manual_loop.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
// A loop that keeps posting work for "now" forever is a test bug; stop it loudly.
constexpr std::size_t kMaxTasksPerTurn = 5'000'000;
}

ManualLoop::ManualLoop() : m_owner(std::this_thread::get_id()) {}

void ManualLoop::post(Task task) { m_queue.push(std::move(task)); }

void ManualLoop::postAt(MonoTime deadline, WorkItem item, Task task) {
    m_queue.pushAt(deadline, std::move(item), std::move(task));
}

bool ManualLoop::isCurrent() const { return std::this_thread::get_id() == m_owner; }

std::size_t ManualLoop::runUntilIdle() {
    std::size_t count = 0;
    while (auto task = m_queue.popReady(m_clock.now())) {
        (*task)();
        if (++count > kMaxTasksPerTurn) {
            std::fprintf(stderr, "ManualLoop: work keeps posting itself without end\n");
            std::abort();
        }
    }
    return count;
}

void ManualLoop::advance(Duration d) {
    const MonoTime target = m_clock.now() + d;
    runUntilIdle();
    // The next deadline is read afresh each round because tasks may add earlier ones. With work at
    // 3 and 7, advancing by 10 from 0 stops at 3, 7 and finally 10.
    while (true) {
        auto next = m_queue.nextDeadline();
        if (!next || *next > target) break;
        m_clock.setNow(*next);
        runUntilIdle();
    }
    m_clock.setNow(target);
    runUntilIdle();
}

bool ManualLoop::runUntil(const std::function<bool()>& predicate, Duration limit) {
    const MonoTime target = m_clock.now() + limit;
    runUntilIdle();
    while (!predicate()) {
        auto next = m_queue.nextDeadline();
        if (!next || *next > target) {
            // Nothing more falls due within the limit, so the clock goes to its end and the
            // predicate gets one last check. On success the clock stays at the deadline that
            // satisfied it.
            m_clock.setNow(target);
            runUntilIdle();
            return predicate();
        }
        m_clock.setNow(*next);
        runUntilIdle();
    }
    return true;
}

}  // namespace platform
