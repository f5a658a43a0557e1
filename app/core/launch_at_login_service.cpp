/*
 * Switches start-at-login on and off by one of two mechanisms, chosen in the environment given at
 * construction, and publishes the outcome through status and isEnabled. The public calls only
 * dispatch to the login-item or the LaunchAgent variant, which acts on the system and then reads
 * the state back with its own refresh. On the LaunchAgent path the presence of the property list
 * file is what counts as enabled. A failed enable or disable ends in fail, which publishes the
 * error text and returns false.
 */
#include "app/core/launch_at_login_service.h"
#include "app/core/user_facing_text.h"

#include <system_error>

#include "platform/files.h"
#include "platform/plist.h"
#include "platform/process.h"
#include "platform/system_log.h"

namespace voltaro::core {

namespace fs = std::filesystem;
using platform::LoginItemStatus;

namespace {

constexpr const char* kApprovalPending = "需要用户在系统设置中批准";
constexpr const char* kLaunchctl = "/bin/launchctl";
// launchctl answers at once; a tool that hangs must not freeze the settings page for long.
constexpr std::chrono::milliseconds kLaunchctlTimeout{15'000};

// Strips line ends and spaces from the end only. Output made of nothing else becomes empty, which
// lets runLaunchctl fall back to the exit code.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

// The first refresh runs here, so on the login-item path the environment must already carry a
// loginItem: refreshLoginItem dereferences it without a check.
LaunchAtLoginService::LaunchAtLoginService(Environment environment) : m_environment(std::move(environment)) {
    refresh();
}

// The status carries our prefix and the system's error described in Chinese; the system's own
// text (with its paths) goes to the log.
bool LaunchAtLoginService::fail(std::string message) {
    // Only status changes; isEnabled keeps its last value, so a login item that could not be
    // unregistered still shows as on.
    status.set(LaunchAtLoginStatus::error(userFacingText(message, "操作失败", "LaunchAtLoginService")));
    return false;
}

void LaunchAtLoginService::refresh() {
    if (m_environment.path == Path::loginItem)
        refreshLoginItem();
    else
        refreshLaunchAgent();
}

bool LaunchAtLoginService::enable() {
    bool ok = m_environment.path == Path::loginItem ? enableLoginItem() : enableLaunchAgent();
    return ok;
}

bool LaunchAtLoginService::disable() {
    bool ok = m_environment.path == Path::loginItem ? disableLoginItem() : disableLaunchAgent();
    if (!ok) return false;
    // Set again after the variant's own refresh, so a successful disable ends as off whatever the
    // system reported in between.
    status.set(LaunchAtLoginStatus::disabled());
    isEnabled.set(false);
    return true;
}

// Login-item path.

void LaunchAtLoginService::refreshLoginItem() {
    switch (m_environment.loginItem->status()) {
        case LoginItemStatus::Enabled:
            status.set(LaunchAtLoginStatus::enabled());
            isEnabled.set(true);
            return;
        // The item is registered but will not start yet, so the request to approve it is shown as
        // an error and the switch stays off.
        case LoginItemStatus::RequiresApproval:
            status.set(LaunchAtLoginStatus::error(kApprovalPending));
            isEnabled.set(false);
            return;
        case LoginItemStatus::NotRegistered:
        case LoginItemStatus::NotFound:
            status.set(LaunchAtLoginStatus::disabled());
            isEnabled.set(false);
            return;
    }
    // Reached only for a status value that none of the cases names.
    status.set(LaunchAtLoginStatus::unknown());
    isEnabled.set(false);
}

bool LaunchAtLoginService::enableLoginItem() {
    auto registered = m_environment.loginItem->registerItem();
    if (!registered) return fail("启用失败：" + registered.errorMessage());
    // A registration that waits for the user's approval keeps showing so; it is not enabled yet.
    refreshLoginItem();
    // True means that the registration call succeeded, not that the item is on: with approval
    // pending this returns true while isEnabled is false.
    return true;
}

bool LaunchAtLoginService::disableLoginItem() {
    auto unregistered = m_environment.loginItem->unregisterItem();
    if (!unregistered) return fail("禁用失败：" + unregistered.errorMessage());
    refreshLoginItem();
    return true;
}

// LaunchAgent path.

fs::path LaunchAtLoginService::launchAgentPath() const {
    // An empty path is the callers' sign that there is no directory. Without this test the bare
    // file name would be taken relative to the working directory.
    if (m_environment.launchAgentsDir.empty()) return {};
    return m_environment.launchAgentsDir / (std::string(kLauncherLabel) + ".plist");
}

void LaunchAtLoginService::refreshLaunchAgent() {
    auto file = launchAgentPath();
    if (file.empty()) {
        // isEnabled is left alone here; after construction it is still its initial false.
        status.set(LaunchAtLoginStatus::error("无法获取 LaunchAgents 目录"));
        return;
    }
    std::error_code ec;
    // The error_code form does not throw; if the file cannot be examined it gives false, and the
    // agent is shown as disabled.
    bool present = fs::exists(file, ec);
    status.set(present ? LaunchAtLoginStatus::enabled() : LaunchAtLoginStatus::disabled());
    isEnabled.set(present);
}

bool LaunchAtLoginService::enableLaunchAgent() {
    auto file = launchAgentPath();
    if (file.empty()) return fail("无法获取 LaunchAgents 目录");
    std::error_code ec;
    if (!fs::exists(file.parent_path(), ec)) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) return fail("创建 LaunchAgents 目录失败：" + ec.message());
    }
    // RunAtLoad starts the program whenever launchd loads the agent, at login and also on the load
    // below. KeepAlive false lets the user quit the application without launchd starting it again.
    platform::Dictionary agent{
        {"Label", platform::Value(kLauncherLabel)},
        {"ProgramArguments", platform::Value(platform::Array{platform::Value(m_environment.program.string())})},
        {"RunAtLoad", platform::Value(true)},
        {"KeepAlive", platform::Value(false)}};
    auto data = platform::plist::serialize(platform::Value(std::move(agent)), platform::plist::Format::Xml);
    if (!data) return fail("生成 plist 数据失败：" + data.errorMessage());
    // The file must be complete before launchctl is pointed at it. Mode 0644 leaves write access
    // to the owner alone; launchd refuses property lists that group or others can write.
    auto written = platform::files::writeAtomically(file, *data, 0644);
    if (!written) return fail("写入 plist 文件失败：" + written.errorMessage());
    // An agent that did not load must not start at the next login behind a switch that says off.
    auto loaded = runLaunchctl("load", file);
    if (!loaded) {
        fs::remove(file, ec);
        if (ec)
            platform::systemLog("LaunchAtLoginService", "LaunchAgent file kept after a failed load: " + ec.message(),
                                platform::LogLevel::Warning);
        // Read back instead of assumed false: if the removal failed, the file is still there to
        // start the program at the next login, and the switch has to show on.
        isEnabled.set(fs::exists(file, ec));
        return fail("加载 LaunchAgent 失败：" + loaded.errorMessage());
    }
    refreshLaunchAgent();
    status.set(LaunchAtLoginStatus::enabled());
    isEnabled.set(true);
    return true;
}

// The unload comes before the removal because launchctl has to read the property list it is given.
// A file that is already gone counts as success, so disabling twice works.
bool LaunchAtLoginService::disableLaunchAgent() {
    auto file = launchAgentPath();
    if (file.empty()) return fail("无法获取 LaunchAgents 目录");
    // Without the file the agent does not start at the next login, loaded now or not: a failed
    // unload is logged (runLaunchctl) and the switch can always be turned off.
    platform::ignoreError(runLaunchctl("unload", file), "logged; removing the file is what turns it off");
    std::error_code ec;
    if (fs::exists(file, ec)) {
        fs::remove(file, ec);
        if (ec) return fail("删除 plist 文件失败：" + ec.message());
    }
    refreshLaunchAgent();
    return true;
}

// Runs one launchctl verb on the file and blocks until it exits or the 15 s timeout passes.
// Failures are logged here as warnings, so callers need not log them again.
platform::Status LaunchAtLoginService::runLaunchctl(const std::string& verb, const fs::path& file) {
    platform::ProcessRequest request;
    request.executable = kLaunchctl;
    request.arguments = {verb, file.string()};
    request.timeout = kLaunchctlTimeout;
    auto ran = platform::runProcess(request);  // both outputs are drained, so the tool never blocks
    auto outcome = [&]() -> platform::Status {
        // The order matters: ran holds a result only if the process could be run, and the exit
        // code is considered only for a tool that finished in time.
        if (!ran) return ran.error();
        if (ran->timedOut) return platform::makeError("launchctl 未在规定时间内结束");
        if (ran->exitCode == 0) return platform::success();
        // Standard error is preferred and standard output is used when it is empty. A silent tool
        // that exits with 5 gives the text "launchctl 退出码 5".
        auto detail = trimmed(ran->standardError.empty() ? ran->standardOutput : ran->standardError);
        if (detail.empty()) detail = "launchctl 退出码 " + std::to_string(ran->exitCode);
        return platform::makeError(detail);
    }();
    if (!outcome)
        platform::systemLog("LaunchAtLoginService", "LaunchAgent " + verb + " warning: " + outcome.errorMessage(),
                            platform::LogLevel::Warning);
    return outcome;
}

}  // namespace voltaro::core
