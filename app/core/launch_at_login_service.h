#pragma once
// LaunchAtLoginService: registers the application to start at login, removes that, and
// publishes whether it is on. From macOS 13 on it uses the login-item service of the main
// application; before, it writes the per-user LaunchAgent property list and loads or unloads
// it with launchctl. Which path runs follows the machine's operating-system version.
//
// The service never re-reads the system by itself: a change made in the desktop's settings
// shows at the next launch. Main thread only; launchctl runs block until the tool exits.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/login_items.h"
#include "platform/published.h"
#include "platform/result.h"

namespace voltaro::core {

struct LaunchAtLoginStatus {
    enum class Kind { unknown, enabled, disabled, error };
    Kind kind = Kind::unknown;
    std::string message;  // for error: user-facing, Chinese

    static LaunchAtLoginStatus unknown() { return {Kind::unknown, {}}; }
    static LaunchAtLoginStatus enabled() { return {Kind::enabled, {}}; }
    static LaunchAtLoginStatus disabled() { return {Kind::disabled, {}}; }
    static LaunchAtLoginStatus error(std::string message) { return {Kind::error, std::move(message)}; }
    bool operator==(const LaunchAtLoginStatus&) const = default;
};

class LaunchAtLoginService {
public:
    enum class Path { loginItem, launchAgent };

    struct Environment {
        Path path = Path::loginItem;
        std::shared_ptr<platform::LoginItem> loginItem;  // the login-item path
        std::filesystem::path launchAgentsDir;           // the LaunchAgent path; empty: none
        std::filesystem::path program;                   // what the LaunchAgent starts
    };

    // The path for a major operating-system version: the login-item service from 13 on.
    static Path pathForSystem(int majorVersion) { return majorVersion >= 13 ? Path::loginItem : Path::launchAgent; }

    // Refreshes the status once, by the environment's path.
    explicit LaunchAtLoginService(Environment environment);

    bool enable();
    bool disable();

    platform::Published<bool> isEnabled{false};
    platform::Published<LaunchAtLoginStatus> status{LaunchAtLoginStatus::unknown()};

    static inline constexpr const char* kLauncherLabel = "com.voltaro.Voltaro.launcher";
    std::filesystem::path launchAgentPath() const;

private:
    void refresh();
    void refreshLoginItem();
    bool enableLoginItem();
    bool disableLoginItem();
    void refreshLaunchAgent();
    bool enableLaunchAgent();
    bool disableLaunchAgent();
    bool fail(std::string message);
    platform::Status runLaunchctl(const std::string& verb, const std::filesystem::path& file);

    Environment m_environment;
};

}  // namespace voltaro::core
