/*
 * Runs one Machine on a poll loop and serves it to socket clients. Received bytes are cut into
 * frames, decoded and handed to SimService under the client's id; the reply is framed into that
 * client's output buffer, and the service's events leave the same way through sendTo. Model time
 * moves in sync, which runs on a periodic tick and before each request, so an answer does not lag
 * behind the last tick. runDaemon loads the saved state before it listens, and saves once more
 * after the loop has ended and the listener is closed.
 */
#include "sim/sim_daemon.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>

#include "platform/files.h"
#include "platform/ipc/socket_util.h"
#include "platform/ipc/wire.h"
#include "platform/paths.h"
#include "platform/poll_loop.h"
#include "platform/system_log.h"
#include "sim/charging_preferences.h"
#include "sim/launchd_on_demand.h"
#include "sim/sim_service.h"

namespace sim {

namespace {

using Json = platform::json::Json;
using platform::PollLoop;

constexpr auto kTickInterval = std::chrono::milliseconds(100);
constexpr auto kSaveInterval = std::chrono::seconds(30);
// A client that stops reading is dropped rather than buffered for without end.
constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;

void log(const std::string& message, platform::LogLevel level = platform::LogLevel::Info) {
    platform::systemLog("voltaro-sim", message, level);
}

// A request is at most as deep as a frame to the helper; its values are bounded by its frame.
constexpr platform::ipc::DecodeLimits kRequestLimits{platform::ipc::kMaxFrameBytes, platform::ipc::kMaxNestingDepth};

// Tells by op name which requests skip the reply delay. A malformed request counts as not control,
// so its error reply can be delayed too.
bool isControlRequest(const Json& request) {
    if (!request.is_object()) return false;
    auto op = request.find("op");
    if (op == request.end() || !op->is_string()) return false;
    const auto& name = op->get_ref<const std::string&>();
    return name == "ctl" || name == "state" || name == "watch";
}

// Owns the listening socket and the client descriptors but borrows the loop and the machine. Both
// must outlive it: the destructor still unwatches on the loop, and m_service unsubscribes from the
// machine when it goes.
class Daemon {
public:
    Daemon(PollLoop& loop, Machine& machine)
        : m_loop(loop),
          m_machine(machine),
          m_service(machine, [this](ClientId id, const Json& event) { sendTo(id, event); }) {}

    ~Daemon() {
        for (auto& [fd, c] : m_clients) {
            m_loop.unwatch(c->watch);
            ::close(fd);
        }
    }

    platform::Status listen(const std::filesystem::path& path) {
        auto fd = platform::ipc::listenUnixSocket(path, 64);
        if (!fd) return fd.error();
        // Set only once the socket is listening, so after a failure closeListener finds -1 and
        // leaves the path alone.
        m_listenFd = *fd;
        m_path = path;
        m_loop.watch(m_listenFd, PollLoop::Readable, [this](short) { acceptClients(); });
        return platform::success();
    }

    void closeListener() {
        if (m_listenFd < 0) return;
        ::close(m_listenFd);
        m_listenFd = -1;
        // The error code overload keeps a failed removal, such as of a file already gone, from
        // throwing during shutdown.
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }

    // Brings the model up to now: wall time passed times the speed. Time passed while the
    // clock was held is gone, so running it again does not jump.
    void sync() {
        auto now = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(now - m_lastSync).count();
        // Moved on in every clock mode, which is what discards held time. When running, 0.1 s of
        // wall time at speed 60 advances the machine by 6 s.
        m_lastSync = now;
        if (seconds > 0 && m_machine.clockMode() == ClockMode::Running) m_machine.advance(seconds * m_machine.speed());
    }

private:
    // The loop knows a connection by its descriptor and the service by its id. The watch is the
    // loop's handle for changing or ending the events, and out holds encoded bytes the socket has
    // not taken yet.
    struct Client {
        int fd = -1;
        int watch = 0;
        ClientId id = 0;
        platform::ipc::FrameReader reader;
        std::string out;
    };

    void acceptClients() {
        // Accepts until accept4 fails, so one wake-up can take several waiting connections.
        for (;;) {
            int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            ucred cred{};
            socklen_t len = sizeof cred;
            // The pid comes from the kernel rather than from the client's messages, and is 0 when
            // the lookup fails. The service ties power assertions to it.
            int pid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : 0;
            auto client = std::make_unique<Client>();
            client->fd = fd;
            client->id = m_service.connect(pid);
            // The callback keeps the descriptor and looks the client up again, so an event for a
            // client already dropped finds no entry instead of a dangling reference.
            client->watch = m_loop.watch(fd, PollLoop::Readable, [this, fd](short revents) { onEvents(fd, revents); });
            m_clients[fd] = std::move(client);
        }
    }

    void onEvents(int fd, short revents) {
        auto it = m_clients.find(fd);
        if (it == m_clients.end()) return;
        Client& c = *it->second;
        if (revents & PollLoop::Writable) flush(c);
        // A hang-up or error also goes on to recv, which hands over what is still unread before it
        // reports the end.
        if (!(revents & (PollLoop::Readable | POLLHUP | POLLERR))) return;
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // Zero is the peer's close, and bytes the reader refuses end the connection as well. The
        // test of n comes first, so the cast does not see a negative count. After drop the
        // reference c is dead, hence the immediate return.
        if (n <= 0 || !c.reader.append(std::string_view(buffer, static_cast<std::size_t>(n)))) return drop(fd);
        // One read can complete several frames or none. The reference c stays valid through the
        // whole loop because queue posts a drop instead of making it.
        while (auto body = c.reader.nextView()) {
            auto request = platform::ipc::decodeDocument(*body, kRequestLimits);
            if (!request) return drop(fd);
            sync();
            // Events raised while handle runs are queued at once through sendTo, so they go out
            // ahead of this reply.
            Json reply = m_service.handle(c.id, *request);
            // The slow-reply fault slows the machine's answers to the programs, not its control.
            bool control = isControlRequest(*request);
            double delay = control ? 0.0 : m_service.replyDelaySeconds();
            if (delay > 0) {
                // Captured by id, since the client may be gone when the delay is over and its
                // descriptor number in use by another. sendTo then finds no match and the reply is
                // discarded.
                ClientId id = c.id;
                m_loop.postAfter(platform::seconds(delay), [this, id, reply] { sendTo(id, reply); });
            } else {
                queue(c, reply);
            }
        }
    }

    // The map is keyed by descriptor, so finding an id takes a walk over the clients.
    void sendTo(ClientId id, const Json& doc) {
        for (auto& [fd, c] : m_clients)
            if (c->id == id) return queue(*c, doc);
    }

    void queue(Client& c, const Json& doc) {
        auto frame = platform::ipc::encodeFrame(doc);
        if (!frame) {
            log("dropping an oversized message: " + frame.errorMessage(), platform::LogLevel::Warning);
            return;
        }
        // The new frame counts towards the limit: with 100 bytes of room left, a frame of 101
        // bytes is refused. The drop is posted because callers, such as the frame loop in
        // onEvents, still hold this client.
        if (c.out.size() + frame->size() > kMaxQueuedBytes) {
            int fd = c.fd;
            m_loop.post([this, fd] { drop(fd); });
            return;
        }
        c.out += *frame;
        flush(c);
    }

    // Sends until the buffer is empty or the socket takes no more. Writable is asked for only
    // while bytes remain; a socket is writable most of the time, and the loop would otherwise keep
    // waking with nothing to send.
    void flush(Client& c) {
        while (!c.out.empty()) {
            // MSG_NOSIGNAL makes a closed peer show up as an error from send instead of a SIGPIPE.
            ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c.out.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        m_loop.setEvents(c.watch, c.out.empty() ? PollLoop::Readable : (PollLoop::Readable | PollLoop::Writable));
    }

    void drop(int fd) {
        auto it = m_clients.find(fd);
        if (it == m_clients.end()) return;
        // The watch ends before the descriptor is closed, because the kernel may give the same
        // number to the next connection. The entry goes last, as the watch and the id are read
        // from it.
        m_loop.unwatch(it->second->watch);
        m_service.disconnect(it->second->id);
        ::close(fd);
        m_clients.erase(it);
    }

    PollLoop& m_loop;
    Machine& m_machine;
    SimService m_service;
    int m_listenFd = -1;
    std::filesystem::path m_path;
    std::map<int, std::unique_ptr<Client>> m_clients;
    // Starts at construction, so the first sync measures from there and not from the clock's
    // epoch.
    std::chrono::steady_clock::time_point m_lastSync = std::chrono::steady_clock::now();
};

platform::Status saveState(const Machine& machine, const std::filesystem::path& file) {
    return platform::files::writeAtomically(file, platform::json::dump(machine.persistentState(), 2) + "\n");
}

platform::Status loadState(Machine& machine, const std::filesystem::path& file) {
    std::error_code ec;
    // No file is the normal case of a first start and counts as success.
    if (!std::filesystem::exists(file, ec)) return platform::success();
    auto text = platform::files::readFile(file);
    if (!text) return platform::makeError("reading " + file.string() + ": " + text.errorMessage());
    auto json = platform::json::parse(*text);
    if (!json) return platform::makeError(file.string() + " does not parse");
    return machine.restore(*json);
}

}  // namespace

// Returns 2 for an unknown preset or refused speed, 1 when the socket cannot be served or the
// final save fails, and 0 otherwise.
int runDaemon(const DaemonOptions& options) {
    auto preset = presetNamed(options.preset);
    if (!preset) {
        log("unknown machine preset " + options.preset, platform::LogLevel::Error);
        return 2;
    }
    Machine machine(*preset);
    if (auto s = machine.setSpeed(options.speed); !s) {
        log(s.errorMessage(), platform::LogLevel::Error);
        return 2;
    }
    machine.setClockMode(options.clock);
    if (options.stateFile) {
        if (auto s = loadState(machine, *options.stateFile); !s) {
            // A bad state file is kept for a person to look at; the machine starts fresh.
            log("ignoring the state file: " + s.errorMessage(), platform::LogLevel::Warning);
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGPIPE);
    // Blocked signals are collected through the descriptor below. SIGPIPE is among them so that a
    // write to a closed pipe fails with an error instead of ending the daemon; the reader discards
    // it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

    PollLoop loop;
    Daemon daemon(loop, machine);
    if (auto s = daemon.listen(options.socket); !s) {
        log("cannot serve " + options.socket.string() + ": " + s.errorMessage(), platform::LogLevel::Error);
        if (signalFd >= 0) ::close(signalFd);
        return 1;
    }
    if (signalFd >= 0) {
        loop.watch(signalFd, PollLoop::Readable, [&](short) {
            signalfd_siginfo info{};
            // Reads until nothing is pending, since an unread signal would keep the descriptor
            // readable and wake the loop again. This relies on the descriptor being non-blocking.
            while (::read(signalFd, &info, sizeof info) == sizeof info)
                if (info.ssi_signo != SIGPIPE) loop.stop();
        });
    }
    // The system's charging preferences follow the machine's limit and optimised charging,
    // in a sandbox's system root only: never into the host's own /Library.
    std::optional<std::optional<std::string>> written;
    const bool sandboxed = platform::paths::systemRoot() != "/";
    auto writePreferences = [&] {
        if (!sandboxed) return;
        auto now = chargingPreferencesContents(machine.chargingPreferences(),
                                               {machine.systemChargeLimit(), machine.optimizedCharging()});
        if (written == now) return;
        if (auto s = writeChargingPreferences(chargingPreferencesPath(), now); !s)
            log("writing the charging preferences: " + s.errorMessage(), platform::LogLevel::Warning);
        written = now;
    };
    writePreferences();
    auto tick = loop.scheduleRepeating(kTickInterval, [&] {
        // The model moves first, so a setting changed by the passing of time is seen in the same
        // tick.
        daemon.sync();
        writePreferences();
    });
    // Declared outside the condition so the cancel after the loop can reach it; without a state
    // file it stays default-constructed.
    platform::WorkItem save;
    if (options.stateFile) {
        save = loop.scheduleRepeating(kSaveInterval, [&] {
            if (auto s = saveState(machine, *options.stateFile); !s)
                log("saving the state: " + s.errorMessage(), platform::LogLevel::Warning);
        });
    }
    // launchd keeps the registered daemons' services available while their processes are gone.
    launchd::OnDemandLauncher onDemand(loop);
    log("serving " + machine.preset().name + " at " + options.socket.string());
    loop.run();
    tick.cancel();
    save.cancel();
    daemon.closeListener();
    int status = 0;
    if (options.stateFile) {
        // Only this last save affects the exit status. A failed periodic save just logs a warning,
        // as another one follows.
        if (auto s = saveState(machine, *options.stateFile); !s) {
            log("saving the state: " + s.errorMessage(), platform::LogLevel::Error);
            status = 1;
        }
    }
    if (signalFd >= 0) ::close(signalFd);
    return status;
}

}  // namespace sim
