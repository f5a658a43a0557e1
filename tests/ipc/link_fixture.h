#pragma once
// The fixture of the helper-link tests: a real listener on its own loop thread in a sandbox, the
// recording service exported to every connection, clients whose handlers are counted, a raw
// socket for hand-made bytes, and a second process for the helper that a test can kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "helper/helper_protocol.h"
#include "platform/ipc/listener.h"
#include "platform/ipc/socket_util.h"
#include "platform/paths.h"
#include "platform/system_log.h"
#include "tests/ipc/recording_helper_service.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

extern char** environ;

namespace voltaro::testing::link {

using namespace platform;
using namespace voltaro::helper;
namespace fs = std::filesystem;
using platform::ipc::Json;
// The tests' helpers, for a test file that only uses this namespace.
using voltaro::testing::RecordingHelperService;
using voltaro::testing::Samples;
using voltaro::testing::Waiter;

// Polls every 2 ms (the link answers in microseconds) until the condition holds, with a last
// look at the deadline.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 10s) {
    return voltaro::testing::eventually(condition, deadline, 2ms);
}

class ExportTo final : public ipc::ListenerDelegate {
public:
    explicit ExportTo(std::shared_ptr<ipc::ExportedObject> object) : m_object(std::move(object)) {}
    bool shouldAcceptNewConnection(ipc::Listener&, ipc::ServerConnection& c) override {
        peers.push_back(c.peer());
        c.setExportedObject(m_object);
        return true;
    }
    std::vector<ipc::PeerInfo> peers;  // touched on the listener's loop only

private:
    std::shared_ptr<ipc::ExportedObject> m_object;
};

// Counts what a client connection saw; every callback also notes whether it ran on the
// connection's queue.
struct ClientEvents {
    Waiter replies, errors, interruptions, invalidations;
    std::atomic<int> offQueue{0};
    std::mutex mutex;
    std::vector<std::string> errorTexts;
};

class HelperLinkTest : public ::testing::Test {
protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
    void TearDown() override {
        client.reset();
        stopServer();
    }

    static ipc::AdmissionPolicy selfPolicy() {
        return ipc::AdmissionPolicy{{paths::executablePath()}, ipc::OwnershipCheck::None};
    }

    void startServer(ipc::AdmissionPolicy policy = selfPolicy(),
                     std::shared_ptr<ipc::ExportedObject> object = nullptr) {
        delegate = std::make_unique<ExportTo>(object ? object : dispatcher);
        listener = std::make_unique<ipc::Listener>(loop, kHelperMachServiceName, std::move(policy));
        listener->setDelegate(delegate.get());
        auto started = listener->resume();
        ASSERT_TRUE(started) << started.errorMessage();
        loopThread = std::thread([this] { loop.run(); });
    }

    void stopServer() {
        if (loopThread.joinable()) {
            loop.stop();
            loopThread.join();
        }
        listener.reset();
    }

    fs::path socketPath() const { return sandbox.runtimeDir() / "com.voltaro.VoltaroHelper.sock"; }

    // A resumed client whose handlers count into `events`.
    std::unique_ptr<ipc::Connection> connect(ClientEvents& events, bool resume = true) {
        auto c = std::make_unique<ipc::Connection>(kHelperMachServiceName, ipc::ConnectionOptions::Privileged);
        auto* raw = c.get();
        c->setInterruptionHandler([&events, raw] {
            if (!raw->queue().isCurrent()) ++events.offQueue;
            events.interruptions.notify();
        });
        c->setInvalidationHandler([&events] { events.invalidations.notify(); });
        if (resume) c->resume();
        return c;
    }

    std::shared_ptr<HelperProxy> proxyFor(ipc::Connection& c, ClientEvents& events) {
        return makeHelperProxy(c, [&events, &c](const Error& e) {
            if (!c.queue().isCurrent()) ++events.offQueue;
            {
                std::lock_guard lock(events.mutex);
                events.errorTexts.push_back(e.message);
            }
            events.errors.notify();
        });
    }

    // One ping on `proxy`, waited for.
    static bool pingsBack(HelperProxy& proxy) {
        auto done = std::make_shared<Waiter>();
        proxy.ping([done](std::string) { done->notify(); });
        return done->waitFor(1);
    }

    voltaro::testing::Sandbox sandbox;
    LogCapture log;
    RecordingHelperService service;
    std::shared_ptr<HelperDispatcher> dispatcher = std::make_shared<HelperDispatcher>(service);
    PollLoop loop;
    std::thread loopThread;
    std::unique_ptr<ExportTo> delegate;
    std::unique_ptr<ipc::Listener> listener;
    ClientEvents events;
    std::unique_ptr<ipc::Connection> client;
};

// A raw client socket for sending hand-made bytes.
class RawSocket {
public:
    explicit RawSocket(const fs::path& path) {
        auto fd = ipc::connectUnixSocket(path);
        m_fd = fd ? *fd : -1;
    }
    ~RawSocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    void send(std::string_view bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                return;  // the server may close while we write
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }
    // True once the server has closed its end (end of file or reset).
    bool closedByServer() {
        char buffer[256];
        ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int m_fd = -1;
};

inline std::string lengthPrefix(std::uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
}
inline std::string frameOf(const std::string& body) {
    return lengthPrefix(static_cast<std::uint32_t>(body.size())) + body;
}
inline std::string frameOf(const Json& doc) {
    return frameOf(json::toMessagePack(doc));
}

// The helper in its own process, so it can be killed mid-call.
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& arguments, const fs::path& logFile) {
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PeerProcess() { kill(SIGKILL); }
    pid_t pid() const { return m_pid; }
    void kill(int signal) {
        if (m_pid <= 0) return;
        ::kill(m_pid, signal);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

}  // namespace voltaro::testing::link
