#include "platform/ipc/listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/ipc/queue_thread.h"
#include "platform/ipc/socket_util.h"
#include "platform/paths.h"
#include "platform/system_log.h"

namespace platform::ipc {

namespace {

constexpr const char* kLog = "XPC";
// Reading pauses while this many requests wait for replies, or this much output is unsent.
constexpr int kMaxInFlight = 256;
constexpr std::size_t kMaxUnsentBytes = 4 * kMaxFrameBytes;

// Tells a refused peer why it sees the connection end, without reading anything from it.
void refuseSocket(int fd) {
    if (auto frame = encodeFrame(errorDocument(0, "connection refused: not an authorised client"))) {
        ssize_t n = ::send(fd, frame->data(), frame->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)n;
    }
    ::close(fd);
}

}  // namespace

class ServerConnectionCore : public std::enable_shared_from_this<ServerConnectionCore> {
public:
    ServerConnectionCore(int fd, PeerInfo peer) : m_loop(m_queue.loop()), m_fd(fd), m_peer(std::move(peer)) {}
    ~ServerConnectionCore() {
        std::lock_guard lock(m_mutex);
        closeLocked();
    }

    const PeerInfo& peer() const { return m_peer; }

    void setExportedObject(std::shared_ptr<ExportedObject> object) {
        std::lock_guard lock(m_mutex);
        m_exported = std::move(object);
    }

    void start(std::function<void()> onClosed) {
        std::lock_guard lock(m_mutex);
        m_onClosed = std::move(onClosed);
        m_watch = m_loop.watch(m_fd, PollLoop::Readable, [weak = weak_from_this()](short revents) {
            if (auto self = weak.lock()) self->onEvents(revents);
        });
    }

    // Refuses a connection the delegate declined: nothing was read from it.
    void refuse() {
        std::lock_guard lock(m_mutex);
        if (m_fd >= 0) refuseSocket(m_fd);
        m_fd = -1;
        m_closed = true;
    }

    // Any thread; the socket is closed on the connection's queue.
    void invalidate(std::string reason) {
        m_loop.post([weak = weak_from_this(), reason = std::move(reason)] {
            if (auto self = weak.lock()) self->close(reason, LogLevel::Debug);
        });
    }

    // On the connection's queue, or from the listener once the queue no longer reads.
    void close(const std::string& reason, LogLevel level) {
        std::function<void()> onClosed;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) return;
            closeLocked();
            onClosed = std::move(m_onClosed);
        }
        systemLog(kLog, "closed connection of pid " + std::to_string(m_peer.pid) + ": " + reason, level);
        if (onClosed) onClosed();
    }

    // Waits until the handlers already queued have returned (they skip their work once closed).
    void drainQueue() { m_queue.waitForPostedWork(); }

    void sendDocument(const Json& document, std::int64_t id) {
        auto frame = encodeFrame(document);
        if (!frame) frame = encodeFrame(errorDocument(id, "reply too large: " + frame.errorMessage()));
        std::lock_guard lock(m_mutex);
        if (m_closed || !frame) return;
        m_out.append(*frame);
        flushLocked();
    }

    void requestFinished() {
        int left = --m_inFlight;
        if (left == kMaxInFlight / 2) {
            m_loop.post([weak = weak_from_this()] {
                if (auto self = weak.lock()) {
                    std::lock_guard lock(self->m_mutex);
                    self->updateEventsLocked();
                }
            });
        }
    }

private:
    void closeLocked() {
        if (m_watch) m_loop.unwatch(m_watch);
        m_watch = 0;
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_closed = true;
        m_out.clear();
        m_outOffset = 0;
    }

    bool readingPausedLocked() const {
        return m_inFlight.load() >= kMaxInFlight || m_out.size() - m_outOffset >= kMaxUnsentBytes;
    }

    void updateEventsLocked() {
        if (m_closed || !m_watch) return;
        short events = 0;
        if (!readingPausedLocked()) events |= PollLoop::Readable;
        if (m_outOffset < m_out.size()) events |= PollLoop::Writable;
        if (events != m_events) {
            bool resumed = (events & PollLoop::Readable) && !(m_events & PollLoop::Readable);
            m_events = events;
            m_loop.setEvents(m_watch, events);
            // Frames already read may wait in the reader with nothing left in the socket to wake us.
            if (resumed) {
                m_loop.post([weak = weak_from_this()] {
                    if (auto self = weak.lock()) self->readAvailable();
                });
            }
        }
    }

    void flushLocked() {
        if (sendPending(m_fd, m_out, m_outOffset) == SendOutcome::Failed) {
            invalidate(std::string("send failed: ") + std::strerror(errno));
            return;
        }
        if (m_outOffset == m_out.size()) {
            m_out.clear();
            m_outOffset = 0;
        }
        updateEventsLocked();
    }

    void onEvents(short revents) {
        if (revents & PollLoop::Writable) {
            std::lock_guard lock(m_mutex);
            if (m_closed) return;
            flushLocked();
        }
        bool paused;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) return;
            paused = !(m_events & PollLoop::Readable);
        }
        if (!paused && (revents & ~PollLoop::Writable))
            readAvailable();
        else if (paused && (revents & (POLLHUP | POLLERR)))
            close("peer hung up", LogLevel::Debug);
    }

    // Runs the buffered requests while reading is not paused; false when paused or closed.
    bool dispatchBuffered() {
        while (true) {
            {
                std::lock_guard lock(m_mutex);
                if (m_closed || readingPausedLocked()) return false;
            }
            auto body = m_reader.next();
            if (!body) break;
            if (!dispatch(*body)) return false;
        }
        if (m_reader.failed()) {
            close("oversized frame", LogLevel::Warning);
            return false;
        }
        return true;
    }

    void readAvailable() {
        char buffer[64 * 1024];
        // A bounded number of reads per wake-up, so one busy peer cannot starve the others.
        for (int round = 0; round < 16; ++round) {
            if (!dispatchBuffered()) return;
            ssize_t n;
            {
                std::lock_guard lock(m_mutex);
                if (m_closed || readingPausedLocked()) return;
                n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) return close(n == 0 ? "peer closed the connection" : std::strerror(errno), LogLevel::Debug);
            if (auto appended = m_reader.append(std::string_view(buffer, static_cast<std::size_t>(n))); !appended) {
                return close(appended.errorMessage(), LogLevel::Warning);
            }
        }
        dispatchBuffered();
    }

    // False when the frame closed the connection.
    bool dispatch(const std::string& body) {
        auto message = decodeMessage(body);
        if (!message) {
            close("undecodable frame: " + message.errorMessage(), LogLevel::Warning);
            return false;
        }
        if (message->kind != Message::Kind::Request) {
            close("a client sent a reply or error frame", LogLevel::Warning);
            return false;
        }
        ++m_inFlight;
        // The socket is read on the connection's own queue, so the handler runs right here, in
        // order with the other requests of this connection and apart from every other one.
        runHandler(*message, std::make_shared<ReplyState>(weak_from_this(), message->id, message->selector));
        std::lock_guard lock(m_mutex);
        if (m_closed) return false;
        updateEventsLocked();
        return true;
    }

    void runHandler(const Message& message, std::shared_ptr<ReplyState> state) {
        std::shared_ptr<ExportedObject> object;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) return;
            object = m_exported;
        }
        ReplyBlock reply(std::move(state));
        if (!object) return reply.fail("the connection exports no object");
        object->handleRequest(message.selector, message.values, std::move(reply));
    }

    // Declared first so it is destroyed last; it reads the socket and runs the method handlers.
    QueueThread m_queue;
    PollLoop& m_loop;  // m_queue's loop
    mutable std::mutex m_mutex;
    int m_fd;
    int m_watch = 0;
    short m_events = PollLoop::Readable;
    bool m_closed = false;
    const PeerInfo m_peer;
    std::shared_ptr<ExportedObject> m_exported;
    std::function<void()> m_onClosed;
    std::string m_out;
    std::size_t m_outOffset = 0;
    std::atomic<int> m_inFlight{0};
    FrameReader m_reader;  // touched only on the queue

    friend class ReplyState;
};

class ReplyState {
public:
    ReplyState(std::weak_ptr<ServerConnectionCore> connection, std::int64_t id, std::string selector)
        : m_connection(std::move(connection)), m_id(id), m_selector(std::move(selector)) {}
    ~ReplyState() { finish(errorDocument(m_id, "the helper dropped the reply of " + m_selector)); }

    bool finish(const Json& document) {
        if (m_sent.exchange(true)) return false;
        if (auto connection = m_connection.lock()) {
            connection->sendDocument(document, m_id);
            connection->requestFinished();
        }
        return true;
    }
    std::int64_t id() const { return m_id; }
    const std::string& selector() const { return m_selector; }
    bool sent() const { return m_sent.load(); }

private:
    std::weak_ptr<ServerConnectionCore> m_connection;
    std::int64_t m_id;
    std::string m_selector;
    std::atomic<bool> m_sent{false};
};

ReplyBlock::ReplyBlock(std::shared_ptr<ReplyState> state) : m_state(std::move(state)) {}

void ReplyBlock::operator()(Json reply) const {
    if (!m_state->finish(replyDocument(m_state->id(), std::move(reply)))) {
        systemLog(kLog, "reply of " + m_state->selector() + " sent more than once; later replies dropped",
                  LogLevel::Warning);
    }
}

void ReplyBlock::fail(std::string_view message) const {
    m_state->finish(errorDocument(m_state->id(), message));
}

bool ReplyBlock::wasSent() const {
    return m_state->sent();
}

const PeerInfo& ServerConnection::peer() const {
    return m_core->peer();
}
void ServerConnection::setExportedObject(std::shared_ptr<ExportedObject> object) {
    m_core->setExportedObject(std::move(object));
}
void ServerConnection::invalidate() {
    m_core->invalidate("invalidated by the service");
}

Listener::Listener(PollLoop& loop, std::string_view machServiceName, AdmissionPolicy policy)
    : Listener(loop, paths::machServiceSocket(machServiceName), std::move(policy)) {}

Listener::Listener(PollLoop& loop, const std::filesystem::path& socketPath, AdmissionPolicy policy)
    : m_loop(loop), m_socketPath(socketPath), m_policy(std::move(policy)), m_alive(std::make_shared<bool>(true)) {}

Listener::~Listener() {
    invalidate();
    m_alive.reset();
}

void Listener::setDelegate(ListenerDelegate* delegate) {
    m_delegate = delegate;
}

Status Listener::resume() {
    if (m_fd >= 0) return success();
    auto fd = listenUnixSocket(m_socketPath, 64);
    if (!fd) return fd.error();
    m_fd = *fd;
    struct stat st {};
    if (::lstat(m_socketPath.c_str(), &st) == 0) {
        m_socketDevice = st.st_dev;
        m_socketInode = st.st_ino;
    }
    m_watch = m_loop.watch(m_fd, PollLoop::Readable, [this, alive = std::weak_ptr<bool>(m_alive)](short) {
        if (alive.lock()) acceptReady();
    });
    return success();
}

void Listener::invalidate() {
    if (m_watch) m_loop.unwatch(m_watch);
    m_watch = 0;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        // Remove the path only while it still names our socket (a successor may have replaced it).
        struct stat st {};
        if (::lstat(m_socketPath.c_str(), &st) == 0 && st.st_dev == m_socketDevice && st.st_ino == m_socketInode) {
            ::unlink(m_socketPath.c_str());
        }
    }
    auto connections = std::move(m_connections);
    m_connections.clear();
    for (auto& [serial, core] : connections) core->close("listener invalidated", LogLevel::Debug);
    for (auto& [serial, core] : connections) core->drainQueue();
}

std::size_t Listener::connectionCount() const {
    return m_connections.size();
}

void Listener::acceptReady() {
    while (m_fd >= 0) {
        int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                systemLog(kLog, std::string("accept failed: ") + std::strerror(errno), LogLevel::Warning);
            }
            return;
        }
        admit(fd);
    }
}

void Listener::admit(int fd) {
    if (m_connections.size() >= kMaxConnections) {
        systemLog(kLog, "refused connection: " + std::to_string(kMaxConnections) + " connections already open",
                  LogLevel::Warning);
        return refuseSocket(fd);
    }
    auto peer = identifyPeer(fd);
    if (!peer) {
        systemLog(kLog, "refused connection: " + peer.errorMessage(), LogLevel::Warning);
        return refuseSocket(fd);
    }
    if (auto admitted = checkAdmission(m_policy, *peer); !admitted) {
        systemLog(kLog,
                  "refused connection: pid " + std::to_string(peer->pid) + " uid " + std::to_string(peer->uid) +
                      " path " + peer->executable.string() + ": " + admitted.errorMessage(),
                  LogLevel::Warning);
        return refuseSocket(fd);
    }
    auto sameUser = std::count_if(m_connections.begin(), m_connections.end(),
                                  [&](const auto& entry) { return entry.second->peer().uid == peer->uid; });
    if (static_cast<std::size_t>(sameUser) >= kMaxConnectionsPerUser) {
        systemLog(kLog,
                  "refused connection: pid " + std::to_string(peer->pid) + " uid " + std::to_string(peer->uid) +
                      " already has " + std::to_string(kMaxConnectionsPerUser) + " connections",
                  LogLevel::Warning);
        return refuseSocket(fd);
    }
    auto core = std::make_shared<ServerConnectionCore>(fd, *peer);
    ServerConnection connection(core);
    if (!m_delegate || !m_delegate->shouldAcceptNewConnection(*this, connection)) {
        systemLog(kLog, "delegate refused connection of pid " + std::to_string(peer->pid), LogLevel::Warning);
        core->refuse();
        return;
    }
    std::uint64_t serial = m_nextSerial++;
    m_connections[serial] = core;
    core->start([this, serial, alive = std::weak_ptr<bool>(m_alive)] {
        // Posted: the connection is still on the stack of its own callback here.
        m_loop.post([this, serial, alive] {
            if (alive.lock()) removeConnection(serial);
        });
    });
}

void Listener::removeConnection(std::uint64_t serial) {
    m_connections.erase(serial);
}

}  // namespace platform::ipc
