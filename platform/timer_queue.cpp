/*
 * Keeps posted tasks and delayed ones under one mutex. popReady() is where the two meet: due
 * timers are appended behind the tasks already waiting, and the front task is returned for the
 * caller to run outside the lock. A timer that falls due therefore counts for hasReady() only once
 * popReady() has moved it.
 */
#include "platform/timer_queue.h"

namespace platform {

void TimerQueue::push(Task task) {
    std::lock_guard lock(m_mutex);
    m_ready.push_back(std::move(task));
}

void TimerQueue::pushAt(MonoTime deadline, WorkItem item, Task task) {
    std::lock_guard lock(m_mutex);
    m_timers.push(Timed{deadline, m_sequence++, std::move(item), std::move(task)});
}

// Called with m_mutex held. A cancelled timer below the top stays until it gets there, since the
// heap gives up only its top.
void TimerQueue::dropCancelledTopLocked() {
    while (!m_timers.empty() && m_timers.top().item.isCancelled()) m_timers.pop();
}

std::optional<Task> TimerQueue::popReady(MonoTime now) {
    std::lock_guard lock(m_mutex);
    dropCancelledTopLocked();
    while (!m_timers.empty() && m_timers.top().deadline <= now) {
        // top() is const; the cast allows a move instead of a copy, and the emptied entry is
        // popped at once.
        Timed timed = std::move(const_cast<Timed&>(m_timers.top()));
        m_timers.pop();
        WorkItem item = timed.item;
        Task task = std::move(timed.task);
        m_ready.push_back([item, task = std::move(task)] {
            // Asked when the task runs, not when it was moved, so a cancellation in between can
            // still be noticed.
            if (item.beginRun()) task();
        });
        dropCancelledTopLocked();
    }
    if (m_ready.empty()) return std::nullopt;
    Task task = std::move(m_ready.front());
    m_ready.pop_front();
    return task;
}

std::optional<MonoTime> TimerQueue::nextDeadline() {
    std::lock_guard lock(m_mutex);
    dropCancelledTopLocked();
    if (m_timers.empty()) return std::nullopt;
    return m_timers.top().deadline;
}

bool TimerQueue::hasReady() {
    std::lock_guard lock(m_mutex);
    return !m_ready.empty();
}

std::size_t TimerQueue::pendingCount() {
    std::lock_guard lock(m_mutex);
    dropCancelledTopLocked();
    return m_ready.size() + m_timers.size();
}

void TimerQueue::clear() {
    std::deque<Task> ready;
    decltype(m_timers) timers;
    {
        std::lock_guard lock(m_mutex);
        ready.swap(m_ready);
        timers.swap(m_timers);
    }
    // Destroyed outside the lock: a task's captures may post on destruction.
}

}  // namespace platform
