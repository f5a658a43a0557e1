#pragma once
// Executor: a place where work runs, one task at a time, in the order posted; delayed work
// runs at or after its deadline. The main queue, every serial queue and the loops of the
// helper and the simulator are executors. Three backends run the main queue: ManualLoop
// (virtual time, tests), PollLoop (helper, simulator, serial-queue threads) and QtMainLoop
// (the application, platform/qt/). A backend only has to provide post, postAt and isCurrent.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/clock.h"

namespace platform {

using Task = std::function<void()>;

// A handle to posted work. Cancelling before the work runs keeps it from running; cancelling
// after is harmless. Copies share one state. A default-constructed item is already "done".
class WorkItem {
public:
    WorkItem() = default;
    static WorkItem make();

    void cancel() const;
    bool isCancelled() const;
    bool isPending() const;  // posted, not yet run or cancelled
    explicit operator bool() const { return m_state != nullptr; }

    // For backends: marks the item as run; false when it was cancelled first.
    bool beginRun() const;
    // For repeating work: the item stays pending across its firings.
    bool isAlive() const;

private:
    struct State {
        std::atomic<int> phase{0};  // 0 pending, 1 ran, 2 cancelled
    };
    std::shared_ptr<State> m_state;
};

class Executor {
public:
    virtual ~Executor() = default;

    virtual void post(Task task) = 0;
    virtual void postAt(MonoTime deadline, WorkItem item, Task task) = 0;
    virtual const Clock& clock() const = 0;
    // True on the thread (or the virtual queue) that is running this executor's work.
    virtual bool isCurrent() const = 0;

    WorkItem postAfter(Duration delay, Task task);
    // Fires every interval, the first time one interval after scheduling; cancel to stop.
    WorkItem scheduleRepeating(Duration interval, Task task);
};

}  // namespace platform
