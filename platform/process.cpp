#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/files.h"
#include "platform/paths.h"

extern char** environ;

namespace platform {

namespace {

// Owns both ends of a pipe. A closed end is -1, so closing twice is harmless and the destructor
// releases whatever an early return leaves open.
struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
};

// The extra variables replace inherited ones of the same name: with PATH in `extra`, the inherited
// PATH entry is skipped and the new one appended, so the child sees one PATH.
std::vector<std::string> buildEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos && extra.count(entry.substr(0, eq))) continue;
        env.push_back(std::move(entry));
    }
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    return env;
}

// Feeds stdin and drains both outputs until the child closes them or the deadline passes.
bool pump(Pipe& in, Pipe& out, Pipe& err, const std::string& input, ProcessResult& result,
          std::chrono::steady_clock::time_point deadline) {
    std::size_t inputOffset = 0;
    // With nothing to send, the child reads end of file on stdin at once.
    if (input.empty()) in.closeWrite();
    // A blocking write of a large input could deadlock with a child that is itself blocked on a
    // full output pipe. The flag affects the parent's end only; the child's stdin still blocks.
    if (in.write >= 0) ::fcntl(in.write, F_SETFL, O_NONBLOCK);
    char buffer[16384];
    while (out.read >= 0 || err.read >= 0) {
        pollfd fds[3];
        int n = 0, outIdx = -1, errIdx = -1, inIdx = -1;
        if (out.read >= 0) { fds[n] = {out.read, POLLIN, 0}; outIdx = n++; }
        if (err.read >= 0) { fds[n] = {err.read, POLLIN, 0}; errIdx = n++; }
        if (in.write >= 0) { fds[n] = {in.write, POLLOUT, 0}; inIdx = n++; }
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Less than a whole millisecond left counts as expired.
        if (remaining.count() <= 0) return false;
        int r = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(remaining.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        auto drain = [&](int idx, Pipe& p, std::string& sink) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(p.read, buffer, sizeof buffer);
            if (got > 0) sink.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR) p.closeRead();
        };
        drain(outIdx, out, result.standardOutput);
        drain(errIdx, err, result.standardError);
        if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // The pipe may take only part of the input: if 65536 of 100000 bytes fit, the next
            // round offers the remaining 34464. EAGAIN and EINTR leave the pipe open for another
            // try, while other errors end the input but not the draining of the outputs.
            ssize_t put = ::write(in.write, input.data() + inputOffset, input.size() - inputOffset);
            if (put > 0) inputOffset += static_cast<std::size_t>(put);
            if (put < 0 && errno != EAGAIN && errno != EINTR) in.closeWrite();
            if (inputOffset >= input.size()) in.closeWrite();
        }
    }
    return true;
}

// Starts `path` with the file actions the caller set up: the signals a program expects at its
// start (default dispositions, nothing blocked), the arguments after argv[0] and the
// environment with `extra` over this process's.
Result<int> spawn(const std::string& path, const posix_spawn_file_actions_t& actions,
                  const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argStorage;
    argStorage.push_back(path);
    for (const auto& a : arguments) argStorage.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argStorage) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto envStorage = buildEnvironment(extra);
    std::vector<char*> envp;
    for (auto& e : envStorage) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return makeError("start " + path + ": " + std::strerror(rc));
    return pid;
}

}  // namespace

Result<ProcessResult> runProcess(const ProcessRequest& request) {
    std::string path = request.mapToolPath ? paths::tool(request.executable).string() : request.executable;
    Pipe in, out, err;
    if (!in.open() || !out.open() || (!request.mergeOutput && !err.open()))
        return makeError(std::string("pipe: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, request.mergeOutput ? out.write : err.write, STDERR_FILENO);
    if (request.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, request.workingDirectory->c_str());
    auto started = spawn(path, actions, request.arguments, request.extraEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return started.error();
    const pid_t pid = *started;

    in.closeRead();
    out.closeWrite();
    err.closeWrite();

    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + request.timeout;
    bool finished = pump(in, out, err, request.standardInput.value_or(""), result, deadline);
    in.closeWrite();
    if (!finished) {
        result.timedOut = true;
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    // The outputs can close before the program ends; the deadline still holds for the exit.
    while (true) {
        pid_t r = ::waitpid(pid, &status, finished ? WNOHANG : 0);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) break;
        if (r == 0 && std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            finished = false;
            ::kill(pid, SIGKILL);
        } else if (r == 0) {
            ::usleep(1000);
        }
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitCode = -1;
        result.signal = WTERMSIG(status);
    }
    return result;
}

Result<int> startProcess(const StartRequest& request) {
    // Each descriptor is first copied above every target number, so that placing one never
    // overwrites another still to be placed, and none is its own target (which would leave it
    // close-on-exec).
    const int count = static_cast<int>(request.descriptors.size());
    std::vector<int> copies;
    auto closeCopies = [&copies] {
        for (int fd : copies) ::close(fd);
    };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int target = 0; target < count; ++target) {
        const int source = request.descriptors[static_cast<std::size_t>(target)];
        if (source < 0) {
            posix_spawn_file_actions_addclose(&actions, target);
            continue;
        }
        const int copy = ::fcntl(source, F_DUPFD_CLOEXEC, count);
        if (copy < 0) {
            const int error = errno;
            posix_spawn_file_actions_destroy(&actions);
            closeCopies();
            return makeError("descriptor " + std::to_string(source) + ": " + std::strerror(error));
        }
        copies.push_back(copy);
        posix_spawn_file_actions_adddup2(&actions, copy, target);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, count);
    auto started = spawn(request.executable, actions, request.arguments, {});
    posix_spawn_file_actions_destroy(&actions);
    closeCopies();
    return started;
}

std::optional<ProcessStat> processStat(int pid) {
    auto text = files::readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    // The command name (field 2) may hold blanks and parentheses, so fields are counted after
    // its last ')': field 3 is the state, field 22 the start time.
    const auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*text).substr(close + 1);
    ProcessStat stat;
    for (int field = 3; field <= 22; ++field) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) return std::nullopt;
        const auto end = std::min(rest.find_first_of(" \n", start), rest.size());
        const std::string_view value = rest.substr(start, end - start);
        rest.remove_prefix(end);
        if (field == 3) stat.state = value.front();
        if (field == 22) {
            const auto [parsed, error] = std::from_chars(value.data(), value.data() + value.size(), stat.startTicks);
            if (error != std::errc() || parsed != value.data() + value.size()) return std::nullopt;
        }
    }
    return stat;
}

}  // namespace platform
