#pragma once
// The ready queue and timer heap shared by the loop backends: FIFO for posted work, and
// deadline order (ties in posting order) for delayed work. Thread-safe.
#include <deque>
#include <mutex>
#include <optional>
#include <queue>
#include <vector>

#include "platform/executor.h"

namespace platform {

class TimerQueue {
public:
    void push(Task task);
    void pushAt(MonoTime deadline, WorkItem item, Task task);
    // Moves timers due at `now` to the ready queue, then pops the first ready task.
    std::optional<Task> popReady(MonoTime now);
    std::optional<MonoTime> nextDeadline();
    bool hasReady();
    std::size_t pendingCount();
    void clear();

private:
    struct Timed {
        MonoTime deadline;
        std::uint64_t sequence;
        WorkItem item;
        Task task;
    };
    struct Later {
        bool operator()(const Timed& a, const Timed& b) const {
            return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
        }
    };
    void dropCancelledTopLocked();

    std::mutex m_mutex;
    std::deque<Task> m_ready;
    std::priority_queue<Timed, std::vector<Timed>, Later> m_timers;
    std::uint64_t m_sequence = 0;
};

}  // namespace platform
