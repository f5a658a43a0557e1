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

private:
    std::shared_ptr<ServerConnectionCore> m_core;
};

// Tells a refused peer why it sees the connection end, without reading anything from it, and
// closes the socket.
void refuseSocket(int fd);

class ServerConnectionCore : public std::enable_shared_from_this<ServerConnectionCore> {
public:
    ServerConnectionCore(int fd, PeerInfo peer);
    ~ServerConnectionCore();

    const PeerInfo& peer() const { return m_peer; }
    void setExportedObject(std::shared_ptr<ExportedObject> object);
    void start(std::function<void()> onClosed);
    // Refuses a connection the delegate declined: nothing was read from it.
    void refuse();
    // Any thread; the socket is closed on the connection's queue.
    void invalidate(std::string reason);
    // On the connection's queue, or from the listener once the queue no longer reads.
    void close(const std::string& reason, LogLevel level);
    // Waits until the handlers already queued have returned (they skip their work once closed).
    void drainQueue() { m_queue.waitForPostedWork(); }

    void sendDocument(const Json& document, std::int64_t id);
    void requestFinished();

    // When the peer last sent bytes or was answered, and whether calls are open: the listener
    // closes connections that stay idle too long.
    MonoTime lastActivity() const { return MonoTime(MonoTime::duration(m_lastActivity.load())); }
    bool hasOpenCalls() const { return m_inFlight.load() > 0; }

private:
    void closeLocked();
    bool readingPausedLocked() const;
    void updateEventsLocked();
    void flushLocked();
    void onEvents(short revents);
    // Runs the buffered requests while reading is not paused; false when paused or closed.
    bool dispatchBuffered();
    void readAvailable();
    // False when the frame closed the connection.
    bool dispatch(const std::string& body);
    void runHandler(const Message& message, std::shared_ptr<ReplyState> state);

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
    std::atomic<MonoTime::rep> m_lastActivity;
    FrameReader m_reader;  // touched only on the queue

    friend class ReplyState;
};

}  // namespace platform::ipc
