#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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

// One reader thread for the transport's life: it reads the current link, and while there is
// none (after one was lost) reconnects in the background. Calls write under the lock and wait
// for their reply by id.
class SocketTransport final : public Transport {
public:
    SocketTransport(std::filesystem::path path, std::chrono::milliseconds timeout)
        : m_path(std::move(path)), m_timeout(timeout) {
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
            m_wakeRead = wake[0];
            m_wakeWrite = wake[1];
            m_reader = std::thread([this] { readLoop(); });
        }
    }

    ~SocketTransport() override {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        kick();
        if (m_reader.joinable()) m_reader.join();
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
        m_pending[id];
        if (!writeAll(m_fd, *frame, m_timeout)) {
            m_pending.erase(id);
            // The reader sees the link end and marks it lost.
            ::shutdown(m_fd, SHUT_RDWR);
            return makeError("the simulator link is down: " + m_path.string());
        }
        bool done = m_replied.wait_for(lock, m_timeout, [&] { return m_pending[id].has_value() || m_lost.count(id); });
        auto it = m_pending.find(id);
        std::optional<Json> reply = it != m_pending.end() ? std::move(it->second) : std::nullopt;
        m_pending.erase(id);
        m_lost.erase(id);
        if (!done) return makeError("the simulator did not answer " + std::string(op) + " in time");
        if (!reply) return makeError("the simulator link closed during " + std::string(op));
        if (reply->contains("error"))
            return makeError((*reply)["error"].is_string() ? (*reply)["error"].get<std::string>() : "error");
        return (*reply)["reply"];
    }

    Status openLocked() {
        if (m_stopping) return makeError("the simulator link is closing");
        auto fd = ipc::connectUnixSocket(m_path);
        if (!fd) return makeError("cannot reach the simulator at " + m_path.string() + ": " + fd.errorMessage());
        m_fd = *fd;
        // Subscriptions of a previous link are made again, without waiting for their replies.
        for (const auto& args : m_subscriptions) {
            auto frame = ipc::encodeFrame(Json{{"id", m_nextId++}, {"op", "subscribe"}, {"args", args}});
            if (frame) writeAll(m_fd, *frame, m_timeout);
        }
        if (m_everOpened) m_reopenDue = true;
        m_everOpened = true;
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

    void readLoop() {
        char buffer[65536];
        for (;;) {
            int fd;
            bool retry;
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping) return;
                fd = m_fd;
                retry = m_everOpened;
            }
            if (fd < 0) {
                pollfd p{m_wakeRead, POLLIN, 0};
                ::poll(&p, 1, retry ? kReconnectIntervalMs : -1);
                drain(m_wakeRead);
                // The reopen hooks run with the next call: they make calls themselves, whose
                // replies this thread has to read.
                std::lock_guard lock(m_mutex);
                if (m_stopping) return;
                if (m_fd < 0 && m_everOpened) ignoreError(openLocked(), "tried again shortly");
                continue;
            }
            readLink(fd, buffer, sizeof buffer);
        }
    }

    // Reads one link until it ends (then marks it lost) or the reader is woken.
    void readLink(int fd, char* buffer, std::size_t size) {
        ipc::FrameReader frames;
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (fds[1].revents & POLLIN) {
                drain(m_wakeRead);
                std::lock_guard lock(m_mutex);
                if (m_stopping || m_fd != fd) return;
                continue;
            }
            ssize_t n = r < 0 ? -1 : ::recv(fd, buffer, size, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            bool ok = n > 0 && frames.append(std::string_view(buffer, static_cast<std::size_t>(n)));
            while (ok) {
                auto body = frames.next();
                if (!body) break;
                auto doc = json::fromMessagePack(*body);
                if (doc && doc->is_object()) deliver(std::move(*doc));
            }
            if (!ok) {
                std::lock_guard lock(m_mutex);
                if (m_fd == fd) markLostLocked();
                return;
            }
        }
    }

    void deliver(Json doc) {
        if (doc.contains("event")) {
            EventHandler handler;
            {
                std::lock_guard lock(m_handlerMutex);
                handler = m_handler;
            }
            if (handler) handler(doc);
            return;
        }
        if (!doc.contains("id") || !doc["id"].is_number_integer()) return;
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(doc["id"].get<std::int64_t>());
        if (it == m_pending.end()) return;
        it->second = std::move(doc);
        m_replied.notify_all();
    }

    // The link ended: every waiting call fails; a call or the reader opens the next one.
    void markLostLocked() {
        for (auto& [id, reply] : m_pending) m_lost.insert(id);
        m_replied.notify_all();
        ::close(m_fd);
        m_fd = -1;
    }

    std::filesystem::path m_path;
    std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    std::condition_variable m_replied;
    int m_fd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    bool m_stopping = false;
    bool m_everOpened = false;
    bool m_reopenDue = false;
    std::thread m_reader;
    std::int64_t m_nextId = 1;
    std::map<std::int64_t, std::optional<Json>> m_pending;
    std::set<std::int64_t> m_lost;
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
