#pragma once
// The application's main queue for a test that drives real processes: a poll loop running on
// a thread of its own, the runtime over it, and onMain() to run code there and wait for it.
#include <future>
#include <thread>
#include <utility>

#include "platform/poll_loop.h"
#include "platform/runtime.h"

namespace voltaro::testing {

class MainQueueThread {
public:
    MainQueueThread() : m_runtime(m_loop), m_thread([this] { m_loop.run(); }) {}
    ~MainQueueThread() { stop(); }
    MainQueueThread(const MainQueueThread&) = delete;
    MainQueueThread& operator=(const MainQueueThread&) = delete;

    platform::ThreadedRuntime& runtime() { return m_runtime; }

    // Runs f on the main queue and returns its result once it ran.
    template <class F>
    auto onMain(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        m_loop.post([&task] { task(); });
        return result.get();
    }

    // Ends the loop and its thread; nothing runs on the main queue afterwards.
    void stop() {
        if (!m_thread.joinable()) return;
        m_loop.stop();
        m_thread.join();
    }

private:
    platform::PollLoop m_loop;
    platform::ThreadedRuntime m_runtime;
    std::thread m_thread;
};

}  // namespace voltaro::testing
