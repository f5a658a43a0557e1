#include "platform/ipc/server_connection.h"

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::ipc {

namespace {

constexpr const char* kLog = "XPC";
// After a burst of calls this large drains, the queue gives freed memory back to the system: the
// per-thread heaps of the allocator otherwise keep it for good.
constexpr std::size_t kTrimAfterBytes = 1024 * 1024;

void sendRefusal(int fd) {
    if (auto frame = encodeErrorFrame(0, "connection refused: not an authorised client")) {
        ssize_t n = ::send(fd, frame->data(), frame->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)n;
    }
}

struct Received {
    ssize_t bytes = 0;
    pid_t sender = 0;  // 0 when the read carried no credentials
};

// One read, with the pid of the process that wrote its bytes when the socket passes credentials:
// the kernel never joins the writes of two processes in one read. Descriptors a peer sent along
// are closed (the link carries none).
Received receiveWithSender(int fd, char* buffer, std::size_t size) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(4 * sizeof(int))];
    iovec io{buffer, size};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    Received received;
    received.bytes = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (received.bytes < 0) return received;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
            received.sender = credentials.pid;
        } else if (c->cmsg_type == SCM_RIGHTS) {
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int passed = -1;
                std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
                if (passed >= 0) ::close(passed);
            }
        }
    }
    return received;
}

void giveBackFreedMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace

void refuseSocket(int fd, RefusalNotice notice) {
    if (notice == RefusalNotice::Explained) sendRefusal(fd);
    ::close(fd);
}

class ReplyState {
public:
    ReplyState(std::weak_ptr<ServerConnectionCore> connection, std::int64_t id, std::string selector,
               std::size_t requestBytes)
        : m_connection(std::move(connection)),
          m_id(id),
          m_selector(std::move(selector)),
          m_requestBytes(requestBytes) {}
    ~ReplyState() {
        if (!m_sent.load()) fail("the helper dropped the reply of " + m_selector);
    }

    // False when the reply was already sent.
    bool reply(const Json& values) {
        if (m_sent.exchange(true)) return false;
        auto frame = encodeReplyFrame(m_id, values);
        if (!frame) frame = encodeErrorFrame(m_id, "reply too large: " + frame.errorMessage());
        finish(std::move(frame));
        return true;
    }
    void fail(std::string_view message) {
        if (m_sent.exchange(true)) return;
        finish(encodeErrorFrame(m_id, message));
    }
    std::int64_t id() const { return m_id; }
    const std::string& selector() const { return m_selector; }
    bool sent() const { return m_sent.load(); }

private:
    void finish(Result<std::string> frame) {
        if (auto connection = m_connection.lock()) {
            if (frame) connection->sendFrame(std::move(*frame));
            connection->requestFinished(m_requestBytes);
        }
    }

    std::weak_ptr<ServerConnectionCore> m_connection;
    std::int64_t m_id;
    std::string m_selector;
    std::size_t m_requestBytes;
    std::atomic<bool> m_sent{false};
};

ServerConnectionCore::ServerConnectionCore(int fd, PeerInfo peer, SenderCheck senders)
    : m_loop(m_queue.loop()),
      m_socket(std::make_shared<LinkSocket>(fd)),
      m_peer(std::move(peer)),
      m_senders(senders),
      m_lastActivity(m_loop.clock().now().time_since_epoch().count()),
      m_admittedAt(m_loop.clock().now()) {}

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
    if (m_closed) return;
    m_onClosed = std::move(onClosed);
    m_watch = m_loop.watch(m_socket->fd(), PollLoop::Readable, [weak = weak_from_this()](short revents) {
        if (auto self = weak.lock()) self->onEvents(revents);
    });
}

void ServerConnectionCore::refuse() {
    std::lock_guard lock(m_mutex);
    if (m_socket) sendRefusal(m_socket->fd());
    closeLocked();
}

void ServerConnectionCore::invalidate(std::string reason) {
    m_loop.post([weak = weak_from_this(), reason = std::move(reason)] {
        if (auto self = weak.lock()) self->close(reason, LogLevel::Debug);
    });
}

void ServerConnectionCore::close(const std::string& reason, LogLevel level) {
    m_closing = true;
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

void ServerConnectionCore::closeLocked() {
    m_closing = true;
    if (m_watch) m_loop.unwatch(m_watch);
    m_watch = 0;
    // Readers and senders on other threads hold the socket until they return; shutting it wakes
    // them, and the descriptor closes with the last of them.
    if (m_socket) m_socket->shutdown();
    m_socket.reset();
    m_closed = true;
    m_output.clear();
}

void ServerConnectionCore::sendFrame(std::string frame) {
    m_output.push(std::move(frame));
    if (m_gathering && m_queue.isCurrent()) return;
    flushOutput();
}

void ServerConnectionCore::flushOutput() {
    std::shared_ptr<LinkSocket> socket;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        socket = m_socket;
    }
    auto outcome = m_output.flush(*socket);
    if (outcome == FrameOutput::Outcome::Busy) return;  // the sending thread updates the events
    if (outcome == FrameOutput::Outcome::Failed) {
        invalidate(std::string("send failed: ") + std::strerror(errno));
        return;
    }
    if (outcome == FrameOutput::Outcome::Sent && m_answered.load())
        return close("answered its one request", LogLevel::Debug);
    std::lock_guard lock(m_mutex);
    updateEventsLocked();
}

void ServerConnectionCore::requestFinished(std::size_t requestBytes) {
    stampActivity();
    int calls = --m_inFlight;
    std::size_t bytes = m_inFlightBytes -= requestBytes;
    if (m_readingPaused.load() && calls <= kMaxInFlight / 2 && bytes <= kMaxInFlightBytes / 2 &&
        !m_resumePosted.exchange(true)) {
        m_loop.post([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->m_resumePosted = false;
                std::lock_guard lock(self->m_mutex);
                self->updateEventsLocked();
            }
        });
    }
    if (calls == 0 && bytes == 0 && m_burstBytes.load() >= kTrimAfterBytes) {
        m_loop.post([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || self->m_inFlightBytes.load() != 0) return;
            if (self->m_burstBytes.exchange(0) >= kTrimAfterBytes) giveBackFreedMemory();
        });
    }
    if (m_oneRequest.load()) {
        m_answered = true;
        // A reply given during a read leaves with the flush at the end of it.
        if (!(m_queue.isCurrent() && m_gathering)) flushOutput();
    }
}

bool ServerConnectionCore::readingPausedLocked() const {
    return m_inFlight.load() >= kMaxInFlight || m_inFlightBytes.load() >= kMaxInFlightBytes ||
           m_output.unsentBytes() >= kMaxUnsentBytes || m_requestTaken.load();
}

void ServerConnectionCore::updateEventsLocked() {
    if (m_closed || !m_watch) return;
    short events = 0;
    if (!readingPausedLocked()) events |= PollLoop::Readable;
    if (m_output.unsentBytes() > 0) events |= PollLoop::Writable;
    if (events == m_events) return;
    bool resumed = (events & PollLoop::Readable) && !(m_events & PollLoop::Readable);
    m_events = events;
    m_readingPaused = !(events & PollLoop::Readable);
    m_loop.setEvents(m_watch, events);
    // Frames already read may wait in the reader with nothing left in the socket to wake us.
    if (resumed) {
        m_loop.post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->readAvailable();
        });
    }
}

void ServerConnectionCore::onEvents(short revents) {
    if (revents & PollLoop::Writable) flushOutput();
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
        std::shared_ptr<ExportedObject> object;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed || readingPausedLocked()) return false;
            object = m_exported;
        }
        auto body = m_reader.nextView();
        if (!body) break;
        if (!dispatch(*body, std::move(object))) return false;
    }
    if (m_reader.failed()) {
        close("oversized frame", LogLevel::Warning);
        return false;
    }
    return true;
}

void ServerConnectionCore::readAvailable() {
    // The replies the handlers give while this read is worked through leave in one send.
    m_gathering = true;
    readRounds();
    m_gathering = false;
    flushOutput();
}

void ServerConnectionCore::readRounds() {
    char buffer[64 * 1024];
    // A bounded number of reads per wake-up, so one busy peer cannot starve the others.
    for (int round = 0; round < 16; ++round) {
        if (!dispatchBuffered()) return;
        std::shared_ptr<LinkSocket> socket;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed || readingPausedLocked()) return;
            socket = m_socket;
        }
        // No lock around the read: replies from other threads go out meanwhile.
        auto [n, sender] = receiveWithSender(socket->fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) return close(n == 0 ? "peer closed the connection" : std::strerror(errno), LogLevel::Debug);
        if (m_senders == SenderCheck::AdmittedProcess && sender != m_peer.pid) {
            return close("bytes written by " +
                             (sender > 0 ? "pid " + std::to_string(sender) : std::string("an unknown process")) +
                             ", not by the admitted process",
                         LogLevel::Warning);
        }
        stampActivity();
        if (auto appended = m_reader.append(std::string_view(buffer, static_cast<std::size_t>(n))); !appended) {
            return close(appended.errorMessage(), LogLevel::Warning);
        }
        // A short read emptied the socket: spare the read that would only say so.
        if (static_cast<std::size_t>(n) < sizeof buffer) break;
    }
    dispatchBuffered();
}

bool ServerConnectionCore::dispatch(std::string_view body, std::shared_ptr<ExportedObject> object) {
    auto message = decodeMessage(body, &m_closing);
    if (!message) {
        close("undecodable frame: " + message.errorMessage(), LogLevel::Warning);
        return false;
    }
    if (message->kind != Message::Kind::Request) {
        close("a client sent a reply or error frame", LogLevel::Warning);
        return false;
    }
    if (m_oneRequest.load()) m_requestTaken = true;
    ++m_inFlight;
    std::size_t held = m_inFlightBytes += body.size();
    for (std::size_t peak = m_burstBytes.load(); held > peak && !m_burstBytes.compare_exchange_weak(peak, held);) {
    }
    // The socket is read on the connection's own queue, so the handler runs right here, in
    // order with the other requests of this connection and apart from every other one.
    auto state = std::make_shared<ReplyState>(weak_from_this(), message->id, std::move(message->selector), body.size());
    runHandler(*message, std::move(state), object.get());
    // The watch's events follow when the read's replies are flushed; until then the checks
    // before every frame and every read hold reading back once a bound is reached.
    return true;
}

void ServerConnectionCore::runHandler(Message& message, std::shared_ptr<ReplyState> state, ExportedObject* object) {
    // The reply's state owns the selector from here on; this copy keeps it for the handler's call
    // (a reply dropped by the handler is answered when the call returns).
    std::shared_ptr<ReplyState> keep = state;
    ReplyBlock reply(std::move(state));
    if (!object) return reply.fail("the connection exports no object");
    object->handleRequest(keep->selector(), message.values, std::move(reply));
}

ReplyBlock::ReplyBlock(std::shared_ptr<ReplyState> state) : m_state(std::move(state)) {}

void ReplyBlock::operator()(Json reply) const {
    if (!m_state->reply(reply)) {
        systemLog(kLog, "reply of " + m_state->selector() + " sent more than once; later replies dropped",
                  LogLevel::Warning);
    }
}

void ReplyBlock::fail(std::string_view message) const {
    m_state->fail(message);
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
void ServerConnection::serveOneRequest() {
    m_core->serveOneRequest();
}

}  // namespace platform::ipc
