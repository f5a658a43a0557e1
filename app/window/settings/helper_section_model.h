#pragma once
// The privileged-helper section's rules without a display: the status box and the buttons by
// the helper's state, the hint, and the install and removal flow with its busy flag. The flow
// belongs to the page: while a request runs its buttons are disabled and a second press does
// nothing, so two administrator scripts never race on the same system files.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cancellable.h"
#include "platform/executor.h"
#include "platform/published.h"

namespace voltaro::control {
class ChargeService;
}
namespace voltaro {
class XPCClient;
}

namespace voltaro::window::settings {

// What the section reads of the charge service and the helper's client, and the calls it makes.
class HelperSectionServices {
public:
    using Completion = std::function<void(bool success, std::string message)>;
    virtual ~HelperSectionServices() = default;

    virtual bool isInstalled() const = 0;
    virtual bool isConnected() const = 0;
    virtual std::string daemonStatusText() const = 0;
    // macOS 13 or later and the daemon's service-management status is requires-approval (2).
    virtual bool approvalPending() const = 0;
    // Called on the main queue whenever the installation or the connection may have changed.
    virtual platform::Cancellable observe(std::function<void()> changed) = 0;

    virtual void install(Completion done) = 0;
    virtual void installWithAdmin(Completion done) = 0;
    virtual void uninstall(Completion done) = 0;
    virtual void openLoginItemsSettings() = 0;
};

// The application's charge service and its helper client.
std::unique_ptr<HelperSectionServices> makeHelperSectionServices(std::shared_ptr<control::ChargeService> charge,
                                                                 XPCClient& client);

enum class HelperBox { connected, installedNotConnected, notInstalled };
enum class HelperButton { uninstall, install, installWithAdmin, openSettings };

struct HelperFacts {
    bool installed = false;
    bool connected = false;
    std::string daemonStatusText;
    bool approvalPending = false;
};

struct HelperSectionLook {
    HelperBox box = HelperBox::notInstalled;
    std::string symbol;
    std::string title;
    std::string detail;
    std::vector<HelperButton> buttons;
    bool showsNote = false;
};

HelperSectionLook helperSectionLook(const HelperFacts& facts);
const char* helperButtonTitle(HelperButton button);

inline constexpr const char* kHelperSectionNote = "安装程序完全内置在本 App 中，安装与卸载均不需要联网。";
inline constexpr const char* kHelperLogCommand = "log show --predicate 'process == \"VoltaroHelper\"' --last 5m";
// The hint as rich text: the command HTML-escaped inside <code>, the rest plain.
std::string helperHintHtml();

inline constexpr const char* kUninstallAlertTitle = "确定要卸载帮助程序吗？";
inline constexpr const char* kUninstallAlertMessage =
    "卸载后以下功能将立即失效：主动放电、SMC 充电控制、MagSafe LED、合盖禁睡。系统会先恢复正常充电模式；"
    "清理系统目录部署需要输入一次管理员密码。之后可随时重新安装。";
inline constexpr const char* kAdminInstallProgress = "正在请求管理员授权…";
inline constexpr const char* kUninstallProgress = "正在卸载（可能需要一次管理员授权）…";
inline constexpr const char* kInstallSubmittedPrefix = "已提交安装：";

class HelperSectionFlow {
public:
    // `message` is the page's helperMessage.
    HelperSectionFlow(HelperSectionServices& services, platform::Executor& main,
                      platform::Published<std::optional<std::string>>& message);
    ~HelperSectionFlow();

    // Each does nothing while busy.
    void install();
    void installWithAdmin();
    void uninstall();
    void openLoginItemsSettings();

    platform::Published<bool> busy{false};

private:
    void apply(std::string message);

    HelperSectionServices& m_services;
    platform::Executor& m_main;
    platform::Published<std::optional<std::string>>& m_message;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace voltaro::window::settings
