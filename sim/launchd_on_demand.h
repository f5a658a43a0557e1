#pragma once
// Launch on demand, as launchd keeps a daemon's Mach services available: while a loaded job
// that advertises Mach services has no process, the simulator daemon listens on their sockets
// itself. The first client that connects there starts the job (launchd::launchOnDemand, which
// counts the restart); that client's connection is closed at once, since only the job's own
// listener can admit it, and its next call reaches the job. A start by anyone else (launchctl
// kickstart, an approval) takes the sockets over the same way.
//
// The jobs are watched every 250 ms; a job must be seen without a process twice before its
// sockets are taken, so a start in progress elsewhere is not raced. A launch that fails (the
// program is missing) is tried again by the next client after a pause of one second. A socket
// another process already serves (a helper started by hand) is left to it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/poll_loop.h"

namespace sim::launchd {

class OnDemandLauncher {
public:
    explicit OnDemandLauncher(platform::PollLoop& loop);
    // Gives up the sockets it holds; the jobs' processes go on.
    ~OnDemandLauncher();
    OnDemandLauncher(const OnDemandLauncher&) = delete;
    OnDemandLauncher& operator=(const OnDemandLauncher&) = delete;

    static constexpr std::chrono::milliseconds kScanInterval{250};
    static constexpr std::chrono::milliseconds kRetryPause{1000};

private:
    struct Socket {
        int fd = -1;
        int watch = 0;
        std::filesystem::path path;
        ino_t inode = 0;
    };
    struct Job {
        int scansWithoutProcess = 0;
        // Another process served the sockets when they were to be taken: left to it until the
        // job runs again, so that process is not asked every scan.
        bool leftToAnother = false;
        std::vector<Socket> waiting;
        std::chrono::steady_clock::time_point retryAfter{};
    };

    void scan();
    void reapChildren();
    void wait(const std::string& label, Job& job, const std::vector<std::string>& services);
    void launch(const std::string& label);
    // Closes the sockets; removes their paths only while they still are ours.
    void release(Job& job, bool unlinkPaths);

    platform::PollLoop& m_loop;
    platform::WorkItem m_timer;
    std::map<std::string, Job> m_jobs;
    std::set<pid_t> m_children;
};

}  // namespace sim::launchd
