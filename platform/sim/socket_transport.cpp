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

class SocketTransport final : public Transport, public std::enable_shared_from_this<SocketTransport> {
public:
    SocketTransport(std::filesystem::path path, std::chrono::milliseconds timeout)
        : m_path(std::move(path)), m_timeout(timeout) {}
    ~SocketTransport() override { closeLink(); }

    Status open() {
        std::lock_guard lock(m_mutex);
        return openLocked();
    }

    Result<Json> call(std::string_view op, Json args) override {
        std::unique_lock lock(m_mutex);
        // A subscription holds across links: made again whenever a link opens.
        if (op == "subscribe") m_subscriptions.push_back(args);
        if (m_fd < 0) {
            if (auto s = openLocked(); !s) return s.error();
            if (op == "subscribe") return Json(true);
        }
        std::int64_t id = m_nextId++;
        Json request{{"id", id}, {"op", op}, {"args", args}};
        auto frame = ipc::encodeFrame(request);
        if (!frame) return frame.error();
        m_pending[id];
        if (!writeAll(m_fd, *frame, m_timeout)) {
            m_pending.erase(id);
            dropLinkLocked();
            return makeError("the simulator link is down: " + m_path.string());
        }
        bool done = m_replied.wait_for(lock, m_timeout, [&] { return m_pending[id].has_value() || isBroken(id); });
        auto it = m_pending.find(id);
        std::optional<Json> reply = it != m_pending.end() ? std::move(it->second) : std::nullopt;
        m_pending.erase(id);
        if (!done) return makeError("the simulator did not answer " + std::string(op) + " in time");
        if (!reply) return makeError("the simulator link closed during " + std::string(op));
        if (reply->contains("error"))
            return makeError((*reply)["error"].is_string() ? (*reply)["error"].get<std::string>() : "error");
        return (*reply)["reply"];
    }

    void setEventHandler(EventHandler handler) override {
        std::lock_guard lock(m_handlerMutex);
        m_handler = std::move(handler);
    }

private:
    bool isBroken(std::int64_t id) const { return m_brokenIds.count(id) > 0; }

    Status openLocked() {
        // A previous reader marked its link broken under this lock and is only returning now.
        if (m_reader.joinable()) m_reader.join();
        closeWake();
        auto fd = ipc::connectUnixSocket(m_path);
        if (!fd) return makeError("cannot reach the simulator at " + m_path.string() + ": " + fd.errorMessage());
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            ::close(*fd);
            return makeError("pipe for the simulator link");
        }
        m_fd = *fd;
        m_wakeRead = wake[0];
        m_wakeWrite = wake[1];
        m_brokenIds.clear();
        int fdCopy = m_fd, wakeCopy = m_wakeRead;
        m_reader = std::thread([this, fdCopy, wakeCopy] { readLoop(fdCopy, wakeCopy); });
        // Subscriptions of a previous link are made again, without waiting for their replies.
        for (const auto& args : m_subscriptions) {
            auto frame = ipc::encodeFrame(Json{{"id", m_nextId++}, {"op", "subscribe"}, {"args", args}});
            if (frame) writeAll(m_fd, *frame, m_timeout);
        }
        return success();
    }

    void readLoop(int fd, int wakeFd) {
        ipc::FrameReader reader;
        char buffer[65536];
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || (fds[1].revents & POLLIN)) break;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            if (!reader.append(std::string_view(buffer, static_cast<std::size_t>(n)))) break;
            while (auto body = reader.next()) {
                auto doc = json::fromMessagePack(*body);
                if (doc && doc->is_object()) deliver(std::move(*doc));
            }
        }
        std::lock_guard lock(m_mutex);
        if (m_fd == fd) markBrokenLocked();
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

    // The reader saw the link end: every waiting call fails; the next call reconnects.
    void markBrokenLocked() {
        for (auto& [id, reply] : m_pending) m_brokenIds.insert(id);
        m_replied.notify_all();
        ::close(m_fd);
        m_fd = -1;
    }

    void dropLinkLocked() {
        if (m_fd >= 0) {
            ::shutdown(m_fd, SHUT_RDWR);
        }
    }

    void closeLink() {
        std::thread reader;
        {
            std::lock_guard lock(m_mutex);
            if (m_wakeWrite >= 0) {
                char c = 1;
                [[maybe_unused]] auto n = ::write(m_wakeWrite, &c, 1);
            }
            reader = std::move(m_reader);
        }
        if (reader.joinable()) reader.join();
        std::lock_guard lock(m_mutex);
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        closeWake();
    }

    void closeWake() {
        if (m_wakeRead >= 0) ::close(m_wakeRead);
        if (m_wakeWrite >= 0) ::close(m_wakeWrite);
        m_wakeRead = m_wakeWrite = -1;
    }

    std::filesystem::path m_path;
    std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    std::condition_variable m_replied;
    int m_fd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::thread m_reader;
    std::int64_t m_nextId = 1;
    std::map<std::int64_t, std::optional<Json>> m_pending;
    std::set<std::int64_t> m_brokenIds;
    std::vector<Json> m_subscriptions;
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
