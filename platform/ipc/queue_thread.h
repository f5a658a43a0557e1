#pragma once
// QueueThread: a serial queue of the link, one PollLoop on a thread of its own. The loop's state
// outlives the handle while its thread runs, so the last owner may be released on the thread
// itself (from inside a callback): the thread is then detached and ends after that callback.
#include <memory>
#include <thread>

#include "platform/poll_loop.h"

namespace platform::ipc {

class QueueThread {
public:
    QueueThread();
    // Stops after the work already posted; joins unless called on the thread itself.
    ~QueueThread();
    QueueThread(const QueueThread&) = delete;
    QueueThread& operator=(const QueueThread&) = delete;

    PollLoop& loop() { return *m_loop; }
    bool isCurrent() const { return m_loop->isCurrent(); }
    // Lets the thread finish the posted work and end on its own; the destructor then no longer waits.
    void detach();
    // Returns once the work already posted has run (at once on the thread itself).
    void waitForPostedWork();

private:
    void stopAfterPostedWork();
    std::shared_ptr<PollLoop> m_loop;
    std::thread m_thread;
};

}  // namespace platform::ipc
