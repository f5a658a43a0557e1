#include "app/core/launch_at_login_service.h"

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

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

LaunchAtLoginService::LaunchAtLoginService(Environment environment) : m_environment(std::move(environment)) {
    refresh();
}

bool LaunchAtLoginService::fail(std::string message) {
    status.set(LaunchAtLoginStatus::error(std::move(message)));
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
    status.set(LaunchAtLoginStatus::unknown());
    isEnabled.set(false);
}

bool LaunchAtLoginService::enableLoginItem() {
    auto registered = m_environment.loginItem->registerItem();
    if (!registered) return fail("启用失败：" + registered.errorMessage());
    // A registration that waits for the user's approval keeps showing so; it is not enabled yet.
    refreshLoginItem();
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
    if (m_environment.launchAgentsDir.empty()) return {};
    return m_environment.launchAgentsDir / (std::string(kLauncherLabel) + ".plist");
}

void LaunchAtLoginService::refreshLaunchAgent() {
    auto file = launchAgentPath();
    if (file.empty()) {
        status.set(LaunchAtLoginStatus::error("无法获取 LaunchAgents 目录"));
        return;
    }
    std::error_code ec;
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
    platform::Dictionary agent{
        {"Label", platform::Value(kLauncherLabel)},
        {"ProgramArguments", platform::Value(platform::Array{platform::Value(m_environment.program.string())})},
        {"RunAtLoad", platform::Value(true)},
        {"KeepAlive", platform::Value(false)}};
    auto data = platform::plist::serialize(platform::Value(std::move(agent)), platform::plist::Format::Xml);
    if (!data) return fail("生成 plist 数据失败：" + data.errorMessage());
    auto written = platform::files::writeAtomically(file, *data, 0644);
    if (!written) return fail("写入 plist 文件失败：" + written.errorMessage());
    // The file stays when loading fails: the agent still starts at the next login.
    auto loaded = runLaunchctl("load", file);
    if (!loaded) return fail("加载 LaunchAgent 失败：" + loaded.errorMessage());
    refreshLaunchAgent();
    status.set(LaunchAtLoginStatus::enabled());
    isEnabled.set(true);
    return true;
}

bool LaunchAtLoginService::disableLaunchAgent() {
    auto file = launchAgentPath();
    if (file.empty()) return fail("无法获取 LaunchAgents 目录");
    std::error_code ec;
    bool present = fs::exists(file, ec);
    auto unloaded = runLaunchctl("unload", file);
    // Without a file there is nothing left to keep; with one, a failed unload keeps it.
    if (!unloaded && present) return fail("卸载 LaunchAgent 失败：" + unloaded.errorMessage());
    if (present) {
        fs::remove(file, ec);
        if (ec) return fail("删除 plist 文件失败：" + ec.message());
    }
    refreshLaunchAgent();
    return true;
}

platform::Status LaunchAtLoginService::runLaunchctl(const std::string& verb, const fs::path& file) {
    platform::ProcessRequest request;
    request.executable = kLaunchctl;
    request.arguments = {verb, file.string()};
    request.timeout = kLaunchctlTimeout;
    auto ran = platform::runProcess(request);  // both outputs are drained, so the tool never blocks
    if (!ran) {
        platform::systemLog("LaunchAtLoginService", "LaunchAgent " + verb + " warning: " + ran.errorMessage(),
                            platform::LogLevel::Warning);
        return ran.error();
    }
    if (ran->timedOut) return platform::makeError("launchctl 未在规定时间内结束");
    if (ran->exitCode != 0) {
        auto detail = trimmed(ran->standardError.empty() ? ran->standardOutput : ran->standardError);
        if (detail.empty()) detail = "launchctl 退出码 " + std::to_string(ran->exitCode);
        return platform::makeError(detail);
    }
    return platform::success();
}

}  // namespace voltaro::core
