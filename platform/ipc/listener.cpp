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
#include <optional>
#include <utility>
#include <vector>

#include "platform/ipc/queue_thread.h"
#include "platform/ipc/socket_util.h"
#include "platform/paths.h"
#include "platform/system_log.h"

namespace platform::ipc {

namespace {

constexpr const char* kLog = "XPC";

std::string describePeer(pid_t pid, uid_t uid) {
    return "pid " + std::to_string(pid) + " uid " + std::to_string(uid);
}

}  // namespace

// What the admission worker found: the peer to serve, or the line that says why not.
struct Listener::Verdict {
    std::optional<PeerInfo> peer;
    std::string path;  // the executable, when it was resolved
    std::string refusal;
};

// A connection accepted and not yet admitted; its socket closes with it unless served.
struct Listener::Pending {
    Pending(int socket, unsigned long long accepted) : fd(socket), acceptedAt(accepted) {}
    ~Pending() {
        if (fd >= 0) ::close(fd);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    int release() { return std::exchange(fd, -1); }

    int fd;
    unsigned long long acceptedAt;
    pid_t pid = 0;
    uid_t uid = 0;
};

Listener::Verdict Listener::examine(const Pending& pending, const AdmissionPolicy& policy) {
    IdentifyOptions options;
    options.acceptedAtTicks = pending.acceptedAt;
    // A program that is not authorised is refused before every process's descriptors are searched;
    // one that is gets the whole check, which looks at the executable again after the search.
    IdentifyOptions quick = options;
    quick.holders = HolderCheck::Skipped;
    // A rule on the user alone rests on the kernel's credentials of the socket: only an
    // executable's identity needs the search.
    const bool needsHolders = policy.executables == ExecutableCheck::Listed;
    for (const auto* pass : {&quick, &options}) {
        auto peer = identifyPeer(pending.fd, *pass);
        if (!peer) return {std::nullopt, "", "refused connection: " + escapeForLog(peer.errorMessage())};
        if (auto admitted = checkAdmission(policy, *peer); !admitted) {
            return {std::nullopt, peer->executable.string(),
                    "refused connection: " + describePeer(peer->pid, peer->uid) + " path " +
                        escapeForLog(peer->executable.string()) + ": " + escapeForLog(admitted.errorMessage())};
        }
        if (pass == &options || !needsHolders) return {*peer, peer->executable.string(), ""};
    }
    return {};
}

Listener::Listener(PollLoop& loop, std::string_view machServiceName, AdmissionPolicy policy)
    : Listener(loop, paths::machServiceSocket(machServiceName), std::move(policy)) {}

Listener::Listener(PollLoop& loop, const std::filesystem::path& socketPath, AdmissionPolicy policy)
    : m_loop(loop),
      m_socketPath(socketPath),
      m_policy(std::make_shared<const AdmissionPolicy>(std::move(policy))),
      m_refusals(std::make_shared<RefusalLog>(loop, m_limits.refusalLog)),
      m_alive(std::make_shared<bool>(true)) {}

Listener::~Listener() {
    invalidate();
    m_alive.reset();
}

void Listener::setDelegate(ListenerDelegate* delegate) {
    m_delegate = delegate;
}

void Listener::setLimits(const Limits& limits) {
    m_limits = limits;
    m_refusals = std::make_shared<RefusalLog>(m_loop, m_limits.refusalLog);
}

Status Listener::resume() {
    if (m_fd >= 0) return success();
    auto fd = listenUnixSocket(m_socketPath, 64);
    if (!fd) return fd.error();
    m_fd = *fd;
    // Accepted connections inherit it: every read then says which process wrote its bytes,
    // also for bytes sent before the connection was accepted.
    int passCredentials = 1;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof passCredentials) != 0) {
        std::string error = std::string("cannot pass credentials: ") + std::strerror(errno);
        ::close(m_fd);
        m_fd = -1;
        return makeError(error);
    }
    struct stat st {};
    if (::lstat(m_socketPath.c_str(), &st) == 0) {
        m_socketDevice = st.st_dev;
        m_socketInode = st.st_ino;
    }
    m_admission = std::make_unique<QueueThread>();
    m_admissionsCancelled = std::make_shared<std::atomic<bool>>(false);
    auto alive = std::weak_ptr<bool>(m_alive);
    m_watch = m_loop.watch(m_fd, PollLoop::Readable, [this, alive](short) {
        if (alive.lock()) acceptReady();
    });
    return success();
}

// The sweep runs only while some user holds more connections than are kept idle: below that it
// could close nothing, so a server with its one client connected never wakes for it.
void Listener::updateIdleSweep() {
    // A request deadline needs the sweep while any connection is open.
    const bool deadlines = m_limits.requestDeadline && !m_connections.empty();
    if (m_fd < 0 || (!anyUserOverIdleAllowance() && !deadlines)) {
        m_idleSweep.cancel();
        m_idleSweep = {};
        return;
    }
    if (m_idleSweep && !m_idleSweep.isCancelled()) return;
    m_idleSweep = m_loop.scheduleRepeating(m_limits.idleSweepInterval, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.lock()) return;
        closeLateRequests();
        closeIdleConnections();
    });
}

void Listener::invalidate() {
    m_idleSweep.cancel();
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
    // The admission under way finishes on the worker, the queued ones are dropped (closing their
    // sockets), and what is posted back finds the listener closed.
    if (m_admissionsCancelled) *m_admissionsCancelled = true;
    m_admission.reset();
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
    // Taken at once: a process at the peer's pid that started later is not the one that connected.
    auto pending = std::make_shared<Pending>(fd, ticksSinceBoot());
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid <= 0) {
        return refuse(pending, 0, "", "refused connection: peer credentials unavailable");
    }
    pending->pid = cred.pid;
    pending->uid = cred.uid;
    if (m_connections.size() + m_pendingCount >= kMaxConnections) {
        return refuse(pending, cred.uid, "",
                      "refused connection: " + describePeer(cred.pid, cred.uid) + ": " +
                          std::to_string(kMaxConnections) + " connections already open");
    }
    // Waiting connections count against the user's places, so a burst cannot overtake the limit;
    // a place held by an idle connection is freed when this one is served.
    auto& pendingOfUser = m_pendingByUser[cred.uid];
    if (pendingOfUser >= kMaxConnectionsPerUser || (connectionsOf(cred.uid) + pendingOfUser >= kMaxConnectionsPerUser &&
                                                    oldestIdle(cred.uid) == m_connections.end())) {
        if (pendingOfUser == 0) m_pendingByUser.erase(cred.uid);
        return refuse(pending, cred.uid, "",
                      "refused connection: " + describePeer(cred.pid, cred.uid) + " already has " +
                          std::to_string(kMaxConnectionsPerUser) + " connections");
    }
    ++m_pendingCount;
    ++pendingOfUser;
    m_admission->loop().post([this, pending, cancelled = m_admissionsCancelled, alive = std::weak_ptr<bool>(m_alive)] {
        if (*cancelled) return;
        auto verdict = std::make_shared<Verdict>(examine(*pending, *m_policy));
        m_loop.post([this, pending, verdict, alive] {
            if (alive.lock()) finishAdmission(pending, std::move(*verdict));
        });
    });
}

void Listener::finishAdmission(const std::shared_ptr<Pending>& pending, Verdict verdict) {
    --m_pendingCount;
    if (auto it = m_pendingByUser.find(pending->uid); it != m_pendingByUser.end() && --it->second == 0) {
        m_pendingByUser.erase(it);
    }
    if (m_fd < 0) return;  // invalidated meanwhile: the socket closes with `pending`
    if (!verdict.peer) return refuse(pending, pending->uid, verdict.path, verdict.refusal);
    serve(pending, *verdict.peer);
}

void Listener::serve(const std::shared_ptr<Pending>& pending, const PeerInfo& peer) {
    auto sameUser =
        static_cast<std::size_t>(std::count_if(m_connections.begin(), m_connections.end(), [&](const auto& entry) {
            return entry.second->peer().uid == peer.uid;
        }));
    if (sameUser >= kMaxConnectionsPerUser && !closeOldestIdle(peer.uid)) {
        return refuse(pending, peer.uid, peer.executable.string(),
                      "refused connection: " + describePeer(peer.pid, peer.uid) + " already has " +
                          std::to_string(kMaxConnectionsPerUser) + " connections");
    }
    if (m_connections.size() >= kMaxConnections) {
        return refuse(pending, peer.uid, peer.executable.string(),
                      "refused connection: " + describePeer(peer.pid, peer.uid) + ": " +
                          std::to_string(kMaxConnections) + " connections already open");
    }
    // Admitted by what its process runs: that process, and it alone, must still be there, and it
    // must write every byte itself (a descriptor it passed on in flight serves nothing).
    const bool byExecutable = m_policy->executables == ExecutableCheck::Listed;
    if (byExecutable && !peerStillRuns(peer)) {
        return refuse(pending, peer.uid, peer.executable.string(),
                      "refused connection: " + describePeer(peer.pid, peer.uid) + ": exited before it was admitted");
    }
    auto core = std::make_shared<ServerConnectionCore>(
        pending->release(), peer, byExecutable ? SenderCheck::AdmittedProcess : SenderCheck::Any);
    ServerConnection connection(core);
    if (!m_delegate || !m_delegate->shouldAcceptNewConnection(*this, connection)) {
        systemLog(kLog, "delegate refused connection of pid " + std::to_string(peer.pid), LogLevel::Warning);
        core->refuse();
        return;
    }
    std::uint64_t serial = m_nextSerial++;
    m_connections[serial] = core;
    updateIdleSweep();
    core->start([this, serial, alive = std::weak_ptr<bool>(m_alive)] {
        // Posted: the connection is still on the stack of its own callback here.
        m_loop.post([this, serial, alive] {
            if (alive.lock()) removeConnection(serial);
        });
    });
}

void Listener::refuse(const std::shared_ptr<Pending>& pending, uid_t uid, const std::string& path,
                      const std::string& message) {
    m_refusals->refused(uid, path, message);
    refuseSocket(pending->release(), m_policy->refusalNotice);
}

bool Listener::anyUserOverIdleAllowance() const {
    std::map<uid_t, std::size_t> byUser;
    for (const auto& [serial, core] : m_connections)
        if (++byUser[core->peer().uid] > m_limits.idleKeptPerUser) return true;
    return false;
}

std::size_t Listener::connectionsOf(uid_t uid) const {
    return static_cast<std::size_t>(std::count_if(m_connections.begin(), m_connections.end(),
                                                  [&](const auto& entry) { return entry.second->peer().uid == uid; }));
}

bool Listener::givesUpItsPlace(const ServerConnectionCore& core, MonoTime now) const {
    return m_limits.requestDeadline && core.awaitsItsRequest() && !core.hasOpenCalls() &&
           core.admittedAt() <= now - *m_limits.requestDeadline / 4;
}

std::map<std::uint64_t, std::shared_ptr<ServerConnectionCore>>::iterator Listener::oldestIdle(uid_t uid) {
    const MonoTime now = m_loop.clock().now();
    const MonoTime idleSince = now - m_limits.idleTimeout;
    auto oldest = m_connections.end();
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        const auto& core = it->second;
        if (core->peer().uid != uid) continue;
        const bool idle = !core->hasOpenCalls() && core->lastActivity() <= idleSince;
        if (!idle && !givesUpItsPlace(*core, now)) continue;
        if (oldest == m_connections.end() || core->lastActivity() < oldest->second->lastActivity()) oldest = it;
    }
    return oldest;
}

// A peer that trickles its request a byte at a time is never idle, so only a deadline from
// admission frees its place.
void Listener::closeLateRequests() {
    if (!m_limits.requestDeadline) return;
    const MonoTime due = m_loop.clock().now() - *m_limits.requestDeadline;
    std::size_t closed = 0;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        const auto& core = it->second;
        if (!core->awaitsItsRequest() || core->hasOpenCalls() || core->admittedAt() > due) {
            ++it;
            continue;
        }
        core->invalidate("request deadline");
        it = m_connections.erase(it);
        ++closed;
    }
    if (closed) systemLog(kLog, "closed " + std::to_string(closed) + " connections whose request came too late");
}

bool Listener::closeOldestIdle(uid_t uid) {
    auto oldest = oldestIdle(uid);
    if (oldest == m_connections.end()) return false;
    systemLog(kLog, "closed idle connection of " + describePeer(oldest->second->peer().pid, uid) +
                        " for a new connection of that user");
    oldest->second->invalidate("idle");
    m_connections.erase(oldest);
    updateIdleSweep();
    return true;
}

void Listener::closeIdleConnections() {
    const MonoTime idleSince = m_loop.clock().now() - m_limits.idleTimeout;
    std::map<uid_t, std::vector<std::pair<MonoTime, std::uint64_t>>> idleByUser;
    for (const auto& [serial, core] : m_connections) {
        if (core->hasOpenCalls() || core->lastActivity() > idleSince) continue;
        idleByUser[core->peer().uid].emplace_back(core->lastActivity(), serial);
    }
    for (auto& [uid, idle] : idleByUser) {
        if (idle.size() <= m_limits.idleKeptPerUser) continue;
        std::sort(idle.begin(), idle.end());
        const std::size_t closing = idle.size() - m_limits.idleKeptPerUser;
        for (std::size_t i = 0; i < closing; ++i) {
            auto it = m_connections.find(idle[i].second);
            it->second->invalidate("idle");
            m_connections.erase(it);
        }
        systemLog(kLog, "closed " + std::to_string(closing) + " idle connections of uid " + std::to_string(uid) +
                            ", kept " + std::to_string(m_limits.idleKeptPerUser));
    }
    updateIdleSweep();
}

void Listener::removeConnection(std::uint64_t serial) {
    m_connections.erase(serial);
    updateIdleSweep();
}

}  // namespace platform::ipc
