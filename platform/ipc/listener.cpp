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

}  // namespace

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
