#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ipc/socket_util.h"
#include "platform/ipc/wire.h"
#include "platform/sim/sim_transport.h"

namespace platform::sim {

namespace {

// A lost link is tried again this often in the background.
constexpr int kReconnectIntervalMs = 250;

// Writes all of `bytes` to a non-blocking socket, waiting for room up to the deadline.
bool writeAll(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
            continue;
        }
        return false;
    }
    return true;
}

void drain(int fd) {
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Replies are read by whoever waits for one: a call that finds nobody reading reads the link
// itself until its own reply is in, handing the others' replies to them, and then leaves the
// reading to the next waiting call ("leader reads"). The one background thread reads only while
// no call is in flight (for events), delivers every event, and reconnects a lost link. Only the
// thread that holds the reading role reads or closes the link.
class SocketTransport final : public Transport {
public:
    SocketTransport(std::filesystem::path path, std::chrono::milliseconds timeout)
        : m_path(std::move(path)), m_timeout(timeout) {
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
            m_wakeRead = wake[0];
            m_wakeWrite = wake[1];
            m_background = std::thread([this] {
                pthread_setname_np(pthread_self(), "sim-link");
                backgroundLoop();
            });
        }
    }

    ~SocketTransport() override {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_backgroundWake.notify_all();
        kick();
        if (m_background.joinable()) m_background.join();
        if (m_fd >= 0) ::close(m_fd);
        if (m_wakeRead >= 0) ::close(m_wakeRead);
        if (m_wakeWrite >= 0) ::close(m_wakeWrite);
    }

    Status open() {
        std::lock_guard lock(m_mutex);
        return openLocked();
    }

    Result<Json> call(std::string_view op, Json args) override {
        auto result = callLocked(op, std::move(args));
        runReopenHooks();
        return result;
    }

    void setEventHandler(EventHandler handler) override {
        std::lock_guard lock(m_handlerMutex);
        m_handler = std::move(handler);
    }

    void onReopen(std::function<void()> hook) override {
        std::lock_guard lock(m_mutex);
        m_reopenHooks.push_back(std::move(hook));
    }

private:
    using Clock = std::chrono::steady_clock;

    Result<Json> callLocked(std::string_view op, Json args) {
        std::unique_lock lock(m_mutex);
        // A subscription holds across links: made again whenever a link opens.
        if (op == "subscribe") m_subscriptions.push_back(args);
        if (m_fd < 0) {
            if (auto s = openLocked(); !s) return s.error();
            if (op == "subscribe") return Json(true);
        }
        std::int64_t id = m_nextId++;
        auto frame = ipc::encodeFrame(Json{{"id", id}, {"op", op}, {"args", std::move(args)}});
        if (!frame) return frame.error();
        if (!writeAll(m_fd, *frame, m_timeout)) {
            // Whoever reads next sees the link end and marks it lost.
            ::shutdown(m_fd, SHUT_RDWR);
            return makeError("the simulator link is down: " + m_path.string());
        }
        auto& slot = m_pending[id];
        ++m_calls;
        const auto deadline = Clock::now() + m_timeout;
        bool timedOut = false;
        while (!slot.reply && !slot.lost) {
            const auto now = Clock::now();
            if (now >= deadline) {
                timedOut = true;
                break;
            }
            if (!m_reading && m_fd >= 0) {
                readOnce(lock, m_fd, deadline - now);
                continue;
            }
            m_changed.wait_until(lock, deadline);
        }
        std::optional<Json> reply = std::move(slot.reply);
        m_pending.erase(id);
        // The background thread reads again once no call is left to do it.
        if (--m_calls == 0) m_lastCallEnded = Clock::now();
        if (timedOut) return makeError("the simulator did not answer " + std::string(op) + " in time");
        if (!reply) return makeError("the simulator link closed during " + std::string(op));
        if (auto error = reply->find("error"); error != reply->end())
            return makeError(error->is_string() ? error->get<std::string>() : "error");
        if (auto value = reply->find("reply"); value != reply->end()) return std::move(*value);
        return Json();
    }

    Status openLocked() {
        if (m_stopping) return makeError("the simulator link is closing");
        auto fd = ipc::connectUnixSocket(m_path);
        if (!fd) return makeError("cannot reach the simulator at " + m_path.string() + ": " + fd.errorMessage());
        m_fd = *fd;
        m_frames = ipc::FrameReader();
        // Subscriptions of a previous link are made again, without waiting for their replies.
        for (const auto& args : m_subscriptions) {
            auto frame = ipc::encodeFrame(Json{{"id", m_nextId++}, {"op", "subscribe"}, {"args", args}});
            if (frame) writeAll(m_fd, *frame, m_timeout);
        }
        if (m_everOpened) m_reopenDue = true;
        m_everOpened = true;
        m_changed.notify_all();
        m_backgroundWake.notify_one();
        kick();
        return success();
    }

    void runReopenHooks() {
        std::vector<std::function<void()>> hooks;
        {
            std::lock_guard lock(m_mutex);
            if (!m_reopenDue) return;
            m_reopenDue = false;
            hooks = m_reopenHooks;
        }
        for (auto& hook : hooks) hook();
    }

    void kick() {
        if (m_wakeWrite < 0) return;
        char c = 1;
        [[maybe_unused]] auto n = ::write(m_wakeWrite, &c, 1);
    }

    // Takes the reading role, waits up to `wait` for bytes on `fd`, reads what is there and
    // hands every complete frame to its caller (events to the background thread), then gives
    // the role back. Called and returns with `lock` held; reads with it released.
    void readOnce(std::unique_lock<std::mutex>& lock, int fd, Clock::duration wait) {
        m_reading = true;
        lock.unlock();
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<decltype(ms)>(ms, 60'000)));
        ssize_t n = 0;
        bool ended = false;
        std::vector<Json> docs;
        if (r > 0) {
            n = ::recv(fd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                n = 0;
            } else if (n <= 0 || !m_frames.append(std::string_view(m_buffer.data(), static_cast<std::size_t>(n)))) {
                ended = true;
            }
            while (!ended) {
                auto body = m_frames.nextView();
                if (!body) break;
                auto doc = ipc::decodeDocument(*body, kReplyLimits);
                if (doc && doc->is_object()) docs.push_back(std::move(*doc));
            }
        }
        lock.lock();
        m_reading = false;
        bool events = false;
        for (auto& doc : docs) events |= deliverLocked(std::move(doc));
        if (ended) markLostLocked();
        m_changed.notify_all();
        if (events || ended) {
            m_backgroundWake.notify_one();
            kick();
        }
    }

    // Returns whether `doc` was an event (queued for the background thread).
    bool deliverLocked(Json doc) {
        if (doc.contains("event")) {
            m_events.push_back(std::move(doc));
            return true;
        }
        auto id = doc.find("id");
        if (id == doc.end() || !id->is_number_integer()) return false;
        auto it = m_pending.find(id->get<std::int64_t>());
        if (it != m_pending.end()) it->second.reply = std::move(doc);
        return false;
    }

    // The link ended: every waiting call fails; a call or the background thread opens the next.
    void markLostLocked() {
        for (auto& [id, slot] : m_pending) slot.lost = true;
        ::close(m_fd);
        m_fd = -1;
        m_frames = ipc::FrameReader();
    }

    void deliverEvents(std::unique_lock<std::mutex>& lock) {
        while (!m_events.empty()) {
            std::deque<Json> events;
            events.swap(m_events);
            lock.unlock();
            EventHandler handler;
            {
                std::lock_guard handlerLock(m_handlerMutex);
                handler = m_handler;
            }
            if (handler)
                for (const auto& event : events) handler(event);
            lock.lock();
        }
    }

    // Reads while no call is in flight, delivers the events, and reconnects a lost link.
    void backgroundLoop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            deliverEvents(lock);
            if (m_stopping) return;
            if (m_fd >= 0 && (m_calls > 0 || m_reading || Clock::now() - m_lastCallEnded < kQuietBeforeReading)) {
                // The calls read for themselves and wake this thread for the events they read
                // and a link they lost. It reads again once the calls have paused: watching the
                // link between calls would wake it with every reply.
                m_backgroundWake.wait_for(lock, kQuietBeforeReading,
                                          [&] { return m_stopping || !m_events.empty() || m_fd < 0; });
                continue;
            }
            const int fd = m_fd;
            const bool retry = m_everOpened;
            lock.unlock();
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
            if (fd < 0) {
                ::poll(&fds[1], 1, retry ? kReconnectIntervalMs : -1);
            } else {
                ::poll(fds, 2, -1);
            }
            drain(m_wakeRead);
            lock.lock();
            if (m_stopping) return;
            if (fd < 0) {
                // The reopen hooks run with the next call: they make calls themselves.
                if (m_fd < 0 && m_everOpened) ignoreError(openLocked(), "tried again shortly");
                continue;
            }
            // Bytes for nobody in particular (an event, a late reply): read them unless the
            // link changed or a call has taken over meanwhile.
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && m_fd == fd && !m_reading && m_calls == 0)
                readOnce(lock, fd, Clock::duration::zero());
        }
    }

    // How long the calls must pause before the background thread watches the link again; an
    // event that comes meanwhile without a call to read it waits at most this long.
    static constexpr auto kQuietBeforeReading = std::chrono::milliseconds(20);

    // The daemon is trusted as far as the frame bounds go; its machine state nests deeper and
    // holds more values than a request to the helper.
    static constexpr ipc::DecodeLimits kReplyLimits{ipc::kMaxFrameBytes, 64};

    struct Pending {
        std::optional<Json> reply;
        bool lost = false;
    };

    std::filesystem::path m_path;
    std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    // Every change a call may wait for: a reply or a lost link, the reading role given back, a
    // new link, the end.
    std::condition_variable m_changed;
    // The background thread's own: the last call done, an event queued, a link lost or new, the end.
    std::condition_variable m_backgroundWake;
    int m_fd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    bool m_stopping = false;
    bool m_everOpened = false;
    bool m_reopenDue = false;
    bool m_reading = false;
    int m_calls = 0;
    Clock::time_point m_lastCallEnded;
    std::thread m_background;
    std::int64_t m_nextId = 1;
    std::map<std::int64_t, Pending> m_pending;
    std::deque<Json> m_events;
    std::vector<Json> m_subscriptions;
    std::vector<std::function<void()>> m_reopenHooks;
    // Only the thread that holds the reading role touches these.
    ipc::FrameReader m_frames;
    std::array<char, 65536> m_buffer{};
    std::mutex m_handlerMutex;
    EventHandler m_handler;
};

}  // namespace

Result<std::shared_ptr<Transport>> connectSocket(const std::filesystem::path& socket,
                                                 std::chrono::milliseconds timeout) {
    auto transport = std::make_shared<SocketTransport>(socket, timeout);
    if (auto s = transport->open(); !s) return s.error();
    return std::shared_ptr<Transport>(transport);
}

std::shared_ptr<Transport> socketTransport(const std::filesystem::path& socket, std::chrono::milliseconds timeout) {
    return std::make_shared<SocketTransport>(socket, timeout);
}

}  // namespace platform::sim
