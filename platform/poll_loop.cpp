/*
 * Runs posted tasks, timers and descriptor callbacks on one thread. Other threads change the queue
 * or the watch table and then write to an eventfd, which ends a sleeping poll() so the loop sees
 * the change. One pass of runOnce() runs ready tasks, polls a snapshot of the watches no longer
 * than the next deadline allows, calls the callbacks and runs ready tasks again.
 */
#include "platform/poll_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

PollLoop::PollLoop() { m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

PollLoop::~PollLoop() {
    m_queue.clear();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void PollLoop::post(Task task) {
    m_queue.push(std::move(task));
    wake();
}

void PollLoop::postAt(MonoTime deadline, WorkItem item, Task task) {
    m_queue.pushAt(deadline, std::move(item), std::move(task));
    wake();
}

bool PollLoop::isCurrent() const { return m_thread.load() == std::this_thread::get_id(); }

int PollLoop::watch(int fd, short events, FdCallback callback) {
    std::lock_guard lock(m_watchMutex);
    int id = m_nextWatchId++;
    m_watches[id] = Watch{fd, events, std::make_shared<FdCallback>(std::move(callback))};
    wake();
    return id;
}

// The mask is copied into the poll set on each pass, so a sleeping loop must wake to use a new
// one. An unknown id changes nothing.
void PollLoop::setEvents(int watchId, short events) {
    std::lock_guard lock(m_watchMutex);
    auto it = m_watches.find(watchId);
    if (it != m_watches.end()) it->second.events = events;
    wake();
}

// When called off the loop's thread, a callback the loop has already picked up can still be
// running after this returns.
void PollLoop::unwatch(int watchId) {
    std::lock_guard lock(m_watchMutex);
    m_watches.erase(watchId);
    wake();
}

void PollLoop::wake() {
    if (isCurrent()) return;  // the loop polls again before it sleeps
    std::uint64_t one = 1;
    ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    (void)n;
}

void PollLoop::drainWake() {
    std::uint64_t value;
    // One read takes the whole eventfd count, so three wakes need one; the next read fails on the
    // empty non-blocking counter and ends the loop.
    while (::read(m_wakeFd, &value, sizeof value) > 0) {
    }
}

void PollLoop::dispatchReady() {
    // Run only what is ready now, so a task that re-posts itself cannot starve the fds.
    std::size_t budget = 1024;
    while (budget-- > 0) {
        auto task = m_queue.popReady(clock().now());
        if (!task) break;
        (*task)();
    }
}

void PollLoop::run() {
    m_thread = std::this_thread::get_id();
    m_stopped = false;
    while (!m_stopped.load()) runOnce(std::chrono::hours(1));
}

void PollLoop::runOnce(Duration timeout) {
    m_thread = std::this_thread::get_id();
    dispatchReady();
    if (m_stopped.load()) return;

    std::vector<pollfd> fds;
    std::vector<int> ids;
    fds.push_back({m_wakeFd, POLLIN, 0});
    ids.push_back(0);
    {
        std::lock_guard lock(m_watchMutex);
        for (const auto& [id, w] : m_watches) {
            fds.push_back({w.fd, w.events, 0});
            ids.push_back(id);
        }
    }

    Duration wait = timeout;
    if (m_queue.hasReady()) wait = Duration::zero();
    if (auto next = m_queue.nextDeadline()) {
        Duration untilNext = *next - clock().now();
        if (untilNext < wait) wait = untilNext;
    }
    // A deadline already past gives a negative wait, which poll() would take as no limit.
    if (wait < Duration::zero()) wait = Duration::zero();
    // Round up so a timer is never woken a fraction of a millisecond early and spun on.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(ms, 3'600'000)));
    if (n < 0 && errno != EINTR) return;
    if (n > 0) {
        if (fds[0].revents) drainWake();
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            // Shared ownership keeps the callable alive if it unwatches itself, and calling it
            // outside the non-recursive lock lets it change the watches.
            std::shared_ptr<FdCallback> callback;
            {
                std::lock_guard lock(m_watchMutex);
                auto it = m_watches.find(ids[i]);
                if (it == m_watches.end()) continue;  // removed by an earlier callback
                callback = it->second.callback;
            }
            (*callback)(fds[i].revents);
        }
    }
    dispatchReady();
}

void PollLoop::stop() {
    m_stopped = true;
    // Written directly, since wake() does nothing on the loop's own thread.
    std::uint64_t one = 1;
    ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    (void)n;
}

}  // namespace platform
