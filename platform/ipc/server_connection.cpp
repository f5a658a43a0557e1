#include "platform/ipc/server_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ipc/socket_util.h"

namespace platform::ipc {

namespace {

constexpr const char* kLog = "XPC";
// Reading pauses while this many requests wait for replies, or this much output is unsent.
constexpr int kMaxInFlight = 256;
constexpr std::size_t kMaxUnsentBytes = 4 * kMaxFrameBytes;

}  // namespace

void refuseSocket(int fd) {
    if (auto frame = encodeFrame(errorDocument(0, "connection refused: not an authorised client"))) {
        ssize_t n = ::send(fd, frame->data(), frame->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)n;
    }
    ::close(fd);
}

ServerConnectionCore::ServerConnectionCore(int fd, PeerInfo peer)
    : m_loop(m_queue.loop()),
      m_fd(fd),
      m_peer(std::move(peer)),
      m_lastActivity(m_loop.clock().now().time_since_epoch().count()) {}

ServerConnectionCore::~ServerConnectionCore() {
    std::lock_guard lock(m_mutex);
    closeLocked();
}

void ServerConnectionCore::setExportedObject(std::shared_ptr<ExportedObject> object) {
    std::lock_guard lock(m_mutex);
    m_exported = std::move(object);
}

void ServerConnectionCore::start(std::function<void()> onClosed) {
    std::lock_guard lock(m_mutex);
    m_onClosed = std::move(onClosed);
    m_watch = m_loop.watch(m_fd, PollLoop::Readable, [weak = weak_from_this()](short revents) {
        if (auto self = weak.lock()) self->onEvents(revents);
    });
}

void ServerConnectionCore::refuse() {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) refuseSocket(m_fd);
    m_fd = -1;
    m_closed = true;
}

void ServerConnectionCore::invalidate(std::string reason) {
    m_loop.post([weak = weak_from_this(), reason = std::move(reason)] {
        if (auto self = weak.lock()) self->close(reason, LogLevel::Debug);
    });
}

void ServerConnectionCore::close(const std::string& reason, LogLevel level) {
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

void ServerConnectionCore::sendDocument(const Json& document, std::int64_t id) {
    auto frame = encodeFrame(document);
    if (!frame) frame = encodeFrame(errorDocument(id, "reply too large: " + frame.errorMessage()));
    std::lock_guard lock(m_mutex);
    if (m_closed || !frame) return;
    m_out.append(*frame);
    flushLocked();
}

void ServerConnectionCore::requestFinished() {
    m_lastActivity = m_loop.clock().now().time_since_epoch().count();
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

void ServerConnectionCore::closeLocked() {
    if (m_watch) m_loop.unwatch(m_watch);
    m_watch = 0;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_closed = true;
    m_out.clear();
    m_outOffset = 0;
}

bool ServerConnectionCore::readingPausedLocked() const {
    return m_inFlight.load() >= kMaxInFlight || m_out.size() - m_outOffset >= kMaxUnsentBytes;
}

void ServerConnectionCore::updateEventsLocked() {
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

void ServerConnectionCore::flushLocked() {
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

void ServerConnectionCore::onEvents(short revents) {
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

bool ServerConnectionCore::dispatchBuffered() {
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

void ServerConnectionCore::readAvailable() {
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
        m_lastActivity = m_loop.clock().now().time_since_epoch().count();
        if (auto appended = m_reader.append(std::string_view(buffer, static_cast<std::size_t>(n))); !appended) {
            return close(appended.errorMessage(), LogLevel::Warning);
        }
    }
    dispatchBuffered();
}

bool ServerConnectionCore::dispatch(const std::string& body) {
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

void ServerConnectionCore::runHandler(const Message& message, std::shared_ptr<ReplyState> state) {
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

}  // namespace platform::ipc
