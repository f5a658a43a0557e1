#pragma once
// ipc::Listener: the server end of the XPC-like link, a Unix-domain stream socket served on a
// PollLoop (the helper's main loop).
//
//   class Delegate : public ipc::ListenerDelegate {
//       bool shouldAcceptNewConnection(ipc::Listener&, ipc::ServerConnection& c) override {
//           c.setExportedObject(m_dispatcher);   // e.g. a HelperDispatcher
//           return true;
//       }
//   };
//   ipc::Listener listener(loop, "com.voltaro.VoltaroHelper",
//                          ipc::AdmissionPolicy::forHelper(Bundle::main().info()));
//   listener.setDelegate(&delegate);
//   if (auto s = listener.resume(); !s) ...;
//
// Every new peer is first identified and checked against the admission policy on a worker thread
// of the listener's own, so neither the loop nor connections queued ahead stretch the time between
// a connection and its check; a refused peer is logged with its pid, uid and path (a few lines
// per peer and window, then a summary) and dropped before any of its bytes are read. Only then is
// the delegate asked (on the loop). A user's connections that stay idle are closed once that user
// has more than a few of them, so idle connections cannot hold every place of a user. Each accepted connection then has
// its own serial queue (a thread) that reads its socket and runs its requests one at a time, so a slow handler, a
// stalled peer or a hostile one never holds up another connection. A reply goes out only when the handler calls its
// ReplyBlock, from any thread; a block dropped without a call sends an error instead. A frame that is too long or does
// not decode closes that connection only. All socket I/O is non-blocking.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ipc/admission.h"
#include "platform/ipc/queue_thread.h"
#include "platform/ipc/refusal_log.h"
#include "platform/ipc/server_connection.h"
#include "platform/ipc/wire.h"
#include "platform/poll_loop.h"
#include "platform/result.h"

namespace platform::ipc {

class Listener;

class ListenerDelegate {
public:
    virtual ~ListenerDelegate() = default;
    // Runs on the listener's loop after admission; return false to refuse.
    virtual bool shouldAcceptNewConnection(Listener& listener, ServerConnection& connection) = 0;
};

// Gives every admitted connection one exported object and serves one request on it; the
// connection closes once that request's reply is sent.
class OneRequestPerConnection final : public ListenerDelegate {
public:
    explicit OneRequestPerConnection(std::shared_ptr<ExportedObject> object) : m_object(std::move(object)) {}
    bool shouldAcceptNewConnection(Listener&, ServerConnection& connection) override {
        connection.setExportedObject(m_object);
        connection.serveOneRequest();
        return true;
    }

private:
    std::shared_ptr<ExportedObject> m_object;
};

class Listener {
public:
    // What the listener allows beside the admission policy. The defaults are the helper's; tests
    // shorten the times.
    struct Limits {
        // A connection is idle while no call is open and its peer sends nothing. Once a user has
        // more than `idleKeptPerUser` connections idle for `idleTimeout`, the oldest idle ones
        // are closed (checked every `idleSweepInterval` while some user has more than that many
        // connections), and a new peer of a user at the limit
        // takes the place of that user's oldest connection idle for as long. The application
        // keeps one connection and calls at least every few seconds while it runs.
        Duration idleTimeout = std::chrono::seconds(10);
        std::size_t idleKeptPerUser = 4;
        Duration idleSweepInterval = std::chrono::seconds(1);
        // For one-request connections: the whole request must arrive within this time of
        // admission, however the peer trickles it (checked every `idleSweepInterval`). Until it
        // has, and past a quarter of this time, a new peer of the same user at the limit takes
        // the place of the oldest such connection. None: no deadline.
        std::optional<Duration> requestDeadline;
        RefusalLog::Limits refusalLog;
    };

    // The socket of a Mach service name (paths::machServiceSocket).
    Listener(PollLoop& loop, std::string_view machServiceName, AdmissionPolicy policy);
    Listener(PollLoop& loop, const char* machServiceName, AdmissionPolicy policy)
        : Listener(loop, std::string_view(machServiceName), std::move(policy)) {}
    Listener(PollLoop& loop, const std::filesystem::path& socketPath, AdmissionPolicy policy);
    // Closes the socket and every connection, and waits for running handlers to return; a
    // handler must not wait for the loop after the loop has stopped.
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void setDelegate(ListenerDelegate* delegate);
    // Before resume().
    void setLimits(const Limits& limits);
    // Creates the socket (replacing a stale one, refusing when another listener answers there)
    // and starts accepting on the loop. Call on the loop's thread or before it runs.
    Status resume();
    void invalidate();

    const std::filesystem::path& socketPath() const { return m_socketPath; }
    // Connections being served; read it on the loop.
    std::size_t connectionCount() const;
    // At most this many connections are served at once, and this many of one user, so no user
    // can take every place; later peers are refused.
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr std::size_t kMaxConnectionsPerUser = 16;

private:
    struct Pending;
    struct Verdict;
    // On the admission worker.
    static Verdict examine(const Pending& pending, const AdmissionPolicy& policy);
    void acceptReady();
    void admit(int fd);
    void finishAdmission(const std::shared_ptr<Pending>& pending, Verdict verdict);
    void serve(const std::shared_ptr<Pending>& pending, const PeerInfo& peer);
    void refuse(const std::shared_ptr<Pending>& pending, uid_t uid, const std::string& path,
                const std::string& message);
    std::size_t connectionsOf(uid_t uid) const;
    // The oldest connection of `uid` idle for the time-out, or end().
    std::map<std::uint64_t, std::shared_ptr<ServerConnectionCore>>::iterator oldestIdle(uid_t uid);
    // Closes it to make a place for a new connection of that user; false when there is none.
    bool closeOldestIdle(uid_t uid);
    void closeIdleConnections();
    void closeLateRequests();
    // A one-request connection that has waited long enough for its request to give up its place.
    bool givesUpItsPlace(const ServerConnectionCore& core, MonoTime now) const;
    void removeConnection(std::uint64_t serial);
    void updateIdleSweep();
    bool anyUserOverIdleAllowance() const;

    PollLoop& m_loop;
    std::filesystem::path m_socketPath;
    std::shared_ptr<const AdmissionPolicy> m_policy;
    Limits m_limits;
    ListenerDelegate* m_delegate = nullptr;
    std::shared_ptr<RefusalLog> m_refusals;
    // Identifies and checks peers off the loop; created by resume().
    std::unique_ptr<QueueThread> m_admission;
    // Set by invalidate(): admissions still queued on the worker are dropped, not run.
    std::shared_ptr<std::atomic<bool>> m_admissionsCancelled;
    std::size_t m_pendingCount = 0;
    std::map<uid_t, std::size_t> m_pendingByUser;
    WorkItem m_idleSweep;  // running while some user has more connections than are kept idle
    int m_fd = -1;
    int m_watch = 0;
    dev_t m_socketDevice = 0;  // the socket file we bound, so we never unlink a successor's
    ino_t m_socketInode = 0;
    std::uint64_t m_nextSerial = 1;
    std::map<std::uint64_t, std::shared_ptr<ServerConnectionCore>> m_connections;
    std::shared_ptr<bool> m_alive;
};

}  // namespace platform::ipc
