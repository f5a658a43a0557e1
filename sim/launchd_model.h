#pragma once
// The simulated launchd: the system domain's jobs and the bundle daemons registered through
// service management. Its state lives in files, so every launchctl invocation, the
// `voltaro-sim ctl` commands and the simulator daemon see one launchd:
//   $VOLTARO_RUNTIME_DIR/launchd/jobs/<label>.plist      the loaded job (its property list)
//   $VOLTARO_RUNTIME_DIR/launchd/jobs/<label>.pid        "<pid> <start time>" of its process
//   <system root>/private/var/db/launchd/sm/<plist>.plist  a registration: bundle and status
// A job's process is started detached in a session of its own, with standard output and
// error appended to the job's StandardOutPath and StandardErrorPath; it inherits the caller's
// environment, so in a sandbox it runs in that sandbox. There is no KeepAlive: a job whose
// process ends stays loaded and not running until it is kickstarted, or, when it advertises
// Mach services, until a client connects to one of them: the simulator daemon then launches it
// on demand (sim/launchd_on_demand.h) and counts the restart in
//   $VOLTARO_RUNTIME_DIR/launchd/jobs/<label>.restarts
// while the sockets it listens on for the job are named in <label>.waiting.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace sim::launchd {

struct JobState {
    std::string label;
    std::filesystem::path program;
    bool running = false;
    int pid = 0;
    std::vector<std::string> machServices;  // the MachServices it advertises
    int onDemandRestarts = 0;               // launches for a client since it was loaded
};

// launchctl bootstrap system <plist>: loads the job and starts its program.
platform::Status bootstrap(const std::filesystem::path& plistPath);
// launchctl bootout system/<label>: stops the process and unloads the job.
platform::Status bootout(const std::string& label);
// launchctl kickstart [-k] system/<label>: starts the job; with kill, ends a running one first.
platform::Status kickstart(const std::string& label, bool killRunning);
std::optional<JobState> job(const std::string& label);
// Labels of every loaded job.
std::vector<std::string> loadedJobs();

// Launch on demand: starts a loaded job that is not running because a client connected to one
// of its Mach services, and counts it. The pid of the process started (0 when it already ran).
platform::Result<int> launchOnDemand(const std::string& label);
// The socket paths of a job's Mach services that a waiting launchd holds for it, with their
// inodes: a start of the job replaces exactly these, never a socket someone else serves.
platform::Status recordWaitingSockets(const std::string& label,
                                      const std::vector<std::pair<std::filesystem::path, unsigned long>>& sockets);
// Every job with its process and restarts, for `voltaro-sim ctl state`.
platform::json::Json stateJson();

// Service-management registrations of bundle daemons (status 0 .. 3).
int registrationStatus(const std::filesystem::path& bundle, const std::string& plistName);
platform::Status registerDaemon(const std::filesystem::path& bundle, const std::string& plistName);
platform::Status unregisterDaemon(const std::filesystem::path& bundle, const std::string& plistName);
// The user allows every daemon awaiting approval (or the one named): status 2 becomes 1 and
// the daemon is loaded and started. Returns how many were approved.
platform::Result<int> approveDaemons(const std::string& plistName = {});

// The user's agents (launchctl load|unload <plist>): a loaded agent is recorded as
//   $VOLTARO_RUNTIME_DIR/launchd/agents/<label>.plist   its property list as loaded
//   $VOLTARO_RUNTIME_DIR/launchd/agents/<label>.path    the file it was loaded from
// Its program is not started: on this machine that would be a second start of the application.
struct AgentState {
    std::string label;
    std::filesystem::path source;  // the file it was loaded from
};
// Fails like launchctl when the file is no agent property list or the agent is loaded.
platform::Status loadAgent(const std::filesystem::path& plistPath);
// By the file's label, or by the path it was loaded from when the file is gone.
platform::Status unloadAgent(const std::filesystem::path& plistPath);
std::vector<AgentState> loadedAgents();

// The launchctl-fail fault (`voltaro-sim ctl fault launchctl-fail on`): load and unload fail
// as a launchctl refusing the request does. Kept with launchd's files, so every stand-in sees it.
platform::Status setLaunchctlFailing(bool failing);
bool launchctlFailing();

// Stops every job's process (end of a test or of the simulator).
void stopAll();

}  // namespace sim::launchd
