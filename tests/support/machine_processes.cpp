#include "tests/support/machine_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "platform/files.h"
#include "platform/paths.h"

extern char** environ;

namespace voltaro::testing {

namespace fs = std::filesystem;

fs::path buildDirAbove(const fs::path& program) {
    for (fs::path dir = program.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        std::error_code ec;
        if (fs::is_regular_file(dir / "CMakeCache.txt", ec)) return dir;
        // The parent of "/" is "/" itself, so without this the loop would never end when no folder
        // matches.
        if (dir == dir.root_path()) break;
    }
    return {};
}

fs::path buildDir() {
    if (auto build = platform::paths::environment("VOLTARO_BUILD_DIR"); build && !build->empty()) return *build;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    if (auto found = buildDirAbove(self); !found.empty()) return found;
    // No cache file above the program: assume it lies one folder below the build, so /b/tests/t
    // gives /b.
    return self.parent_path().parent_path();
}
fs::path simBinary() {
    return buildDir() / "sim/voltaro-sim";
}
fs::path appBundle() {
    return buildDir() / "Voltaro.app";
}
fs::path helperBinary() {
    return appBundle() / "Contents/Library/LaunchDaemons/VoltaroHelper";
}
fs::path appBinary() {
    return appBundle() / "Contents/MacOS/Voltaro";
}
fs::path simToolsDir() {
    return buildDir() / "sim-tools";
}

std::vector<pid_t> childProcesses(pid_t parent, const fs::path& program) {
    const std::string name = program.filename().string().substr(0, 15);
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and the read: its stat is then unreadable.
        const auto read = platform::files::readFile(entry.path() / "stat", 4096);
        if (!read) continue;
        const std::string& text = *read;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size()) continue;
        if (text.compare(open + 1, close - open - 1, name) != 0) continue;
        if (std::atoi(text.c_str() + close + 4) == parent) found.push_back(std::atoi(pid.c_str()));
    }
    return found;
}

bool dropToNobodyWhenRoot() {
    if (::geteuid() != 0) return true;
    // The group goes first, since after setuid the process no longer has the right to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return false;
    ::prctl(PR_SET_DUMPABLE, 1);
    return true;
}

bool eventually(const std::function<bool()>& condition, platform::Duration deadline, platform::Duration interval,
                AtDeadline last) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(interval);
    }
    // Catches a condition that came true during the last sleep, which the loop itself no longer
    // looks at.
    return last == AtDeadline::lookOnceMore && condition();
}

namespace {

int exitCodeOf(int status) {
    // A program ended by SIGKILL, signal 9, gives 137, as a shell would report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Process::Process(const fs::path& program, std::vector<std::string> arguments, fs::path log, Log mode)
    : m_logPath(std::move(log)) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of argv, which must stay unchanged until the spawn is
    // done; the null ends the list.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int flags = O_WRONLY | O_CREAT | (mode == Log::append ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, m_logPath.c_str(), flags, 0644);
    // A duplicate shares the file offset with stdout, so the two streams follow each other in the
    // log instead of overwriting one another. It has to come after the open that sets up
    // descriptor 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
    // May block for stop()'s default patience before the child is killed, but leaves no running
    // child or zombie behind.
    stop();
}

std::optional<int> Process::waitExit(std::chrono::milliseconds deadline) {
    if (m_pid <= 0) return m_exit;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Once reaped, the pid may be given to another process, so it is forgotten at once and
            // no later call can signal or wait for it.
            m_pid = -1;
            return m_exit = exitCodeOf(status);
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

int Process::stop(std::chrono::milliseconds patience) {
    if (m_pid <= 0) return m_exit.value_or(-1);
    ::kill(m_pid, SIGTERM);
    if (auto status = waitExit(patience)) return *status;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    m_exit = -1;
    return -1;
}

void Process::kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    // Makes a later stop() or waitExit() return 0, so a check for a clean exit, such as the one in
    // MachineSandbox's TearDown, accepts a deliberate kill.
    m_exit = 0;
}

std::string Process::log() const {
    // Reads the whole file afresh on each call, so a poll sees new output; an unreadable log
    // counts as empty.
    return platform::files::readFile(m_logPath).valueOr("");
}

std::unique_ptr<Process> startSimulator(const fs::path& log, std::vector<std::string> extra, Process::Log mode) {
    std::vector<std::string> arguments{"serve", "--socket", platform::paths::simulatorSocket().string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(simBinary(), std::move(arguments), log, mode);
}

std::unique_ptr<Process> startHelper(const fs::path& log, Process::Log mode) {
    return std::make_unique<Process>(helperBinary(), std::vector<std::string>{}, log, mode);
}

void showLog(const char* title, const Process* process) {
    if (process) std::cerr << "--- " << title << " log\n" << process->log() << "\n";
}

platform::Result<platform::ProcessResult> simulatorControl(const std::vector<std::string>& arguments,
                                                           std::chrono::milliseconds timeout) {
    platform::ProcessRequest request;
    request.executable = simBinary().string();
    request.arguments = {"ctl", "--socket", platform::paths::simulatorSocket().string()};
    // The command follows the socket option, so {"clock", "hold"} runs as "ctl --socket <path>
    // clock hold".
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.timeout = timeout;
    request.mapToolPath = false;  // voltaro-sim itself, never a stand-in
    return platform::runProcess(request);
}

std::optional<platform::json::Json> simulatorCtl(const std::vector<std::string>& arguments,
                                                 std::chrono::milliseconds timeout) {
    auto result = simulatorControl(arguments, timeout);
    if (!result.ok() || !result->succeeded()) return std::nullopt;
    // Only the exact command "state" has its output parsed. For others the empty object just marks
    // success, so callers test has_value() and not the content.
    if (arguments != std::vector<std::string>{"state"}) return platform::json::Json::object();
    auto json = platform::json::parse(result->standardOutput);
    if (!json.ok()) return std::nullopt;
    return *json;
}

}  // namespace voltaro::testing
