#include "platform/http_child_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/bundle.h"
#include "platform/descriptor.h"
#include "platform/http_child_protocol.h"
#include "platform/ipc/wire.h"
#include "platform/process.h"

namespace platform {

namespace {

constexpr const char* kFetchExecutable = "VoltaroFetch";
constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
using SteadyClock = std::chrono::steady_clock;
// The child keeps the request's time-outs itself; the watch here only bounds a child that
// stopped answering, so it allows for the child's start and report beyond them.
constexpr auto kChildGrace = std::chrono::seconds(5);
// How long a child that has answered may take to exit before it is killed.
constexpr auto kExitGrace = std::chrono::seconds(5);

// What a transfer came to: the child's last frame with a get's body, or the error.
struct Answer {
    http_child::End end;
    std::string body;
};
using Outcome = std::variant<Answer, NetworkError>;

NetworkError childError(std::int64_t code, const std::string& detail) {
    auto error = urlError(code);
    error.detail = std::string(kFetchExecutable) + ": " + detail;
    return error;
}

std::string exitText(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

bool isSuccess(const std::optional<int>& status) {
    return !status || (*status >= 200 && *status < 300);
}

}  // namespace

struct HttpChildTransport::State {
    State(Executor& m, std::filesystem::path e) : main(m), executable(std::move(e)) {}
    Executor& main;
    const std::filesystem::path executable;
    std::mutex mutex;
    std::condition_variable ended;
    bool closing = false;         // guarded by mutex
    std::set<Transfer*> running;  // guarded by mutex; each alive while listed
};

struct HttpChildTransport::Transfer {
    http_child::Request request;
    std::filesystem::path destination;  // a download's
    int file = -1;                      // a download's, made here
    // On the main queue only; both are let go once the outcome is delivered, so that nothing
    // the caller's completion holds stays held by a transfer that is winding down.
    DownloadProgress progress;
    std::function<void(Outcome)> finish;
    int pidfd = -1;  // guarded by State::mutex; closed by the transfer's thread
    ~Transfer() {
        if (file >= 0) ::close(file);
    }
};

namespace {

using State = HttpChildTransport::State;
using Transfer = HttpChildTransport::Transfer;

// One transfer's child, on the transfer's thread: started, given the request, read until its
// last frame or its failure, reaped.
class ChildRun {
public:
    ChildRun(State& state, std::shared_ptr<Transfer> transfer) : m_state(state), m_transfer(std::move(transfer)) {
        const auto& http = m_transfer->request.http;
        const auto now = SteadyClock::now();
        m_idleSpan =
            std::chrono::duration_cast<SteadyClock::duration>(http.idleTimeout * (kMaxRedirects + 1)) + kChildGrace;
        m_idleDeadline = now + m_idleSpan;
        if (http.totalTimeout)
            m_totalDeadline = now + std::chrono::duration_cast<SteadyClock::duration>(*http.totalTimeout) + kChildGrace;
    }

    void perform() {
        auto frame = http_child::encodeRequest(m_transfer->request);
        if (!frame) return deliver(childError(URLErrorCode::BadURL, frame.errorMessage()));
        if (auto failed = startChild()) return deliver(*failed);
        Ending ending = exchange(*frame);
        if (ending.answered) {
            // The lifeline's close tells a child that is still winding down to go.
            m_lifeline.reset();
            deliver(std::move(*ending.answered));
            reap(kExitGrace);
            return;
        }
        kill();
        const int status = reap(SteadyClock::duration::zero());
        if (closing()) return deliver(urlError(URLErrorCode::Cancelled));
        if (ending.error) return deliver(std::move(*ending.error));
        deliver(childError(URLErrorCode::Unknown, "ended without an answer (" + exitText(status) + ")"));
    }

private:
    // How the exchange ended: the child's answer (its last frame, then the end of its output),
    // an error of the exchange itself, or neither when the output ended early.
    struct Ending {
        std::optional<Outcome> answered;
        std::optional<NetworkError> error;
    };

    bool closing() {
        std::lock_guard lock(m_state.mutex);
        return m_state.closing;
    }

    std::optional<NetworkError> startChild() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return childError(URLErrorCode::Unknown, std::string("socketpair: ") + std::strerror(errno));
        m_lifeline.reset(pair[0]);
        Descriptor lifelineEnd(pair[1]);
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return childError(URLErrorCode::Unknown, std::string("pipe: ") + std::strerror(errno));
        m_frames.reset(pipe[0]);
        Descriptor framesEnd(pipe[1]);
        StartRequest start{m_state.executable.string(), {}, {lifelineEnd.get(), framesEnd.get(), STDERR_FILENO}};
        if (m_transfer->request.operation == http_child::Operation::Download)
            start.descriptors.push_back(m_transfer->file);
        auto pid = startProcess(start);
        if (!pid) return childError(URLErrorCode::Unknown, pid.errorMessage());
        m_pid = *pid;
        const int pidfd = static_cast<int>(::pidfd_open(m_pid, 0));
        if (pidfd < 0) {
            const int error = errno;
            // Not yet reaped, so the number is still this child's.
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return childError(URLErrorCode::Unknown, std::string("pidfd_open: ") + std::strerror(error));
        }
        std::lock_guard lock(m_state.mutex);
        m_transfer->pidfd = pidfd;
        if (m_state.closing) ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
        return std::nullopt;
    }

    // The time left before the watch gives up on the child.
    SteadyClock::duration remaining() const {
        auto deadline = m_idleDeadline;
        if (m_totalDeadline) deadline = std::min(deadline, *m_totalDeadline);
        return deadline - SteadyClock::now();
    }

    static int pollMilliseconds(SteadyClock::duration left) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
    }

    NetworkError deadlinePassed() const {
        return childError(URLErrorCode::TimedOut, "no answer within the request's time-outs");
    }

    // The request onto the lifeline, which the child reads first; the watch's deadline holds.
    std::optional<NetworkError> send(const std::string& frame) {
        std::size_t sent = 0;
        while (sent < frame.size()) {
            if (remaining() <= SteadyClock::duration::zero()) return deadlinePassed();
            pollfd p{m_lifeline.get(), POLLOUT, 0};
            if (::poll(&p, 1, pollMilliseconds(remaining())) <= 0) continue;
            const ssize_t n =
                ::send(m_lifeline.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
            // A child that cannot take its request has ended; its output says how.
            else if (errno != EINTR && errno != EAGAIN)
                return std::nullopt;
        }
        return std::nullopt;
    }

    Ending exchange(const std::string& request) {
        if (auto failed = send(request)) return {std::nullopt, std::move(failed)};
        ipc::FrameReader reader;
        std::optional<Outcome> last;
        char buffer[64 * 1024];
        while (true) {
            while (auto body = reader.nextView()) {
                if (last) return garbled("a frame after the last one");
                auto event = http_child::decodeEvent(*body);
                if (!event) return garbled(event.errorMessage());
                auto taken = take(std::move(*event));
                if (!taken) return garbled(taken.errorMessage());
                last = std::move(*taken);
            }
            if (remaining() <= SteadyClock::duration::zero()) return {std::nullopt, deadlinePassed()};
            pollfd p{m_frames.get(), POLLIN, 0};
            const int ready = ::poll(&p, 1, pollMilliseconds(remaining()));
            if (ready < 0 && errno != EINTR)
                return {std::nullopt, childError(URLErrorCode::Unknown, std::string("poll: ") + std::strerror(errno))};
            if (ready <= 0) continue;
            const ssize_t n = ::read(m_frames.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (reader.buffered() > 0) return garbled("the output ended inside a frame");
                return {std::move(last), std::nullopt};
            }
            if (auto appended = reader.append({buffer, static_cast<std::size_t>(n)}); !appended)
                return garbled(appended.errorMessage());
            m_idleDeadline = SteadyClock::now() + m_idleSpan;
        }
    }

    static Ending garbled(const std::string& reason) {
        return {std::nullopt, childError(URLErrorCode::Unknown, "garbled output: " + reason)};
    }

    // One event of the child: none while the transfer goes on, the outcome at its last frame,
    // an error when the event does not fit the transfer.
    Result<std::optional<Outcome>> take(http_child::Event event) {
        const bool isDownload = m_transfer->request.operation == http_child::Operation::Download;
        if (const auto* progress = std::get_if<http_child::Progress>(&event)) {
            if (m_bodyBegun) return makeError("progress after the body");
            if (isDownload)
                m_state.main.post([transfer = m_transfer, p = *progress] {
                    if (transfer->progress) transfer->progress(p.received, p.expected);
                });
            return std::optional<Outcome>();
        }
        if (auto* chunk = std::get_if<http_child::BodyChunk>(&event)) {
            if (isDownload) return makeError("a body in a download");
            if (static_cast<std::int64_t>(m_body.size() + chunk->bytes.size()) > m_transfer->request.http.maxBodyBytes)
                return makeError("a body beyond the bound");
            m_bodyBegun = true;
            m_body += chunk->bytes;
            return std::optional<Outcome>();
        }
        if (const auto* end = std::get_if<http_child::End>(&event)) {
            if (auto mismatch = checkLength(*end)) return makeError(*mismatch);
            return std::optional<Outcome>(Answer{*end, std::move(m_body)});
        }
        const auto& failure = std::get<http_child::Failure>(event);
        if (failure.domain == kURLErrorDomain) return std::optional<Outcome>(urlError(failure.code));
        if (failure.domain == kPOSIXErrorDomain && isDownload && failure.code > 0 && failure.code < 4096)
            return std::optional<Outcome>(fileError(static_cast<int>(failure.code), m_transfer->destination));
        return makeError("an error of another domain");
    }

    // The length the last frame reports against the body received, or the file's (one that is
    // kept).
    std::optional<std::string> checkLength(const http_child::End& end) const {
        if (m_transfer->request.operation == http_child::Operation::Get)
            return end.bytes == static_cast<std::int64_t>(m_body.size())
                       ? std::nullopt
                       : std::optional<std::string>("a body of another length than reported");
        if (!isSuccess(end.status)) return std::nullopt;
        struct stat info {};
        if (::fstat(m_transfer->file, &info) != 0) return std::string("fstat: ") + std::strerror(errno);
        if (info.st_size != end.bytes) return std::string("a file of another length than reported");
        return std::nullopt;
    }

    void kill() {
        std::lock_guard lock(m_state.mutex);
        if (m_transfer->pidfd >= 0) ::pidfd_send_signal(m_transfer->pidfd, SIGKILL, nullptr, 0);
    }

    // The child's exit status, killed once `grace` has passed.
    int reap(SteadyClock::duration grace) {
        const auto deadline = SteadyClock::now() + grace;
        while (true) {
            pollfd p{m_transfer->pidfd, POLLIN, 0};
            const int ready = ::poll(&p, 1, pollMilliseconds(deadline - SteadyClock::now()));
            if (ready > 0) break;
            if (ready < 0 && errno == EINTR) continue;
            if (SteadyClock::now() >= deadline) {
                kill();
                break;
            }
        }
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(m_state.mutex);
        ::close(m_transfer->pidfd);
        m_transfer->pidfd = -1;
        return status;
    }

    // The outcome to the caller, a download's file settled first: kept only with an answer in
    // 200...299.
    void deliver(Outcome outcome) {
        if (m_transfer->file >= 0) {
            const auto* answer = std::get_if<Answer>(&outcome);
            if (!answer || !isSuccess(answer->end.status)) ::unlink(m_transfer->destination.c_str());
            ::close(m_transfer->file);
            m_transfer->file = -1;
        }
        m_state.main.post([transfer = m_transfer, outcome = std::move(outcome)]() mutable {
            auto finish = std::move(transfer->finish);
            transfer->finish = nullptr;
            transfer->progress = nullptr;
            finish(std::move(outcome));
        });
    }

    State& m_state;
    std::shared_ptr<Transfer> m_transfer;
    Descriptor m_lifeline;
    Descriptor m_frames;
    int m_pid = -1;
    SteadyClock::duration m_idleSpan{};
    SteadyClock::time_point m_idleDeadline;
    std::optional<SteadyClock::time_point> m_totalDeadline;
    std::string m_body;
    bool m_bodyBegun = false;
};

}  // namespace

HttpChildTransport::HttpChildTransport(Executor& main, std::filesystem::path executable)
    : m_state(std::make_shared<State>(main, std::move(executable))) {}

HttpChildTransport::~HttpChildTransport() {
    close();
}

void HttpChildTransport::close() {
    std::unique_lock lock(m_state->mutex);
    m_state->closing = true;
    for (auto* transfer : m_state->running)
        if (transfer->pidfd >= 0) ::pidfd_send_signal(transfer->pidfd, SIGKILL, nullptr, 0);
    // Each thread delivers to the main queue and reaps its child; none waits for this one.
    m_state->ended.wait(lock, [this] { return m_state->running.empty(); });
}

void HttpChildTransport::start(std::shared_ptr<Transfer> transfer) {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closing) {
            if (transfer->file >= 0) ::unlink(transfer->destination.c_str());
            m_state->main.post([transfer] { transfer->finish(urlError(URLErrorCode::Cancelled)); });
            return;
        }
        m_state->running.insert(transfer.get());
    }
    std::thread([state = m_state, transfer = std::move(transfer)] {
        ChildRun(*state, transfer).perform();
        std::lock_guard lock(state->mutex);
        state->running.erase(transfer.get());
        state->ended.notify_all();
    }).detach();
}

void HttpChildTransport::get(HttpRequest request, std::function<void(HttpResult)> completion) {
    if (auto refused = checkTransportPolicy(request.url)) {
        m_state->main.post([completion = std::move(completion), error = *refused] { completion(error); });
        return;
    }
    auto transfer = std::make_shared<Transfer>();
    transfer->request = {http_child::Operation::Get, std::move(request)};
    transfer->finish = [completion = std::move(completion)](Outcome outcome) {
        if (auto* error = std::get_if<NetworkError>(&outcome)) return completion(*error);
        auto& answer = std::get<Answer>(outcome);
        completion(HttpResponse{answer.end.status, std::move(answer.body)});
    };
    start(std::move(transfer));
}

void HttpChildTransport::download(HttpRequest request, std::filesystem::path destination, DownloadProgress progress,
                                  std::function<void(DownloadResult)> completion) {
    if (auto refused = checkTransportPolicy(request.url)) {
        m_state->main.post([completion = std::move(completion), error = *refused] { completion(error); });
        return;
    }
    const int file = createDownloadFile(destination);
    if (file < 0) {
        m_state->main.post(
            [completion = std::move(completion), error = fileError(errno, destination)] { completion(error); });
        return;
    }
    auto transfer = std::make_shared<Transfer>();
    transfer->request = {http_child::Operation::Download, std::move(request)};
    transfer->destination = std::move(destination);
    transfer->file = file;
    transfer->progress = std::move(progress);
    transfer->finish = [completion = std::move(completion)](Outcome outcome) {
        if (auto* error = std::get_if<NetworkError>(&outcome)) return completion(*error);
        const auto& end = std::get<Answer>(outcome).end;
        completion(DownloadResponse{end.status, isSuccess(end.status) ? end.bytes : 0});
    };
    start(std::move(transfer));
}

std::filesystem::path bundledFetchExecutable() {
    return Bundle::main().executablePath().parent_path() / kFetchExecutable;
}

}  // namespace platform
