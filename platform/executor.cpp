/*
 * Implements the cancellable handle for posted work, and the delayed and repeating scheduling
 * built on a backend's postAt(). Copies of a handle share one atomic phase that leaves 0 only
 * once, to 1 when run or to 2 when cancelled, so the first of two racing calls wins. Repeating
 * work posts a fresh one-shot item for each firing and keeps a separate handle for the caller.
 */
#include "platform/executor.h"

namespace platform {

WorkItem WorkItem::make() {
    WorkItem item;
    item.m_state = std::make_shared<State>();
    return item;
}

void WorkItem::cancel() const {
    if (!m_state) return;
    int expected = 0;
    m_state->phase.compare_exchange_strong(expected, 2);
}

bool WorkItem::isCancelled() const { return m_state && m_state->phase.load() == 2; }

bool WorkItem::isPending() const { return m_state && m_state->phase.load() == 0; }

bool WorkItem::isAlive() const { return isPending(); }

bool WorkItem::beginRun() const {
    // An item without state cannot be cancelled, so its work may run.
    if (!m_state) return true;
    int expected = 0;
    return m_state->phase.compare_exchange_strong(expected, 1);
}

WorkItem Executor::postAfter(Duration delay, Task task) {
    WorkItem item = WorkItem::make();
    postAt(clock().now() + delay, item, std::move(task));
    return item;
}

namespace {

// Each firing schedules the next from the previous deadline, so the period does not drift;
// a firing that is late by more than a period skips ahead instead of bursting.
struct RepeatingState : std::enable_shared_from_this<RepeatingState> {
    Executor* executor;
    Duration interval;
    Task task;
    // Kept out of postAt(): beginRun() would move it to phase 1 and end the repetition.
    WorkItem handle;
    MonoTime deadline;

    void arm() {
        auto self = shared_from_this();
        WorkItem step = WorkItem::make();
        executor->postAt(deadline, step, [self] { self->fire(); });
    }
    void fire() {
        if (!handle.isAlive()) return;
        task();
        // The task may have cancelled its own handle.
        if (!handle.isAlive()) return;
        deadline += interval;
        MonoTime now = executor->clock().now();
        // With interval 10 and deadline 100, a firing that ends at 103 is followed by 110; one
        // that ends at 125 by 135.
        if (deadline <= now) deadline = now + interval;
        arm();
    }
};

}  // namespace

WorkItem Executor::scheduleRepeating(Duration interval, Task task) {
    auto state = std::make_shared<RepeatingState>();
    state->executor = this;
    state->interval = interval > Duration::zero() ? interval : Duration(1);
    state->task = std::move(task);
    state->handle = WorkItem::make();
    state->deadline = clock().now() + state->interval;
    state->arm();
    return state->handle;
}

}  // namespace platform
