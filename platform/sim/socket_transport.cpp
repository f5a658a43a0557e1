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

// The requests that change what the daemon keeps for one connection and sends back unasked:
// the topics it sends events of, and the root-domain registrations it sends sleep notices to.
bool isSessionOp(std::string_view op) {
    return op == "subscribe" || op == "power.register" || op == "power.unregister" || op == "power.allow" ||
           op == "power.cancel";
}

// Two connections to the daemon. The calls' connection carries every other request and is read
// only by the calls waiting on it: a call that finds nobody reading reads the link itself until
// its own reply is in, handing the others' replies to them, and then leaves the reading to the
// next waiting call ("leader reads"). Nothing reads it between calls, so replies wake nobody but
// their callers. The events' connection carries the subscriptions and the root-domain
// registrations, and so every event; the one background thread reads it, delivers the events
// and the replies that came on it, and opens it again when it is lost. Only the thread that
// holds a link's reading role reads or closes that link.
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
        for (Link* link : {&m_callLink, &m_eventLink})
            if (link->fd >= 0) ::close(link->fd);
        if (m_wakeRead >= 0) ::close(m_wakeRead);
        if (m_wakeWrite >= 0) ::close(m_wakeWrite);
    }

    Status open() {
        std::lock_guard lock(m_mutex);
        return openLocked(m_callLink);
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

    struct Link {
        int fd = -1;
        bool everOpened = false;
        bool reading = false;
        // Only the thread that holds the reading role touches these.
        ipc::FrameReader frames;
        std::array<char, 65536> buffer;  // left unwritten: only what recv fills becomes resident
    };

    Result<Json> callLocked(std::string_view op, Json args) {
        std::unique_lock lock(m_mutex);
        const bool session = isSessionOp(op);
        Link& link = session ? m_eventLink : m_callLink;
        // A subscription holds across links: made again whenever the events' link opens.
        if (op == "subscribe") m_subscriptions.push_back(args);
        if (!session) {
            // A call after a daemon restart makes the machine's memory of this client again at
            // once rather than at the background thread's next try.
            if (m_eventLink.fd < 0 && m_eventLink.everOpened)
                ignoreError(openLocked(m_eventLink), "tried again shortly");
            readBetweenCalls(lock);
        }
        if (link.fd < 0) {
            if (auto s = openLocked(link); !s) return s.error();
            if (op == "subscribe") return Json(true);
        }
        std::int64_t id = m_nextId++;
        auto frame = ipc::encodeFrame(Json{{"id", id}, {"op", op}, {"args", std::move(args)}});
        if (!frame) return frame.error();
        if (!writeAll(link.fd, *frame, m_timeout)) {
            // Whoever reads next sees the link end and marks it lost.
            ::shutdown(link.fd, SHUT_RDWR);
            return makeError("the simulator link is down: " + m_path.string());
        }
        auto& slot = m_pending[id];
        slot.link = &link;
        // The events' link is the background thread's to read, while it runs; an event handler
        // that calls on it reads the reply itself.
        const bool readsItself =
            !session || !m_background.joinable() || std::this_thread::get_id() == m_background.get_id();
        const auto deadline = Clock::now() + m_timeout;
        bool timedOut = false;
        while (!slot.reply && !slot.lost) {
            const auto now = Clock::now();
            if (now >= deadline) {
                timedOut = true;
                break;
            }
            if (readsItself && !link.reading && link.fd >= 0) {
                readOnce(lock, link, deadline - now);
                continue;
            }
            m_changed.wait_until(lock, deadline);
        }
        std::optional<Json> reply = std::move(slot.reply);
        m_pending.erase(id);
        if (timedOut) return makeError("the simulator did not answer " + std::string(op) + " in time");
        if (!reply) return makeError("the simulator link closed during " + std::string(op));
        if (auto error = reply->find("error"); error != reply->end())
            return makeError(error->is_string() ? error->get<std::string>() : "error");
        if (auto value = reply->find("reply"); value != reply->end()) return std::move(*value);
        return Json();
    }

    // What came on the calls' link while no call read it (its end when the daemon went away, a
    // reply that came after its time-out), taken in before the next request goes out, so the
    // request goes to a live link.
    void readBetweenCalls(std::unique_lock<std::mutex>& lock) {
        Link& link = m_callLink;
        if (link.fd < 0 || link.reading) return;
        pollfd p{link.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) readOnce(lock, link, Clock::duration::zero());
    }

    Status openLocked(Link& link) {
        if (m_stopping) return makeError("the simulator link is closing");
        auto fd = ipc::connectUnixSocket(m_path);
        if (!fd) return makeError("cannot reach the simulator at " + m_path.string() + ": " + fd.errorMessage());
        link.fd = *fd;
        link.frames = ipc::FrameReader();
        if (&link == &m_eventLink) {
            // Subscriptions of a previous link are made again, without waiting for their replies.
            for (const auto& args : m_subscriptions) {
                auto frame = ipc::encodeFrame(Json{{"id", m_nextId++}, {"op", "subscribe"}, {"args", args}});
                if (frame) writeAll(link.fd, *frame, m_timeout);
            }
            // What the machine forgot with the link (its registrations) is made again.
            if (link.everOpened) m_reopenDue = true;
            m_backgroundWake.notify_one();
            kick();
        }
        link.everOpened = true;
        m_changed.notify_all();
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

    // Takes the reading role of `link`, waits up to `wait` for bytes, reads all that is there and
    // hands every complete frame to its caller (events to the background thread), then gives
    // the role back. Called and returns with `lock` held; reads with it released.
    void readOnce(std::unique_lock<std::mutex>& lock, Link& link, Clock::duration wait) {
        link.reading = true;
        const int fd = link.fd;
        lock.unlock();
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<decltype(ms)>(ms, 60'000)));
        bool ended = false;
        std::vector<Json> docs;
        // Everything already queued, so an event that came with a reply is not left behind.
        for (int reads = 0; r > 0 && !ended && reads < kReadsPerTurn; ++reads) {
            ssize_t n = ::recv(fd, link.buffer.data(), link.buffer.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0 || !link.frames.append(std::string_view(link.buffer.data(), static_cast<std::size_t>(n)))) {
                ended = true;
                break;
            }
            while (auto body = link.frames.nextView()) {
                auto doc = ipc::decodeDocument(*body, kReplyLimits);
                if (doc && doc->is_object()) docs.push_back(std::move(*doc));
            }
            if (static_cast<std::size_t>(n) < link.buffer.size()) break;
        }
        lock.lock();
        link.reading = false;
        bool events = false;
        for (auto& doc : docs) events |= deliverLocked(std::move(doc));
        if (ended) markLostLocked(link);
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

    // The link ended: every call waiting on it fails; a call or the background thread opens the next.
    void markLostLocked(Link& link) {
        for (auto& [id, slot] : m_pending)
            if (slot.link == &link) slot.lost = true;
        ::close(link.fd);
        link.fd = -1;
        link.frames = ipc::FrameReader();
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

    // Reads the events' link, delivers the events, and reopens the link when it is lost.
    void backgroundLoop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            deliverEvents(lock);
            if (m_stopping) return;
            const int fd = m_eventLink.fd;
            if (fd < 0 && !m_eventLink.everOpened) {
                // Nothing subscribed yet: events come only through the calls' link.
                m_backgroundWake.wait(lock, [&] { return m_stopping || !m_events.empty() || m_eventLink.fd >= 0; });
                continue;
            }
            lock.unlock();
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
            if (fd < 0) {
                ::poll(&fds[1], 1, kReconnectIntervalMs);
            } else {
                ::poll(fds, 2, -1);
            }
            drain(m_wakeRead);
            lock.lock();
            if (m_stopping) return;
            if (fd < 0) {
                // The reopen hooks run with the next call: they make calls themselves.
                if (m_eventLink.fd < 0) ignoreError(openLocked(m_eventLink), "tried again shortly");
                continue;
            }
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && m_eventLink.fd == fd && !m_eventLink.reading)
                readOnce(lock, m_eventLink, Clock::duration::zero());
        }
    }

    // A reader takes at most this many buffers in one turn, so a flood cannot hold the role.
    static constexpr int kReadsPerTurn = 16;

    // The daemon is trusted as far as the frame bounds go; its machine state nests deeper and
    // holds more values than a request to the helper.
    static constexpr ipc::DecodeLimits kReplyLimits{ipc::kMaxFrameBytes, 64};

    struct Pending {
        const Link* link = nullptr;
        std::optional<Json> reply;
        bool lost = false;
    };

    std::filesystem::path m_path;
    std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    // Every change a call may wait for: a reply or a lost link, a reading role given back, a
    // new link, the end.
    std::condition_variable m_changed;
    // The background thread's own: an event queued, the events' link lost or new, the end.
    std::condition_variable m_backgroundWake;
    Link m_callLink;
    Link m_eventLink;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    bool m_stopping = false;
    bool m_reopenDue = false;
    std::thread m_background;
    std::int64_t m_nextId = 1;
    std::map<std::int64_t, Pending> m_pending;
    std::deque<Json> m_events;
    std::vector<Json> m_subscriptions;
    std::vector<std::function<void()>> m_reopenHooks;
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
