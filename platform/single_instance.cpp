/*
 * Decides by a file lock which process is the running instance, then carries one-line messages
 * from later starts to it over a Unix socket. claim() comes first: the process that gets the lock
 * calls listen(), whose thread runs serve() and answer(), while another process calls send().
 * Handlers run on the given queue, not on that thread, and the destructor stops the thread through
 * a pipe. The lock is released last, after the socket file is gone.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"
#include "platform/peer_credentials.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// send() refuses 256 bytes or more, so the longest message, 255 bytes, makes exactly 256 with its
// line feed. readLine() stops asking for more once it holds that many.
constexpr std::size_t kMaxMessage = 256;
constexpr int kPeerTimeoutMs = 1000;

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

Result<sockaddr_un> socketAddress(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto text = path.string();
    // The test is >= to leave room for the final zero byte: with Linux's 108-byte sun_path, a path
    // of 107 bytes fits and one of 108 is refused.
    if (text.size() >= sizeof(address.sun_path)) return makeError("socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Reads until a line feed, the size limit or the deadline.
std::string readLine(int fd, int timeoutMs) {
    std::string out;
    char buffer[64];
    while (out.size() < kMaxMessage && out.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) break;
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    auto end = out.find('\n');
    // An unfinished line counts as nothing, so callers see a timeout, a closed peer and an
    // overlong message alike as an empty string.
    return end == std::string::npos ? std::string() : out.substr(0, end);
}

void writeAll(int fd, const std::string& text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return, where SIGPIPE would by default
        // end the process. The failure is not reported; send() notices it by the missing "ok".
        ssize_t put = ::send(fd, text.data() + offset, text.size() - offset, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        offset += static_cast<std::size_t>(put);
    }
}

}  // namespace

SingleInstance::SingleInstance(fs::path folder, std::string name)
    : m_folder(std::move(folder)), m_name(std::move(name)) {}

SingleInstance::~SingleInstance() {
    // The thread uses this object and its descriptors, so it is woken and joined before anything
    // is closed.
    if (m_thread.joinable()) {
        char wake = 1;
        ssize_t n = ::write(m_wakeWrite, &wake, 1);
        (void)n;
        m_thread.join();
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        std::error_code ec;
        fs::remove(socketPath(), ec);  // still ours: the lock is held until below
    }
    if (m_wakeRead >= 0) ::close(m_wakeRead);
    if (m_wakeWrite >= 0) ::close(m_wakeWrite);
    if (m_lockFd >= 0) ::close(m_lockFd);
}

fs::path SingleInstance::socketPath() const {
    return m_folder / (m_name + ".sock");
}

Result<InstanceRole> SingleInstance::claim() {
    // A lock in a folder others may write could be theirs, and the socket beside it too.
    if (auto folder = paths::ensurePrivateFolder(m_folder); !folder) return folder.error();
    auto lockPath = m_folder / (m_name + ".lock");
    // O_CLOEXEC matters for the lock too: flock belongs to the open file, so a child program that
    // inherited the descriptor could keep the lock after this process ends. O_NOFOLLOW refuses a
    // symbolic link in the lock file's place.
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return makeError(errnoText(("open " + lockPath.string()).c_str()));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close() may change errno, so the reason is saved first.
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return InstanceRole::secondary;
        errno = error;
        return makeError(errnoText("lock"));
    }
    m_lockFd = fd;
    return InstanceRole::primary;
}

Status SingleInstance::listen(Executor& queue, Handler onMessage) {
    if (m_lockFd < 0) return makeError("not the running instance");
    auto address = socketAddress(socketPath());
    if (!address) return address.error();
    // A socket left by a crashed instance is stale: only the lock holder gets here.
    std::error_code ec;
    fs::remove(socketPath(), ec);
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) return makeError(errnoText("socket"));
    if (::bind(m_listenFd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0)
        return makeError(errnoText("bind"));
    ::chmod(socketPath().c_str(), 0600);
    if (::listen(m_listenFd, 8) != 0) return makeError(errnoText("listen"));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return makeError(errnoText("pipe"));
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
    // The thread keeps a reference to queue, which must therefore outlive it. The wake pipe exists
    // before the thread starts, so the destructor can stop a running serve().
    m_thread = std::thread([this, &queue, onMessage = std::move(onMessage)] { serve(queue, onMessage); });
    return success();
}

void SingleInstance::serve(Executor& queue, const Handler& onMessage) {
    while (true) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client, queue, onMessage);
        ::close(client);
    }
}

void SingleInstance::answer(int client, Executor& queue, const Handler& onMessage) {
    if (!requirePeerOfThisUser(client)) return;
    auto message = readLine(client, kPeerTimeoutMs);
    if (message.empty()) return;
    // Posted before the acknowledgement: "ok" says the message is queued, not that the handler has
    // run. The lambda holds copies because it can run after this call has returned.
    queue.post([onMessage, message] { onMessage(message); });
    writeAll(client, "ok\n");
}

Status SingleInstance::send(const std::string& message, std::chrono::milliseconds timeout) {
    if (message.empty() || message.find('\n') != std::string::npos || message.size() >= kMaxMessage)
        return makeError("a message is one short line");
    auto address = socketAddress(socketPath());
    if (!address) return address.error();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string lastError;
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return makeError(errnoText("socket"));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0) {
            if (auto same = requirePeerOfThisUser(fd); !same) {
                ::close(fd);
                return makeError("the instance at " + socketPath().string() +
                                 " is no instance of ours: " + same.errorMessage());
            }
            writeAll(fd, message + "\n");
            // Once connected there is no second try, since the message may already be queued over
            // there; only a failed connect is repeated, after a 20 ms pause.
            auto reply = readLine(fd, kPeerTimeoutMs);
            ::close(fd);
            if (reply == "ok") return success();
            return makeError("the running instance did not acknowledge");
        }
        lastError = std::strerror(errno);
        ::close(fd);
        // The running instance may not listen yet; it does within moments of starting.
        ::usleep(20'000);
    }
    return makeError("the running instance cannot be reached: " + lastError);
}

}  // namespace platform
