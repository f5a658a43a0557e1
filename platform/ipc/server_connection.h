#pragma once
// The server end of one accepted helper-link connection: its serial queue reads the socket, runs
// the requests one at a time on the exported object and sends each reply when its ReplyBlock is
// called, from any thread. The Listener admits peers and owns the cores.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ipc/admission.h"
#include "platform/ipc/frame_output.h"
#include "platform/ipc/queue_thread.h"
#include "platform/ipc/wire.h"
#include "platform/poll_loop.h"
#include "platform/system_log.h"

namespace platform::ipc {

class ServerConnectionCore;
class ReplyState;

// The reply of one request. Copies share one state: the first call sends, later calls are
// ignored; when the last copy goes without a call, the client gets an error frame.
class ReplyBlock {
public:
    explicit ReplyBlock(std::shared_ptr<ReplyState> state);
    // Sends the reply's parameters (a JSON array of wire values).
    void operator()(Json reply) const;
    // Sends an error frame with this text instead.
    void fail(std::string_view message) const;
    bool wasSent() const;

private:
    std::shared_ptr<ReplyState> m_state;
};

// What an accepted connection serves: one call per request, on the connection's queue.
class ExportedObject {
public:
    virtual ~ExportedObject() = default;
    virtual void handleRequest(const std::string& selector, const Json& args, ReplyBlock reply) = 0;
};

class ServerConnection {
public:
    explicit ServerConnection(std::shared_ptr<ServerConnectionCore> core) : m_core(std::move(core)) {}
    const PeerInfo& peer() const;
    pid_t processIdentifier() const { return peer().pid; }
    void setExportedObject(std::shared_ptr<ExportedObject> object);
    // Closes the connection; replies still to come are dropped.
    void invalidate();
    // For a protocol of one request per connection: nothing after the first request is read,
    // and the connection closes once that request's reply or error has been sent.
    void serveOneRequest();

private:
    std::shared_ptr<ServerConnectionCore> m_core;
};

// Tells a refused peer why it sees the connection end (unless the notice is silent), without
// reading anything from it, and closes the socket.
void refuseSocket(int fd, RefusalNotice notice = RefusalNotice::Explained);

// Whose bytes a connection reads. AdmittedProcess: every read must come from the admitted
// process itself (the kernel's credentials of each write, SO_PASSCRED): a descriptor passed on
// to another process, in flight while admission searched its holders or later, serves nothing.
enum class SenderCheck { Any, AdmittedProcess };

// One accepted connection. Its queue thread reads the socket and runs the requests; replies
// are sent by whichever thread calls the reply block, except that the replies given while the
// queue works through one read are gathered and sent together at the end of it. Reading pauses
// while too many calls, or too many bytes of calls, wait for their replies, or while too many
// reply bytes wait for the peer to read them.
class ServerConnectionCore : public std::enable_shared_from_this<ServerConnectionCore> {
public:
    ServerConnectionCore(int fd, PeerInfo peer, SenderCheck senders = SenderCheck::Any);
    ~ServerConnectionCore();

    const PeerInfo& peer() const { return m_peer; }
    void setExportedObject(std::shared_ptr<ExportedObject> object);
    // Before start(): see ServerConnection::serveOneRequest.
    void serveOneRequest() { m_oneRequest = true; }
    void start(std::function<void()> onClosed);
    // Refuses a connection the delegate declined: nothing was read from it.
    void refuse();
    // Any thread; the socket is closed on the connection's queue.
    void invalidate(std::string reason);
    // Any thread. A decode in progress on the queue gives up, and the socket is shut at once.
    void close(const std::string& reason, LogLevel level);
    // Waits until the handlers already queued have returned (they skip their work once closed).
    void drainQueue() { m_queue.waitForPostedWork(); }

    // When the peer last sent bytes or was answered, and whether calls are open: the listener
    // closes connections that stay idle too long.
    MonoTime lastActivity() const { return MonoTime(MonoTime::duration(m_lastActivity.load())); }
    bool hasOpenCalls() const { return m_inFlight.load() > 0; }
    // When the connection was admitted, and whether a one-request connection still waits for
    // its whole request: the listener holds such a connection to a deadline.
    MonoTime admittedAt() const { return m_admittedAt; }
    bool awaitsItsRequest() const { return m_oneRequest.load() && !m_requestTaken.load(); }

    // Reading pauses while this many calls wait for their replies, or calls of this many bytes
    // (so a flood of large calls holds a bounded amount of memory), or this many reply bytes
    // wait to be sent; it goes on as replies go out.
    static constexpr int kMaxInFlight = 256;
    static constexpr std::size_t kMaxInFlightBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kMaxUnsentBytes = 4 * kMaxFrameBytes;

private:
    friend class ReplyState;

    // Queues a reply frame; sends it now unless the queue is working through a read.
    void sendFrame(std::string frame);
    // Called once per request when its reply or error was queued.
    void requestFinished(std::size_t requestBytes);
    void flushOutput();
    void closeLocked();
    bool readingPausedLocked() const;
    void updateEventsLocked();
    void onEvents(short revents);
    // Runs the buffered requests while reading is not paused; false when paused or closed.
    bool dispatchBuffered();
    void readAvailable();
    void readRounds();
    // False when the frame closed the connection.
    bool dispatch(std::string_view body, std::shared_ptr<ExportedObject> object);
    void runHandler(Message& message, std::shared_ptr<ReplyState> state, ExportedObject* object);
    void stampActivity() { m_lastActivity = m_loop.clock().now().time_since_epoch().count(); }

    // Declared first so it is destroyed last; it reads the socket and runs the method handlers.
    QueueThread m_queue;
    PollLoop& m_loop;  // m_queue's loop
    mutable std::mutex m_mutex;
    std::shared_ptr<LinkSocket> m_socket;  // null once closed
    int m_watch = 0;
    short m_events = PollLoop::Readable;
    bool m_closed = false;
    const PeerInfo m_peer;
    const SenderCheck m_senders;
    std::shared_ptr<ExportedObject> m_exported;
    std::function<void()> m_onClosed;
    FrameOutput m_output;
    std::atomic<bool> m_closing{false};  // read by a decode in progress
    std::atomic<bool> m_readingPaused{false};
    std::atomic<bool> m_resumePosted{false};
    std::atomic<int> m_inFlight{0};
    std::atomic<std::size_t> m_inFlightBytes{0};
    // The largest number of call bytes held since memory was last given back.
    std::atomic<std::size_t> m_burstBytes{0};
    std::atomic<MonoTime::rep> m_lastActivity;
    const MonoTime m_admittedAt;
    std::atomic<bool> m_oneRequest{false};
    std::atomic<bool> m_requestTaken{false};  // the one request was read: reading stops
    std::atomic<bool> m_answered{false};      // its reply was queued: close once it is sent

    bool m_gathering = false;  // touched only on the queue: replies wait for the end of the read
    FrameReader m_reader;      // touched only on the queue
};

}  // namespace platform::ipc
