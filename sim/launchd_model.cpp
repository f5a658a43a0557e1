/*
 * Models launchd with plain files, so separate processes share one state without a server. A
 * loaded job is a plist copy in the jobs directory, named after its label; files beside it record
 * the process, the restart count and the sockets held while the job waits. Whether a job runs is
 * worked out afresh from the recorded pid and start time. Starts go through startJob, which needs
 * the plist copy in place and takes a lock file. Bundle daemons are first registered, then
 * approved, and approval loads them. User agents are recorded as loaded but start no process.
 */
#include "sim/launchd_model.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/process.h"

extern char** environ;

namespace sim::launchd {

namespace fs = std::filesystem;
using platform::makeError;

namespace {

fs::path jobsDir() {
    return platform::paths::runtimeDir() / "launchd" / "jobs";
}
fs::path registrationsDir() {
    return platform::paths::systemPath("/private/var/db/launchd/sm");
}
fs::path jobPlist(const std::string& label) {
    return jobsDir() / (label + ".plist");
}
fs::path jobPid(const std::string& label) {
    return jobsDir() / (label + ".pid");
}

// Labels and plist names become file names, so one with a slash, such as "a/b", or ".." would lead
// out of the directory it belongs in.
bool isSafeName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// The process's start time in clock ticks since boot (field 22 of /proc/<pid>/stat), so a pid
// that was reused by another process is not taken for the job.
std::optional<unsigned long long> startTime(int pid) {
    auto stat = platform::processStat(pid);
    // startJob does not wait for its child, so an ended one can remain as a zombie; counted as
    // running, it would make stopProcess poll to its limit.
    if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;  // ended, not yet reaped
    return stat->startTicks;
}
fs::path jobRestarts(const std::string& label) {
    return jobsDir() / (label + ".restarts");
}
fs::path jobWaiting(const std::string& label) {
    return jobsDir() / (label + ".waiting");
}

struct RunningProcess {
    int pid = 0;
    unsigned long long started = 0;
};

// A record "4711 98234" means running only while process 4711 has start time 98234. A missing or
// unreadable record, or a pid of 0 or less, means not running. The pid test matters because kill()
// takes such numbers for process groups.
std::optional<RunningProcess> runningProcess(const std::string& label) {
    auto text = platform::files::readFile(jobPid(label));
    if (!text) return std::nullopt;
    RunningProcess p;
    std::istringstream in(*text);
    if (!(in >> p.pid >> p.started) || p.pid <= 0) return std::nullopt;
    auto now = startTime(p.pid);
    if (!now || *now != p.started) return std::nullopt;
    return p;
}

void pause(long milliseconds) {
    timespec ts{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    ::nanosleep(&ts, nullptr);
}

// SIGTERM, then SIGKILL after 3 s; waits until the process is gone.
void stopProcess(const std::string& label) {
    auto p = runningProcess(label);
    std::error_code ec;
    if (p) {
        ::kill(p->pid, SIGTERM);
        // 300 polls of 10 ms make the 3 s. Each poll compares the start time again, so SIGKILL is
        // not sent once the pid belongs to another process.
        for (int i = 0; i < 300 && runningProcess(label); ++i) pause(10);
        if (runningProcess(label)) {
            ::kill(p->pid, SIGKILL);
            for (int i = 0; i < 300 && runningProcess(label); ++i) pause(10);
        }
    }
    fs::remove(jobPid(label), ec);
}

platform::Result<platform::Dictionary> readPlist(const fs::path& path) {
    auto text = platform::files::readFile(path);
    if (!text) return makeError(text.errorMessage());
    auto value = platform::plist::parse(*text);
    if (!value || !value->dictionaryPtr()) return makeError("not a property list: " + path.string());
    return *value->dictionaryPtr();
}

// A missing key and a value that is not a string both give an empty string, so one test for empty
// covers both.
std::string stringOf(const platform::Dictionary& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end()) return {};
    return it->second.asString().value_or("");
}

int openLog(const std::string& path) {
    // Without a log path the output is discarded. If a log cannot be opened the result is -1, and
    // startJob then leaves that output as inherited.
    if (path.empty()) return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    // O_APPEND keeps the log of earlier runs. O_CLOEXEC keeps this descriptor out of the job; the
    // copies dup2 makes on 1 and 2 stay open.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

std::vector<std::string> machServicesOf(const platform::Dictionary& plist) {
    std::vector<std::string> names;
    auto it = plist.find("MachServices");
    if (it == plist.end() || !it->second.dictionaryPtr()) return names;
    for (const auto& [name, value] : *it->second.dictionaryPtr()) {
        if (isSafeName(name)) names.push_back(name);
    }
    return names;
}

// The sockets the simulator daemon holds while it waits for a client of the job: a start
// removes them first, so the job's program can listen there (a listener answering at its path
// would make it refuse). A path that no longer is the recorded socket is someone else's.
void releaseWaitingSockets(const std::string& label) {
    auto text = platform::files::readFile(jobWaiting(label));
    std::error_code ec;
    fs::remove(jobWaiting(label), ec);
    if (!text) return;
    std::istringstream in(*text);
    unsigned long inode = 0;
    std::string path;
    // One line per socket, inode first, then the path to the end of the line, so a path may hold
    // spaces.
    while (in >> inode && std::getline(in >> std::ws, path)) {
        struct stat st {};
        // lstat looks at the path itself, not at a link's target, and the inode tells the recorded
        // socket from a newer one at the same path.
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode) ::unlink(path.c_str());
    }
}

int storedRestarts(const std::string& label) {
    auto text = platform::files::readFile(jobRestarts(label));
    if (!text) return 0;
    int count = 0;
    std::istringstream(*text) >> count;
    return count;
}

// Held while a job is checked and started: the daemon's launch on demand and a launchctl
// bootstrap in another process may start the same job at once.
class JobStartLock {
public:
    // flock belongs to the open file, and each object opens its own, so threads of one process
    // exclude each other too. O_CLOEXEC matters: a started job would otherwise inherit the
    // descriptor and keep the lock after it is closed here.
    explicit JobStartLock(const std::string& label)
        : m_fd(::open((jobPid(label).string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~JobStartLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    JobStartLock(const JobStartLock&) = delete;
    JobStartLock& operator=(const JobStartLock&) = delete;

private:
    int m_fd;
};

// Starts the job's program in a session of its own, outputs appended to its logs. `started`
// tells whether this call started it, not a concurrent one.
platform::Status startJob(const std::string& label, bool* started = nullptr) {
    // Taken before the check below: a second caller waits here, then finds the process running and
    // returns success with `started` false.
    JobStartLock lock(label);
    if (started) *started = false;
    if (runningProcess(label)) return platform::success();
    auto plist = readPlist(jobPlist(label));
    if (!plist) return plist.error();
    releaseWaitingSockets(label);
    std::string program = stringOf(*plist, "Program");
    if (program.empty()) return makeError("job " + label + " has no Program");
    int out = openLog(stringOf(*plist, "StandardOutPath"));
    int err = openLog(stringOf(*plist, "StandardErrorPath"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // The program gets its own path as argv[0] and no other argument; an argument list in the
    // plist is not read.
    char* argv[] = {program.data(), nullptr};
    // posix_spawn returns the error number itself rather than setting errno, so the message is
    // made from rc.
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    if (rc != 0) return makeError("cannot start " + program + ": " + std::strerror(rc));
    if (started) *started = true;
    // A job that has already ended has no start time and is recorded with 0, and so counts as not
    // running.
    auto startedAt = startTime(pid);
    std::string record = std::to_string(pid) + " " + std::to_string(startedAt.value_or(0)) + "\n";
    return platform::files::writeAtomically(jobPid(label), record);
}

fs::path registrationFile(const std::string& plistName) {
    return registrationsDir() / plistName;
}

// Status values as the code below uses them: 0 not registered, 1 approved, 2 waiting for approval.
// registrationStatus adds 3 for a plist the bundle does not hold; that one is not written to the
// file.
struct Registration {
    fs::path bundle;
    int status = 0;
};

std::optional<Registration> readRegistration(const std::string& plistName) {
    auto d = readPlist(registrationFile(plistName));
    if (!d) return std::nullopt;
    Registration r;
    r.bundle = stringOf(*d, "Bundle");
    auto it = d->find("Status");
    if (it != d->end()) r.status = static_cast<int>(it->second.asInt().value_or(0));
    return r;
}

platform::Status writeRegistration(const std::string& plistName, const Registration& r) {
    platform::Dictionary d{{"Bundle", r.bundle.string()}, {"Status", r.status}};
    auto text = platform::plist::serialize(platform::Value(d));
    if (!text) return text.error();
    return platform::files::writeAtomically(registrationFile(plistName), *text);
}

fs::path bundleDaemonPlist(const fs::path& bundle, const std::string& plistName) {
    return bundle / "Contents/Library/LaunchDaemons" / plistName;
}

// Loads a bundle daemon: its BundleProgram is relative to the bundle.
platform::Status loadBundleDaemon(const fs::path& bundle, const std::string& plistName) {
    auto plist = readPlist(bundleDaemonPlist(bundle, plistName));
    if (!plist) return plist.error();
    std::string label = stringOf(*plist, "Label");
    if (!isSafeName(label)) return makeError("bad Label in " + plistName);
    // A running job keeps its plist; otherwise the copy is overwritten, whereas bootstrap refuses
    // a label that is already loaded.
    if (runningProcess(label)) return platform::success();
    platform::Dictionary job = *plist;
    std::string program = stringOf(*plist, "Program");
    // "Contents/MacOS/helper" in /Applications/X.app becomes
    // /Applications/X.app/Contents/MacOS/helper. The full path is stored because startJob knows
    // nothing of the bundle. A Program in the plist wins.
    if (program.empty()) program = (bundle / stringOf(*plist, "BundleProgram")).string();
    job["Program"] = program;
    auto text = platform::plist::serialize(platform::Value(job));
    if (!text) return text.error();
    if (auto s = platform::files::writeAtomically(jobPlist(label), *text); !s) return s;
    return startJob(label);
}

}  // namespace

platform::Status bootstrap(const fs::path& plistPath) {
    auto plist = readPlist(plistPath);
    if (!plist) return makeError("Bootstrap failed: 5: Input/output error");
    std::string label = stringOf(*plist, "Label");
    if (!isSafeName(label) || stringOf(*plist, "Program").empty()) {
        return makeError("Bootstrap failed: 5: Input/output error");
    }
    if (fs::exists(jobPlist(label))) return makeError("Bootstrap failed: 5: Input/output error");
    auto text = platform::files::readFile(plistPath);
    // The text is copied as it stands, and before the start, since startJob reads the job from the
    // copy. Later edits of the source file have no effect until the job is booted out and loaded
    // again.
    if (auto s = platform::files::writeAtomically(jobPlist(label), *text); !s) return s;
    std::error_code ec;
    fs::remove(jobRestarts(label), ec);
    return startJob(label);
}

platform::Status bootout(const std::string& label) {
    if (!isSafeName(label) || !fs::exists(jobPlist(label))) return makeError("Boot-out failed: 3: No such process");
    stopProcess(label);
    std::error_code ec;
    fs::remove(jobPlist(label), ec);
    fs::remove(jobRestarts(label), ec);
    releaseWaitingSockets(label);
    return platform::success();
}

// Without killRunning a running job is left alone and counts as success; with it the job is
// stopped and started afresh. A stopped job is started either way.
platform::Status kickstart(const std::string& label, bool killRunning) {
    if (!isSafeName(label) || !fs::exists(jobPlist(label)))
        return makeError("Could not find service \"" + label + "\" in domain for system");
    if (runningProcess(label)) {
        if (!killRunning) return platform::success();
        stopProcess(label);
    }
    return startJob(label);
}

std::optional<JobState> job(const std::string& label) {
    if (!isSafeName(label) || !fs::exists(jobPlist(label))) return std::nullopt;
    JobState state;
    state.label = label;
    if (auto plist = readPlist(jobPlist(label))) {
        state.program = stringOf(*plist, "Program");
        state.machServices = machServicesOf(*plist);
    }
    if (auto p = runningProcess(label)) {
        state.running = true;
        state.pid = p->pid;
    }
    state.onDemandRestarts = storedRestarts(label);
    return state;
}

std::vector<std::string> loadedJobs() {
    std::vector<std::string> labels;
    std::error_code ec;
    // Because of ec, a directory that does not exist gives an empty list instead of an exception.
    // Only the last extension is cut: "a.b.plist" gives "a.b".
    for (const auto& entry : fs::directory_iterator(jobsDir(), ec)) {
        if (entry.path().extension() == ".plist") labels.push_back(entry.path().stem().string());
    }
    std::sort(labels.begin(), labels.end());
    return labels;
}

// Returns the pid found after a start, or 0 if the job was already running or the new process has
// already ended.
platform::Result<int> launchOnDemand(const std::string& label) {
    if (!isSafeName(label) || !fs::exists(jobPlist(label))) return makeError("no job " + label);
    if (runningProcess(label)) return 0;
    bool startedHere = false;
    if (auto status = startJob(label, &startedHere); !status) return status.error();
    // A bootstrap in another process may have started the job meanwhile: that is no restart.
    if (startedHere) {
        auto text = std::to_string(storedRestarts(label) + 1) + "\n";
        platform::ignoreError(platform::files::writeAtomically(jobRestarts(label), text), "the count is only shown");
    }
    auto p = runningProcess(label);
    return p ? p->pid : 0;
}

platform::Status recordWaitingSockets(const std::string& label,
                                      const std::vector<std::pair<fs::path, unsigned long>>& sockets) {
    if (!isSafeName(label)) return makeError("bad label " + label);
    // No sockets means nothing is held for the job, so the record is removed rather than left
    // empty.
    if (sockets.empty()) {
        std::error_code ec;
        fs::remove(jobWaiting(label), ec);
        return platform::success();
    }
    std::string text;
    // The format releaseWaitingSockets reads, such as "5123 /tmp/x.sock".
    for (const auto& [path, inode] : sockets) text += std::to_string(inode) + " " + path.string() + "\n";
    return platform::files::writeAtomically(jobWaiting(label), text);
}

platform::json::Json stateJson() {
    platform::json::Json jobs = platform::json::Json::array();
    for (const auto& label : loadedJobs()) {
        auto state = job(label);
        // Another process may have booted the job out since it was listed.
        if (!state) continue;
        jobs.push_back({{"label", state->label},
                        {"running", state->running},
                        {"pid", state->pid},
                        {"onDemand", !state->machServices.empty()},
                        {"restarts", state->onDemandRestarts}});
    }
    return {{"jobs", jobs}};
}

// The bundle is looked at first, so a stored registration whose plist has gone from the bundle
// gives 3, not its stored status.
int registrationStatus(const fs::path& bundle, const std::string& plistName) {
    if (!isSafeName(plistName) || !fs::exists(bundleDaemonPlist(bundle, plistName))) return 3;
    auto r = readRegistration(plistName);
    if (!r) return 0;
    return r->status;
}

platform::Status registerDaemon(const fs::path& bundle, const std::string& plistName) {
    if (registrationStatus(bundle, plistName) == 3) return makeError("Invalid argument");
    // An approved daemon stays approved when registered again, even from another bundle path; any
    // other status becomes 2.
    auto r = readRegistration(plistName).value_or(Registration{});
    r.bundle = bundle;
    if (r.status != 1) r.status = 2;  // a new registration awaits the user's approval
    return writeRegistration(plistName, r);
}

platform::Status unregisterDaemon(const fs::path& bundle, const std::string& plistName) {
    auto r = readRegistration(plistName);
    if (!r || r->status == 0) return makeError("Operation not permitted");
    // A daemon still waiting for approval has not been loaded from here, so there is no job to
    // boot out. The label comes from the bundle's plist, as the registration does not hold it.
    if (r->status == 1) {
        if (auto plist = readPlist(bundleDaemonPlist(bundle, plistName))) {
            std::string label = stringOf(*plist, "Label");
            if (isSafeName(label) && fs::exists(jobPlist(label))) platform::ignoreError(bootout(label), "unload");
        }
    }
    std::error_code ec;
    fs::remove(registrationFile(plistName), ec);
    return platform::success();
}

// An empty name approves all waiting registrations. The first error ends the loop; those approved
// before it stay approved, and the count is not returned.
platform::Result<int> approveDaemons(const std::string& plistName) {
    int approved = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(registrationsDir(), ec)) {
        std::string name = entry.path().filename().string();
        if (!plistName.empty() && name != plistName) continue;
        auto r = readRegistration(name);
        if (!r || r->status != 2) continue;
        r->status = 1;
        // Stored before the load, so a failed load leaves the daemon approved.
        if (auto s = writeRegistration(name, *r); !s) return s.error();
        if (auto s = loadBundleDaemon(r->bundle, name); !s) return s.error();
        ++approved;
    }
    return approved;
}

namespace {

fs::path agentsDir() {
    return platform::paths::runtimeDir() / "launchd" / "agents";
}
// The file's presence is the switch, so it also works for a launchctl run in another process.
fs::path faultFile() {
    return platform::paths::runtimeDir() / "launchd" / "launchctl-fail";
}

}  // namespace

platform::Status loadAgent(const fs::path& plistPath) {
    auto plist = readPlist(plistPath);
    std::string label = plist ? stringOf(*plist, "Label") : std::string();
    if (!isSafeName(label)) return makeError("Load failed: 5: Input/output error");
    if (fs::exists(agentsDir() / (label + ".plist"))) return makeError("Load failed: 5: Input/output error");
    auto text = platform::files::readFile(plistPath);
    if (!text) return makeError("Load failed: 5: Input/output error");
    // The path goes first: loadedAgents looks for the .plist file, so a listed agent has its
    // source recorded already.
    if (auto s = platform::files::writeAtomically(agentsDir() / (label + ".path"), plistPath.string()); !s) return s;
    return platform::files::writeAtomically(agentsDir() / (label + ".plist"), *text);
}

platform::Status unloadAgent(const fs::path& plistPath) {
    std::string label;
    if (auto plist = readPlist(plistPath)) label = stringOf(*plist, "Label");
    // If the source file is gone or has no label, the agent is found by the path it was loaded
    // from, which must be given the same way as then.
    for (const auto& agent : loadedAgents())
        if (label.empty() && agent.source == plistPath) label = agent.label;
    if (!isSafeName(label) || !fs::exists(agentsDir() / (label + ".plist")))
        return makeError("Unload failed: 113: Could not find specified service");
    std::error_code ec;
    fs::remove(agentsDir() / (label + ".plist"), ec);
    fs::remove(agentsDir() / (label + ".path"), ec);
    return platform::success();
}

std::vector<AgentState> loadedAgents() {
    std::vector<AgentState> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(agentsDir(), ec)) {
        if (entry.path().extension() != ".plist") continue;
        AgentState agent{entry.path().stem().string(), {}};
        if (auto source = platform::files::readFile(fs::path(entry.path()).replace_extension(".path")))
            agent.source = *source;
        out.push_back(std::move(agent));
    }
    return out;
}

platform::Status setLaunchctlFailing(bool failing) {
    if (failing) return platform::files::writeAtomically(faultFile(), "on\n");
    std::error_code ec;
    // Removing a file that is not there sets no error, so switching off twice succeeds.
    fs::remove(faultFile(), ec);
    if (ec) return makeError("launchctl-fail: " + ec.message());
    return platform::success();
}

bool launchctlFailing() {
    std::error_code ec;
    return fs::exists(faultFile(), ec);
}

void stopAll() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(jobsDir(), ec)) {
        // The plists stay, so the jobs remain loaded and can be started again.
        if (entry.path().extension() == ".plist") stopProcess(entry.path().stem().string());
    }
}

}  // namespace sim::launchd
