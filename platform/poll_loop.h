#pragma once
// PollLoop: a plain event loop over poll(2): file-descriptor watches, posted work and a timer
// heap on the monotonic clock. It is the main loop of the helper and the simulator, and the
// engine of every serial queue thread. post() and postAt() may be called from any thread.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/executor.h"
#include "platform/timer_queue.h"

namespace platform {

class PollLoop final : public Executor {
public:
    enum Events : short { Readable = 0x001, Writable = 0x004 };
    // Called on the loop with the poll revents (error and hang-up bits included).
    using FdCallback = std::function<void(short revents)>;

    PollLoop();
    ~PollLoop() override;
    PollLoop(const PollLoop&) = delete;
    PollLoop& operator=(const PollLoop&) = delete;

    void post(Task task) override;
    void postAt(MonoTime deadline, WorkItem item, Task task) override;
    const Clock& clock() const override { return SystemClock::instance(); }
    bool isCurrent() const override;

    // Watches fd until the returned id is removed; the loop never closes the fd.
    int watch(int fd, short events, FdCallback callback);
    void setEvents(int watchId, short events);
    void unwatch(int watchId);

    // Runs until stop(); the calling thread becomes the loop's thread.
    void run();
    // One poll and dispatch, waiting at most `timeout` for something to happen.
    void runOnce(Duration timeout);
    void stop();
    bool isStopped() const { return m_stopped.load(); }

private:
    void wake();
    void drainWake();
    void dispatchReady();

    struct Watch {
        int fd;
        short events;
        std::shared_ptr<FdCallback> callback;
    };

    TimerQueue m_queue;
    int m_wakeFd = -1;
    std::atomic<bool> m_stopped{false};
    std::atomic<std::thread::id> m_thread{};
    std::mutex m_watchMutex;
    std::map<int, Watch> m_watches;
    int m_nextWatchId = 1;
};

}  // namespace platform
