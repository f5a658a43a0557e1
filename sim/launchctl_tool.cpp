// The launchctl stand-in: bootstrap, bootout, kickstart and print in the system domain, load,
// unload and list of the user's agents, and the service-management registration verbs
// ("sm status|register|unregister BUNDLE PLIST") that the platform's daemon service uses.
// Works on the launchd model's files.
#include "sim/control_commands.h"
#include "sim/launchd_model.h"

namespace sim {

namespace {

CommandResult okResult(std::string out = {}) { return {0, std::move(out), {}}; }
// The message gets its newline here, so callers pass it without one; standard output stays empty.
CommandResult failure(int code, const std::string& message) { return {code, {}, message + "\n"}; }
const char* kUsage = "Usage: launchctl bootstrap|bootout|kickstart|print|load|unload|list ...";

// "system/<label>" -> label
std::optional<std::string> systemTarget(const std::string& target) {
    const std::string prefix = "system/";
    // A bare "system/" is refused as well, so a returned label is not empty.
    if (target.rfind(prefix, 0) != 0 || target.size() == prefix.size()) return std::nullopt;
    return target.substr(prefix.size());
}

// a[0] is "sm", so a full command has four words. A wrong count exits 64, while an unknown verb
// becomes an error status and exits 1 like a refused registration.
CommandResult serviceManagement(const std::vector<std::string>& a) {
    if (a.size() != 4) return failure(64, "Usage: launchctl sm status|register|unregister BUNDLE PLIST");
    const std::string& verb = a[1];
    // The status goes out as a number on standard output, and the exit code is 0 whatever that
    // number is.
    if (verb == "status") return okResult(std::to_string(launchd::registrationStatus(a[2], a[3])) + "\n");
    platform::Status s = verb == "register"     ? launchd::registerDaemon(a[2], a[3])
                         : verb == "unregister" ? launchd::unregisterDaemon(a[2], a[3])
                                                : platform::Status(platform::makeError("Unrecognized subcommand"));
    if (!s) return failure(1, s.errorMessage());
    return okResult();
}

// launchctl load|unload <plist> of the user's agents; list shows the loaded ones.
CommandResult userAgents(const std::vector<std::string>& a) {
    const std::string& command = a[0];
    // Comes before the argument count and the failure switch, so list ignores extra words and
    // still answers while load and unload are set to fail.
    if (command == "list") {
        std::string out = "PID\tStatus\tLabel\n";
        // The model starts no process for an agent, hence the fixed "-" for the pid and 0 for the
        // status.
        for (const auto& agent : launchd::loadedAgents()) out += "-\t0\t" + agent.label + "\n";
        return okResult(out);
    }
    if (a.size() != 2) return failure(64, "Usage: launchctl " + command + " <plist>");
    // Exit status and text of a launchctl whose request launchd refuses.
    if (launchd::launchctlFailing())
        return failure(5, (command == "load" ? "Load" : "Unload") + std::string(" failed: 5: Input/output error"));
    auto s = command == "load" ? launchd::loadAgent(a[1]) : launchd::unloadAgent(a[1]);
    return s ? okResult() : failure(command == "load" ? 5 : 113, s.errorMessage());
}

}  // namespace

// The first word picks the verb. The form of the arguments is checked before the model is asked to
// change anything, so a usage error exits 64 and leaves the state as it was.
CommandResult runLaunchctl(const std::vector<std::string>& a) {
    if (a.empty()) return failure(64, kUsage);
    const std::string& command = a[0];
    if (command == "sm") return serviceManagement(a);
    if (command == "load" || command == "unload" || command == "list") return userAgents(a);
    if (command == "bootstrap") {
        if (a.size() != 3 || a[1] != "system") return failure(64, "Usage: launchctl bootstrap system <plist>");
        auto s = launchd::bootstrap(a[2]);
        return s ? okResult() : failure(5, s.errorMessage());
    }
    if (command == "bootout") {
        // A wrong word count and a target outside the system domain both end as no label, so one
        // test covers them.
        auto label = a.size() == 2 ? systemTarget(a[1]) : std::nullopt;
        if (!label) return failure(64, "Usage: launchctl bootout system/<label>");
        auto s = launchd::bootout(*label);
        return s ? okResult() : failure(3, s.errorMessage());
    }
    if (command == "kickstart") {
        bool kill = a.size() == 3 && a[1] == "-k";
        // "kickstart system/x" takes the target from a[1], "kickstart -k system/x" from a[2].
        // Three words without -k in the middle give no label and so the usage message.
        auto label = a.size() == 2 ? systemTarget(a[1]) : kill ? systemTarget(a[2]) : std::nullopt;
        if (!label) return failure(64, "Usage: launchctl kickstart [-k] system/<label>");
        auto s = launchd::kickstart(*label, kill);
        return s ? okResult() : failure(113, s.errorMessage());
    }
    if (command == "print") {
        auto label = a.size() == 2 ? systemTarget(a[1]) : std::nullopt;
        if (!label) return failure(64, "Usage: launchctl print system/<label>");
        auto job = launchd::job(*label);
        if (!job) return failure(113, "Could not find service \"" + *label + "\" in domain for system");
        std::string out = "system/" + job->label + " = {\n\tprogram = " + job->program.string() + "\n\tstate = " +
                          (job->running ? "running" : "not running") + "\n";
        // job() fills in the pid only for a running job, so a stopped one gets no pid line.
        if (job->running) out += "\tpid = " + std::to_string(job->pid) + "\n";
        return okResult(out + "}\n");
    }
    return failure(64, kUsage);
}

}  // namespace sim
