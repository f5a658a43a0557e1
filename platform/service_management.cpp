/*
 * Asks launchctl, as a child process, to report, register or unregister one bundle's daemon, and
 * turns its exit and output into a ServiceStatus or a Status. Each call starts a new process and
 * nothing is cached, so a status() after registerService() is a fresh answer.
 */
#include "platform/service_management.h"

#include "platform/paths.h"
#include "platform/process.h"

namespace platform {

namespace {

std::string trimmed(std::string text) {
    const char* space = " \t\r\n";
    auto first = text.find_first_not_of(space);
    // Text of blanks only ends here; substr() with npos would throw.
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// The simulated launchd keeps bundle daemon registrations; its launchctl answers the
// registration verbs under "sm".
class LaunchctlDaemonService final : public DaemonService {
public:
    LaunchctlDaemonService(std::filesystem::path bundle, std::string plistName)
        : m_bundle(std::move(bundle)), m_plistName(std::move(plistName)) {}

    ServiceStatus status() override {
        auto result = run("status");
        // A launchctl that cannot be run or exits with failure reads as not found, the same as an
        // answer outside 0 to 2.
        if (!result.ok() || !result->succeeded()) return ServiceStatus::NotFound;
        auto text = trimmed(result->standardOutput);
        if (text == "0") return ServiceStatus::NotRegistered;
        if (text == "1") return ServiceStatus::Enabled;
        if (text == "2") return ServiceStatus::RequiresApproval;
        return ServiceStatus::NotFound;
    }

    Status registerService() override { return runChecked("register"); }
    Status unregisterService() override { return runChecked("unregister"); }

private:
    Result<ProcessResult> run(const char* verb) {
        ProcessRequest request;
        request.executable = "/bin/launchctl";
        request.arguments = {"sm", verb, m_bundle.string(), m_plistName};
        request.timeout = std::chrono::milliseconds(15'000);
        return runProcess(request);
    }

    Status runChecked(const char* verb) {
        auto result = run(verb);
        if (!result.ok()) return result.error();
        if (result->succeeded()) return success();
        // Standard output is used only when standard error is wholly empty; if the chosen text is
        // blank after trimming, the fixed text below keeps the error from being empty.
        auto message = trimmed(result->standardError.empty() ? result->standardOutput : result->standardError);
        if (message.empty()) message = "Operation not permitted";
        return makeError(message);
    }

    std::filesystem::path m_bundle;
    std::string m_plistName;
};

}  // namespace

std::shared_ptr<DaemonService> daemonService(const std::filesystem::path& bundlePath, const std::string& plistName) {
    return std::make_shared<LaunchctlDaemonService>(bundlePath, plistName);
}

}  // namespace platform
