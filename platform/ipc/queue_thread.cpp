/*
 * Runs a PollLoop on its own thread, which shares ownership of the loop and so keeps it alive
 * after a detach. Stopping and waiting are themselves posted work, which places them behind
 * whatever was posted earlier.
 */
#include "platform/ipc/queue_thread.h"

#include <pthread.h>

#include <future>

namespace platform::ipc {

QueueThread::QueueThread() : m_loop(std::make_shared<PollLoop>()) {
    std::promise<void> started;
    auto ready = started.get_future();
    m_thread = std::thread([loop = m_loop, &started] {
        pthread_setname_np(pthread_self(), "ipc-queue");
        loop->post([&started] { started.set_value(); });
        loop->run();
    });
    // The constructor returns only once the loop has run its first task.
    ready.wait();
}

void QueueThread::stopAfterPostedWork() {
    // Posted work runs in order, so everything posted before this runs before the loop stops.
    m_loop->post([loop = m_loop.get()] { loop->stop(); });
}

void QueueThread::detach() {
    if (!m_thread.joinable()) return;
    stopAfterPostedWork();
    m_thread.detach();
}

void QueueThread::waitForPostedWork() {
    // Waiting on the queue's own thread would block the very work being waited for.
    if (isCurrent()) return;
    std::promise<void> done;
    auto finished = done.get_future();
    m_loop->post([&done] { done.set_value(); });
    finished.wait();
}

QueueThread::~QueueThread() {
    if (!m_thread.joinable()) return;
    stopAfterPostedWork();
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

}  // namespace platform::ipc
