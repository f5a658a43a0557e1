#include "platform/ipc/connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/ipc/frame_output.h"
#include "platform/ipc/queue_thread.h"
#include "platform/ipc/socket_util.h"
#include "platform/paths.h"
#include "platform/peer_credentials.h"
#include "platform/system_log.h"

namespace platform::ipc {

namespace {

struct PendingCall {
    ReplyHandler onReply;
    std::shared_ptr<const ErrorHandler> onError;
};
using PendingMap = std::unordered_map<std::int64_t, PendingCall>;

// A privileged service is run by root, or by this user when the helper runs unprivileged (tests,
// the demo); anyone else at that path is an impostor.
Status checkPrivilegedPeer(int fd) {
    auto cred = peerCredentials(fd);
    if (!cred) return makeError("service credentials unavailable");
    if (cred->uid != 0 && cred->uid != ::geteuid()) {
        return makeError("the service runs as uid " + std::to_string(cred->uid) + ", neither root nor this user");
    }
    return success();
}

void failAll(PendingMap& pending, const std::string& reason) {
    for (auto& [id, call] : pending) {
        if (call.onError && *call.onError) (*call.onError)(makeError(reason));
    }
    pending.clear();
}

}  // namespace

// Reading and sending do not wait for each other: the queue reads with no lock held, a sender
// queues its frame and sends it (and whatever else is queued) itself unless another thread is
// sending already, and the calls that reply handlers make while the queue works through one
// read leave together when it is done.
class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
public:
    ConnectionCore(std::filesystem::path path, ConnectionOptions options)
        : m_path(std::move(path)), m_options(options) {}
    ~ConnectionCore() {
        std::lock_guard lock(m_mutex);
        closeSocketLocked();
    }

    void setInterruptionHandler(std::function<void()> h) {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Invalidated) m_interruptionHandler = std::move(h);
    }
    void setInvalidationHandler(std::function<void()> h) {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Invalidated) m_invalidationHandler = std::move(h);
    }

    void resume() {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Suspended || m_connecting) return;
        m_connecting = true;
        postConnect();
    }

    void send(std::string_view selector, const Json& args, ReplyHandler onReply,
              std::shared_ptr<const ErrorHandler> onError) {
        std::int64_t id = m_nextId.fetch_add(1);
        auto frame = encodeRequestFrame(id, selector, args);
        std::unique_lock lock(m_mutex);
        if (m_state == State::Invalidated || !frame) {
            lock.unlock();
            std::string reason = frame ? m_invalidationReason : frame.errorMessage();
            m_queue.loop().post([onError, reason] {
                if (onError && *onError) (*onError)(makeError(reason));
            });
            return;
        }
        m_pending.emplace(id, PendingCall{std::move(onReply), std::move(onError)});
        // Queued under the lock, so an interruption that fails this call also drops its frame.
        m_output.push(std::move(*frame));
        if (m_state == State::Connected) {
            lock.unlock();
            if (!(m_queue.isCurrent() && m_gathering)) flushOutput();
        } else if (m_state == State::Interrupted && !m_connecting) {
            // The peer went away earlier; as with XPC, the next message connects again.
            m_connecting = true;
            postConnect();
        }
    }

    void invalidate(const std::string& reason) {
        std::unique_lock lock(m_mutex);
        if (m_state == State::Invalidated) return;
        m_state = State::Invalidated;
        m_invalidationReason = reason;
        closeSocketLocked();
        auto pending = std::move(m_pending);
        m_pending.clear();
        auto handler = std::move(m_invalidationHandler);
        m_invalidationHandler = nullptr;
        m_interruptionHandler = nullptr;
        lock.unlock();
        runOnQueue([pending = std::move(pending), handler = std::move(handler), reason]() mutable {
            failAll(pending, reason);
            if (handler) handler();
        });
    }

    // Returns once the work already posted to the queue has run (at once on the queue itself).
    void waitForQueue() { m_queue.waitForPostedWork(); }

    Executor& queue() { return m_queue.loop(); }
    const std::filesystem::path& path() const { return m_path; }
    std::size_t pendingCount() const {
        std::lock_guard lock(m_mutex);
        return m_pending.size();
    }

private:
    enum class State { Suspended, Connected, Interrupted, Invalidated };

    template <class F>
    void runOnQueue(F&& f) {
        if (m_queue.isCurrent())
            f();
        else
            m_queue.loop().post(std::forward<F>(f));
    }

    void postConnect() {
        m_queue.loop().post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->connectNow();
        });
    }

    // On the queue: connects outside the lock, so senders never wait for the peer's accept.
    void connectNow() {
        auto fd = connectUnixSocket(m_path);
        if (fd && m_options == ConnectionOptions::Privileged) {
            if (auto owner = checkPrivilegedPeer(*fd); !owner) {
                ::close(*fd);
                fd = owner.error();
            }
        }
        std::unique_lock lock(m_mutex);
        m_connecting = false;
        if (m_state == State::Invalidated || m_state == State::Connected) {
            if (fd) ::close(*fd);
            return;
        }
        if (!fd) {
            lock.unlock();
            invalidate("cannot connect to " + m_path.string() + ": " + fd.errorMessage());
            return;
        }
        m_socket = std::make_shared<LinkSocket>(*fd);
        m_state = State::Connected;
        m_reader = FrameReader();
        std::uint64_t generation = ++m_generation;
        m_watch = m_queue.loop().watch(*fd, PollLoop::Readable, [weak = weak_from_this(), generation](short revents) {
            if (auto self = weak.lock()) self->onEvents(generation, revents);
        });
        m_watchingWritable = false;
        lock.unlock();
        flushOutput();
    }

    void closeSocketLocked() {
        if (m_watch) m_queue.loop().unwatch(m_watch);
        m_watch = 0;
        // A read or send in progress on another thread holds the socket until it returns.
        if (m_socket) m_socket->shutdown();
        m_socket.reset();
        m_output.clear();
        ++m_generation;
    }

    // Sends what is queued; any thread, no lock held.
    void flushOutput() {
        std::shared_ptr<LinkSocket> socket;
        std::uint64_t generation;
        {
            std::lock_guard lock(m_mutex);
            if (m_state != State::Connected) return;
            socket = m_socket;
            generation = m_generation;
        }
        // Failed: the peer closed. Its last words (a refusal, replies) may still be unread, so
        // the read side ends the connection when it reaches the end of the stream.
        if (m_output.flush(*socket) == FrameOutput::Outcome::Busy) return;  // the sender updates the watch
        std::lock_guard lock(m_mutex);
        if (generation != m_generation || m_state != State::Connected) return;
        bool unsent = m_output.unsentBytes() > 0;
        if (unsent != m_watchingWritable) {
            m_watchingWritable = unsent;
            m_queue.loop().setEvents(m_watch, unsent ? PollLoop::Readable | PollLoop::Writable : PollLoop::Readable);
        }
    }

    void onEvents(std::uint64_t generation, short revents) {
        if (revents & PollLoop::Writable) flushOutput();
        if (revents & ~PollLoop::Writable) {
            // The calls the reply handlers make meanwhile are sent together afterwards.
            m_gathering = true;
            readAvailable(generation);
            m_gathering = false;
            flushOutput();
        }
    }

    void readAvailable(std::uint64_t generation) {
        char buffer[64 * 1024];
        // A bounded number of reads per wake-up, so the queue gets to its other work.
        for (int round = 0; round < 16; ++round) {
            std::shared_ptr<LinkSocket> socket;
            {
                std::lock_guard lock(m_mutex);
                if (generation != m_generation || m_state != State::Connected) return;
                socket = m_socket;
            }
            ssize_t n = ::recv(socket->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                interrupt(generation, n == 0 ? "the service closed the connection" : std::strerror(errno));
                return;
            }
            if (auto appended = m_reader.append(std::string_view(buffer, static_cast<std::size_t>(n))); !appended) {
                interrupt(generation, appended.errorMessage());
                return;
            }
            while (auto body = m_reader.nextView()) {
                if (!handleFrame(generation, *body)) return;
            }
            if (m_reader.failed()) {
                interrupt(generation, "oversized frame from the service");
                return;
            }
            // A short read emptied the socket: spare the read that would only say so.
            if (static_cast<std::size_t>(n) < sizeof buffer) return;
        }
    }

    // False when the connection ended while handling the frame.
    bool handleFrame(std::uint64_t generation, std::string_view body) {
        auto message = decodeMessage(body);
        if (!message || message->kind == Message::Kind::Request) {
            interrupt(generation, message ? "unexpected request from the service" : message.errorMessage());
            return false;
        }
        if (message->kind == Message::Kind::Error && message->id == 0) {
            invalidate("refused by the service: " + message->error);
            return false;
        }
        std::optional<PendingCall> call;
        {
            std::lock_guard lock(m_mutex);
            if (generation != m_generation) return false;
            auto it = m_pending.find(message->id);
            if (it != m_pending.end()) {
                call = std::move(it->second);
                m_pending.erase(it);
            }
        }
        if (!call) return true;  // no call of ours waits for this id
        if (message->kind == Message::Kind::Error) {
            if (call->onError && *call->onError) (*call->onError)(makeError(message->error));
            return true;
        }
        Status delivered = call->onReply ? call->onReply(message->values) : success();
        if (!delivered && call->onError && *call->onError) (*call->onError)(delivered.error());
        return true;
    }

    // On the queue: the peer went away after connecting.
    void interrupt(std::uint64_t generation, const std::string& reason) {
        std::unique_lock lock(m_mutex);
        if (generation != m_generation || m_state != State::Connected) return;
        m_state = State::Interrupted;
        closeSocketLocked();
        auto pending = std::move(m_pending);
        m_pending.clear();
        auto handler = m_interruptionHandler;
        lock.unlock();
        systemLog("XPC", "connection to " + m_path.string() + " interrupted: " + reason, LogLevel::Debug);
        failAll(pending, "connection interrupted: " + reason);
        if (handler) handler();
    }

    // Declared first so it is destroyed last: tasks posted to it still run after the core is gone.
    QueueThread m_queue;
    const std::filesystem::path m_path;
    const ConnectionOptions m_options;
    mutable std::mutex m_mutex;
    State m_state = State::Suspended;
    bool m_connecting = false;
    std::shared_ptr<LinkSocket> m_socket;
    int m_watch = 0;
    bool m_watchingWritable = false;
    std::uint64_t m_generation = 0;
    FrameOutput m_output;
    bool m_gathering = false;  // touched only on the queue
    FrameReader m_reader;      // touched only on the queue
    PendingMap m_pending;
    std::atomic<std::int64_t> m_nextId{1};
    std::function<void()> m_interruptionHandler;
    std::function<void()> m_invalidationHandler;
    std::string m_invalidationReason;  // given to every call made after invalidation
};

RemoteProxy::RemoteProxy(std::shared_ptr<ConnectionCore> core, ErrorHandler errorHandler)
    : m_core(std::move(core)), m_errorHandler(std::make_shared<const ErrorHandler>(std::move(errorHandler))) {}

void RemoteProxy::send(std::string_view selector, Json args, ReplyHandler onReply) const {
    m_core->send(selector, std::move(args), std::move(onReply), m_errorHandler);
}

Connection::Connection(std::string_view machServiceName, ConnectionOptions options)
    : m_core(std::make_shared<ConnectionCore>(paths::machServiceSocket(machServiceName), options)) {}

Connection::Connection(const std::filesystem::path& socketPath)
    : m_core(std::make_shared<ConnectionCore>(socketPath, ConnectionOptions::None)) {}

Connection::~Connection() {
    m_core->invalidate("connection released");
    m_core->waitForQueue();
}

void Connection::setInterruptionHandler(std::function<void()> handler) {
    m_core->setInterruptionHandler(std::move(handler));
}
void Connection::setInvalidationHandler(std::function<void()> handler) {
    m_core->setInvalidationHandler(std::move(handler));
}
void Connection::resume() {
    m_core->resume();
}
void Connection::invalidate() {
    m_core->invalidate("connection invalidated");
}

std::shared_ptr<RemoteProxy> Connection::remoteObjectProxy(ErrorHandler errorHandler) {
    return std::make_shared<RemoteProxy>(m_core, std::move(errorHandler));
}

Executor& Connection::queue() {
    return m_core->queue();
}
const std::filesystem::path& Connection::socketPath() const {
    return m_core->path();
}
std::size_t Connection::pendingCallCount() const {
    return m_core->pendingCount();
}

}  // namespace platform::ipc
