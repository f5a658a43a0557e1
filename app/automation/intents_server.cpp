#include "app/automation/intents_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ipc/socket_util.h"
#include "platform/ipc/wire.h"
#include "platform/paths.h"
#include "platform/system_log.h"

namespace voltaro::automation {

namespace ipc = platform::ipc;

namespace {

// A client that sends nothing is dropped after this long, so it cannot hold the one server thread.
constexpr int kReadTimeoutMs = 2000;

void log(const std::string& message) {
    platform::systemLog("IntentsServer", message);
}

bool sameUser(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    return cred.uid == geteuid();
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, kReadTimeoutMs) <= 0) return false;
            continue;
        }
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<ActionRequest> requestOf(const ipc::Message& m) {
    if (m.kind != ipc::Message::Kind::Request || m.selector != kPerformSelector) return std::nullopt;
    const auto& a = m.values;
    if (!a.is_array() || a.size() != 4 || !a[0].is_string() || !a[1].is_boolean() || !a[2].is_number_integer() ||
        !a[3].is_string())
        return std::nullopt;
    ActionRequest request;
    request.typeName = a[0].get<std::string>();
    if (a[1].get<bool>()) request.limit = a[2].get<std::int64_t>();
    if (auto mode = a[3].get<std::string>(); !mode.empty()) request.mode = mode;
    return request;
}

}  // namespace

std::filesystem::path intentsSocketPath() {
    return platform::paths::userRuntimeDir() / kIntentsSocketName;
}

IntentsServer::IntentsServer(platform::Runtime& runtime, ActionEnvironment environment,
                             std::filesystem::path socketPath)
    : m_runtime(runtime), m_shared(std::make_shared<Shared>()), m_path(std::move(socketPath)) {
    m_shared->environment = std::move(environment);
}

IntentsServer::~IntentsServer() {
    m_stopping = true;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->changed.notify_all();
    if (m_wakePipe[1] >= 0) (void)::write(m_wakePipe[1], "x", 1);
    if (m_thread.joinable()) m_thread.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
    for (int fd : m_wakePipe)
        if (fd >= 0) ::close(fd);
}

platform::Status IntentsServer::start() {
    auto fd = ipc::listenUnixSocket(m_path, 8);
    if (!fd) return fd.error();
    m_listenFd = *fd;
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return platform::makeError("intents socket: pipe2 failed");
    m_thread = std::thread([this] { serve(); });
    return {};
}

void IntentsServer::serve() {
    while (!m_stopping) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log(std::string("poll failed: ") + std::strerror(errno));
            return;
        }
        if (m_stopping) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) continue;
        if (sameUser(client)) {
            handle(client);
        } else {
            log("refused a peer of another user");
        }
        ::close(client);
    }
}

void IntentsServer::handle(int fd) {
    ipc::FrameReader reader;
    std::optional<std::string> body;
    char buffer[4096];
    while (!body) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kReadTimeoutMs) <= 0) return;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        if (!reader.append(std::string_view(buffer, static_cast<std::size_t>(n)))) return;
        body = reader.next();
    }
    auto message = ipc::decodeMessage(*body);
    if (!message) return;
    auto request = requestOf(*message);
    if (!request) {
        if (auto frame = ipc::encodeErrorFrame(message->id, "bad request")) (void)writeAll(fd, *frame);
        return;
    }
    auto result = runOnMain(*request);
    if (!result) return;
    ipc::Json reply =
        ipc::Json::array({result->performed, result->value, result->dialog.has_value(), result->dialog.value_or("")});
    if (auto frame = ipc::encodeReplyFrame(message->id, reply)) (void)writeAll(fd, *frame);
}

std::optional<ActionResult> IntentsServer::runOnMain(const ActionRequest& request) {
    auto shared = m_shared;
    auto result = std::make_shared<std::optional<ActionResult>>();
    m_runtime.main().post([shared, result, request] {
        auto outcome = runAction(shared->environment, request);
        {
            std::lock_guard lock(shared->mutex);
            *result = std::move(outcome);
        }
        shared->changed.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    shared->changed.wait(lock, [&] { return result->has_value() || shared->stopping; });
    return *result;
}

}  // namespace voltaro::automation
