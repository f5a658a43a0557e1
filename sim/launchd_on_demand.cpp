/*
 * Stands in for loaded jobs that have no process by holding their listening sockets, and starts a
 * job when a client connects. Everything runs on the poll loop: a repeating timer calls scan(),
 * which brings m_jobs in line with the loaded jobs and hands one without a process to wait(), and
 * a readable socket calls launch(). Sockets are given up through release(), which launch() must
 * call before the job starts, so that the job finds its paths free.
 */
#include "sim/launchd_on_demand.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ipc/socket_util.h"
#include "platform/paths.h"
#include "platform/system_log.h"
#include "sim/launchd_model.h"

namespace sim::launchd {

namespace {

void log(const std::string& message, platform::LogLevel level = platform::LogLevel::Info) {
    platform::systemLog("launchd", message, level);
}

// The inode tells our socket from one bound later at the same path. A missing path, or anything
// there that is no socket, counts as not ours; lstat keeps a symbolic link from being followed.
bool stillOurs(const std::filesystem::path& path, ino_t inode) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode;
}

}  // namespace

OnDemandLauncher::OnDemandLauncher(platform::PollLoop& loop) : m_loop(loop) {
    m_timer = m_loop.scheduleRepeating(kScanInterval, [this] { scan(); });
}

OnDemandLauncher::~OnDemandLauncher() {
    m_timer.cancel();
    for (auto& [label, job] : m_jobs) {
        release(job, true);
        platform::ignoreError(recordWaitingSockets(label, {}), "the record names sockets that are gone");
    }
}

void OnDemandLauncher::scan() {
    reapChildren();
    const auto labels = loadedJobs();
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (std::find(labels.begin(), labels.end(), it->first) != labels.end()) {
            ++it;
            continue;
        }
        release(it->second, true);  // unloaded: nothing waits for it any more
        it = m_jobs.erase(it);
    }
    for (const auto& label : labels) {
        auto state = job(label);
        if (!state || state->machServices.empty()) continue;
        Job& entry = m_jobs[label];
        if (state->running) {
            entry.scansWithoutProcess = 0;
            entry.leftToAnother = false;
            release(entry, false);  // its start replaced our sockets already
            continue;
        }
        if (entry.leftToAnother) continue;
        if (!entry.waiting.empty()) {
            // Someone else listens there now (a helper started by hand): leave the path to it.
            bool ours = true;
            for (const auto& socket : entry.waiting) ours = ours && stillOurs(socket.path, socket.inode);
            if (!ours) {
                release(entry, false);
                entry.leftToAnother = true;
            }
            continue;
        }
        // With a scan each 250 ms, the first one without a process makes the count 1 and moves on,
        // the second makes it 2 and takes the sockets. Until a launch has failed, retryAfter is
        // the clock's epoch and holds nothing back.
        if (++entry.scansWithoutProcess < 2 || std::chrono::steady_clock::now() < entry.retryAfter) continue;
        wait(label, entry, state->machServices);
    }
}

// The launched jobs are this process's children; their ends are collected so none stays a zombie.
void OnDemandLauncher::reapChildren() {
    for (auto it = m_children.begin(); it != m_children.end();) {
        // The result is 0 while the child still runs. Its pid (just collected) and -1 (no such
        // child) both drop it from the set.
        if (::waitpid(*it, nullptr, WNOHANG) != 0)
            it = m_children.erase(it);
        else
            ++it;
    }
}

// Services are tried one by one, so a job may have some sockets held here and others left to
// another process. The held ones still launch it.
void OnDemandLauncher::wait(const std::string& label, Job& job, const std::vector<std::string>& services) {
    std::vector<std::pair<std::filesystem::path, unsigned long>> record;
    for (const auto& service : services) {
        const auto path = platform::paths::machServiceSocket(service);
        // Refuses when a listener answers there: then the service is served without launchd.
        auto fd = platform::ipc::listenUnixSocket(path, 16);
        if (!fd) {
            job.leftToAnother = true;
            continue;
        }
        struct stat st {};
        // The second call overwrites the first, so st_ino is the inode of the path, which
        // stillOurs() compares later; on Linux the descriptor of a socket reports a different one.
        if (::fstat(*fd, &st) != 0 || ::lstat(path.c_str(), &st) != 0) {
            ::close(*fd);
            continue;
        }
        Socket socket{*fd, 0, path, st.st_ino};
        socket.watch = m_loop.watch(*fd, platform::PollLoop::Readable, [this, label](short) { launch(label); });
        job.waiting.push_back(socket);
        record.emplace_back(path, static_cast<unsigned long>(st.st_ino));
    }
    if (auto recorded = recordWaitingSockets(label, record); !recorded) {
        log("cannot record the sockets of " + label + ": " + recorded.errorMessage(), platform::LogLevel::Warning);
    }
}

void OnDemandLauncher::launch(const std::string& label) {
    auto it = m_jobs.find(label);
    // Several sockets of one job can become readable together. The first callback empties the
    // waiting list, so a later one ends here instead of launching again.
    if (it == m_jobs.end() || it->second.waiting.empty()) return;
    Job& job = it->second;
    // The waiting clients cannot be handed over: they see the connection end and call again.
    for (const auto& socket : job.waiting) {
        while (true) {
            int client = ::accept4(socket.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) break;
            ::close(client);
        }
    }
    release(job, true);
    job.scansWithoutProcess = 0;
    auto started = launchOnDemand(label);
    if (!started) {
        // The count restarts at 0, so two scans are over after about 500 ms, but the sockets are
        // not taken again until the full 1000 ms have passed.
        job.retryAfter = std::chrono::steady_clock::now() + kRetryPause;
        log("cannot launch " + label + " on demand: " + started.errorMessage(), platform::LogLevel::Warning);
        return;
    }
    if (*started > 0) m_children.insert(*started);
    log("launched " + label + " on demand (pid " + std::to_string(*started) + ")");
}

// The watch goes before the descriptor is closed, or the loop would poll a number that may by then
// belong to another file. A job with no sockets passes through unchanged.
void OnDemandLauncher::release(Job& job, bool unlinkPaths) {
    for (auto& socket : job.waiting) {
        if (socket.watch) m_loop.unwatch(socket.watch);
        if (unlinkPaths && stillOurs(socket.path, socket.inode)) ::unlink(socket.path.c_str());
        ::close(socket.fd);
    }
    job.waiting.clear();
}

}  // namespace sim::launchd
