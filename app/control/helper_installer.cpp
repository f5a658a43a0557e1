// XPCClient: installation, status and removal of the helper.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "app/control/helper_install_scripts.h"
#include "app/control/xpc_client_impl.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/user_defaults.h"

namespace voltaro {

namespace fs = std::filesystem;
using platform::ServiceStatus;

namespace {

constexpr const char* kApprovalText = "已提交注册，请在 系统设置 > 通用 > 登录项与扩展 中允许 Voltaro 后台运行";
constexpr const char* kAwaitingApprovalText =
    "Helper 已注册但未获批准，请在 系统设置 > 通用 > 登录项与扩展 中允许 Voltaro 后台运行";
// Removal waits this long for the helper to confirm that no discharge runs and charging is allowed.
constexpr platform::Duration kRemovalChargingDeadline = std::chrono::seconds(2);
// The administrator prompt waits for a person.
constexpr std::chrono::milliseconds kAdministratorTimeout{10 * 60 * 1000};

// Takes the line end off the digest record and off command output; text of blanks alone gives an
// empty string.
std::string trimmed(std::string_view text) {
    const char* space = " \t\r\n";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

bool isExecutableFile(const fs::path& path) {
    // The regular-file test is needed because a directory usually carries execute permission too,
    // and access alone would accept it.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

fs::path bundledHelper(const fs::path& bundle) { return bundle / "Contents/Library/LaunchDaemons/VoltaroHelper"; }
fs::path recordedDigestFile(const fs::path& bundle) { return bundle / "Contents/Resources/VoltaroHelper.sha256"; }

// Runs the AppleScript command and waits for it; the result of the launch and the merged output.
platform::Result<platform::ProcessResult> runAdministratorScript(const std::string& scriptText) {
    platform::ProcessRequest request;
    request.executable = "/usr/bin/osascript";
    request.arguments = {"-e", install_scripts::administratorCommand(scriptText)};
    // Error text arrives in standardOutput along with the rest, which is where the install reads
    // the reason it shows.
    request.mergeOutput = true;
    request.timeout = kAdministratorTimeout;
    return platform::runProcess(request);
}

// The recorded digest of the bundled helper, checked against the file itself.
platform::Result<std::string> verifiedHelperDigest(const fs::path& bundle, const fs::path& source) {
    auto recorded = platform::files::readFile(recordedDigestFile(bundle));
    if (!recorded) return platform::makeError("Helper 校验失败：App 包内缺少 Helper 的 SHA-256 记录，请重新安装 Voltaro");
    std::string expected = trimmed(*recorded);
    auto actual = platform::digest::sha256HexOfFile(source);
    if (!actual) return platform::makeError("Helper 校验失败：" + actual.errorMessage());
    // A SHA-256 in hex has 64 digits, so an empty or cut-off record is refused. The comparison is
    // exact, including the case of the letters.
    if (expected.size() != 64 || *actual != expected) {
        return platform::makeError("Helper 校验失败：可执行文件的 SHA-256 与 App 包记录不符，请重新安装 Voltaro");
    }
    // The install script gets this same digest and compares it again with its own copy.
    return expected;
}

}  // namespace

// ---- status ----

bool XPCClient::Impl::isMacOS13OrLater() const { return env.systemVersion && env.systemVersion().atLeast(13); }

ServiceStatus XPCClient::Impl::daemonStatus() const {
    // An absent service reads as NotFound, so callers need no null check before asking for the
    // status.
    return env.daemonService ? env.daemonService->status() : ServiceStatus::NotFound;
}

// Looks at the service registration alone, counting one that awaits approval as installed. A
// helper deployed by the administrator script does not show here; removeDeployment adds that case
// itself.
void XPCClient::checkHelperStatus() {
    bool installed = false;
    if (m_impl->isMacOS13OrLater()) {
        auto status = m_impl->daemonStatus();
        installed = status == ServiceStatus::Enabled || status == ServiceStatus::RequiresApproval;
    }
    isHelperInstalled = installed;
}

// The first match wins, so a live connection hides every other state and a registration hides a
// deployment. For example, on macOS 13 with NotRegistered and a helper in /Library the text is
// 已部署（管理员）; an older system without that helper falls through to 系统版本过低.
std::string XPCClient::daemonStatusText(bool connected, bool macOS13OrLater, ServiceStatus status,
                                        bool adminDeployed) {
    if (connected) return "已连接";
    if (macOS13OrLater && status == ServiceStatus::RequiresApproval) return "待批准";
    if (macOS13OrLater && status == ServiceStatus::Enabled) return adminDeployed ? "已启用" : "已启用（登录项）";
    if (adminDeployed) return "已部署（管理员）";
    if (macOS13OrLater) return "未注册";
    return "系统版本过低";
}

std::string XPCClient::daemonStatusText() const {
    bool macOS13 = m_impl->isMacOS13OrLater();
    // The value used below macOS 13 is only a filler: the overload ignores the status when the
    // version flag is false.
    auto status = macOS13 ? m_impl->daemonStatus() : ServiceStatus::NotRegistered;
    return daemonStatusText(isConnected.get(), macOS13, status, isLibraryHelperDeployed());
}

bool XPCClient::daemonNeedsApproval() const {
    return m_impl->isMacOS13OrLater() && m_impl->daemonStatus() == ServiceStatus::RequiresApproval;
}

bool XPCClient::isLibraryHelperDeployed() const {
    // The property list is not considered, whereas removeDeployment acts when either of the two
    // files exists.
    return isExecutableFile(InstallLayout::current().installedHelper(m_helperBundleId));
}

void XPCClient::openLoginItemsSettings() {
    if (m_impl->env.openURL) {
        bool opened = m_impl->env.openURL("x-apple.systempreferences:com.apple.LoginItems-Settings.extension");
        if (!opened) platform::systemLog(kXPCClientLog, "无法打开登录项设置", platform::LogLevel::Warning);
    }
}

// ---- registration ----

void XPCClient::installHelper(BoolMessageCompletion completion) {
    // Works synchronously: completion is called before this method returns, on the caller's
    // thread. Capturing locals by reference in finish relies on that.
    auto& impl = *m_impl;
    auto finish = [&](bool ok, std::string message) {
        if (completion) completion(ok, std::move(message));
    };
    if (!impl.isMacOS13OrLater()) return finish(false, "安装特权助手需要 macOS 13 或更高版本");
    if (!impl.env.daemonService || impl.daemonStatus() == ServiceStatus::NotFound) {
        return finish(false, "系统未识别到内置守护进程（开发签名下 SMAppService 不可用），请改用「用管理员密码安装」");
    }
    if (auto registered = impl.env.daemonService->registerService(); !registered) {
        return finish(false, "Helper 注册失败：" + registered.errorMessage());
    }
    // Read again after registering, because a successful call can still leave the service waiting
    // for approval. That case counts as success too, with a text that tells the user where to
    // allow it.
    auto status = impl.daemonStatus();
    if (status == ServiceStatus::Enabled || status == ServiceStatus::RequiresApproval) {
        isHelperInstalled = true;
        finish(true, status == ServiceStatus::Enabled ? "安装成功" : kApprovalText);
        // Cleared before connect() so that the new helper starts with a fresh count of attempts.
        impl.reconnectAttempts = 0;
        connect();
        return;
    }
    finish(false, "Helper 注册状态异常（" + std::to_string(static_cast<int>(status)) + "），请在系统设置中检查后重试");
}

// ---- administrator install ----

void XPCClient::installHelperWithAdminPrivileges(BoolMessageCompletion completion) {
    auto& impl = *m_impl;
    // For the failures found before the password prompt; these reach the caller synchronously,
    // while the later results arrive on the main queue.
    auto finishNow = [&](std::string message) {
        if (completion) completion(false, std::move(message));
    };
    fs::path source = bundledHelper(impl.env.bundlePath);
    if (!isExecutableFile(source)) return finishNow("App 包内缺少 Helper 可执行文件，请重新安装 Voltaro");
    // Checked before the prompt, so a damaged bundle is reported without asking anyone for a
    // password.
    auto digest = verifiedHelperDigest(impl.env.bundlePath, source);
    if (!digest) return finishNow(digest.errorMessage());
    auto layout = InstallLayout::current();
    // These three values end up in the property list, the first two by way of sed. The
    // LaunchDaemons folder and launchctl appear only as quoted shell variables and need no such
    // check.
    if (!install_scripts::isSafeForTemplate(m_helperBundleId) ||
        !install_scripts::isSafeForTemplate(layout.installedHelper(m_helperBundleId).string()) ||
        !install_scripts::isSafeForTemplate(layout.logsDir.string())) {
        return finishNow("准备安装脚本失败：安装路径含有不支持的字符");
    }
    std::string script = install_scripts::installScript(layout, m_helperBundleId, source, *digest);

    // The prompt can stay open for up to ten minutes, and a weak pointer lets the client go away
    // meanwhile. The queue is captured by reference and has to outlive both tasks.
    auto weak = weak_from_this();
    platform::Executor& mainQueue = impl.main();
    // Moved off the calling thread because the script call blocks until osascript ends.
    impl.env.runtime->global(platform::QoS::UserInitiated).post([weak, script, completion, &mainQueue] {
        auto result = runAdministratorScript(script);
        mainQueue.post([weak, result = std::move(result), completion] {
            auto done = [&](bool ok, std::string message) {
                if (completion) completion(ok, std::move(message));
            };
            // Here the command itself could not be run. The next check covers a command that ran
            // and reported failure, such as a cancelled prompt, and quotes its output.
            if (!result) return done(false, "提权失败：" + result.errorMessage());
            if (!result->succeeded()) {
                return done(false, "安装失败（取消或拒绝）：" + trimmed(result->standardOutput));
            }
            // Client state is changed on the main queue only. Should the client be gone,
            // completion still reports success, since the helper has been installed.
            if (auto client = weak.lock()) {
                client->isHelperInstalled = true;
                client->m_impl->reconnectAttempts = 0;
                client->retryConnection();
            }
            done(true, "已通过管理员权限安装并启动 Helper");
        });
    });
}

// ---- removal ----

void XPCClient::cleanupAdminInstalledHelper(std::function<void(bool cleaned)> completion) {
    // Built before the hand-over, so the task needs nothing from the client. Unlike the
    // administrator install, completion is called on the worker thread, and a caller that touches
    // main-queue state has to post there itself.
    std::string script = install_scripts::removalScript(InstallLayout::current(), m_helperBundleId);
    m_impl->env.runtime->global(platform::QoS::UserInitiated).post([script, completion] {
        auto result = runAdministratorScript(script);
        bool cleaned = result.ok() && result->succeeded();
        if (completion) completion(cleaned);
    });
}

void XPCClient::unregisterHelper(BoolMessageCompletion completion) {
    // Removal goes in two stages: ask the helper to stop discharging and allow charging, then call
    // removeDeployment once both replies are in or the deadline has passed.
    auto& impl = *m_impl;
    auto weak = weak_from_this();
    platform::Executor& mainQueue = impl.main();

    // Charging allowed and no discharge running before the helper goes, confirmed or given up
    // after the deadline: no battery may be left inhibited or draining without a controller.
    struct Pending {
        // Matches the two requests sent below; another request needs a higher count, or removal
        // starts before its reply. Both fields are touched on the main queue alone and so need no
        // lock.
        int outstanding = 2;
        bool proceeded = false;
    };
    auto pending = std::make_shared<Pending>();
    auto proceed = [weak, completion, pending] {
        // Both the last reply and the timer lead here. If the replies are in after 0.3 s, removal
        // starts then, and the timer firing at 2 s finds the flag set and does nothing.
        if (pending->proceeded) return;
        pending->proceeded = true;
        if (auto client = weak.lock()) client->m_impl->removeDeployment(completion);
        else if (completion) completion(false, "Helper 卸载失败：应用正在退出");
    };
    auto replied = [pending, proceed, &mainQueue](bool, std::string) {
        // A reply may come on another thread, so the counting is posted to the main queue. The
        // success flag is ignored: a refusal counts as an answer and does not hold up the removal.
        mainQueue.post([pending, proceed] {
            if (--pending->outstanding == 0) proceed();
        });
    };
    if (!impl.connection) {
        // Nothing to ask without a link, and asking would start a connect.
        mainQueue.post(proceed);
        return;
    }
    disableDischarge(replied);
    enableCharging(replied);
    mainQueue.postAfter(kRemovalChargingDeadline, proceed);
}

void XPCClient::Impl::removeDeployment(BoolMessageCompletion completion) {
    // Deliberate from here on: the link goes down with the helper and must not come back.
    self.disconnect();
    auto layout = InstallLayout::current();
    fs::path installed = layout.installedHelper(self.m_helperBundleId);
    fs::path plist = layout.installedPlist(self.m_helperBundleId);
    std::error_code ec;
    // Either file is enough, so a half-finished deployment is cleaned as well. With neither
    // present the script is skipped and no password is asked for.
    bool adminDeployed = fs::exists(installed, ec) || fs::exists(plist, ec);
    bool registered = false;
    if (isMacOS13OrLater()) {
        auto status = daemonStatus();
        // A registration still awaiting approval has to be withdrawn too.
        registered = status == ServiceStatus::Enabled || status == ServiceStatus::RequiresApproval;
    }
    std::string script = install_scripts::removalScript(layout, self.m_helperBundleId);
    auto daemon = env.daemonService;
    auto weak = weakSelf();
    platform::Executor& mainQueue = main();
    // What the worker uses has been copied into locals above, so the lambda does not capture this
    // and the client may be destroyed while the prompt is open.
    env.runtime->global(platform::QoS::UserInitiated).post([=, &mainQueue] {
        bool cleaned = false;
        if (adminDeployed) {
            auto result = runAdministratorScript(script);
            cleaned = result.ok() && result->succeeded();
        }
        // Starts as success, so a service that was never registered adds no problem to the report.
        platform::Status unregistered = platform::success();
        // Attempted even when the administrator cleanup failed or was cancelled; the two results
        // are reported separately.
        if (registered && daemon) unregistered = daemon->unregisterService();
        mainQueue.post([=] {
            std::vector<std::string> problems;
            std::error_code ec2;
            // The files are looked up again to name what is left. If both remain, the text lists
            // them as "helper、plist"; if neither does, only the failure itself is reported.
            if (adminDeployed && !cleaned) {
                std::string remains;
                for (const auto& path : {installed, plist}) {
                    if (fs::exists(path, ec2)) remains += (remains.empty() ? "" : "、") + path.string();
                }
                problems.push_back("管理员清理未完成（取消或拒绝）" +
                                   (remains.empty() ? std::string() : "，仍保留 " + remains));
            }
            if (!unregistered) problems.push_back("注销失败：" + unregistered.errorMessage());
            if (auto client = weak.lock()) {
                // Has to come before the next line: it overwrites the flag from the registration
                // alone, and a helper still lying in /Library then sets it back to true.
                client->checkHelperStatus();
                if (client->isLibraryHelperDeployed()) client->isHelperInstalled = true;
                // Repeated because a connection may have been started while the worker was waiting
                // for the prompt.
                client->disconnect();
            }
            if (!completion) return;
            if (!problems.empty()) {
                std::string text;
                for (const auto& p : problems) text += (text.empty() ? "" : "；") + p;
                return completion(false, "Helper 卸载失败：" + text);
            }
            completion(true, cleaned ? "Helper 已卸载（含 /Library 部署与日志）" : "Helper 已卸载");
        });
    });
}

// ---- automatic install ----

void XPCClient::Impl::attemptAutoInstallIfNeeded() {
    // The attempt is made at most once, and not after a deliberate disconnect, so a removed helper
    // is not installed again behind the user's back.
    if (hasAttemptedAutoInstall || deliberatelyDisconnected || !isMacOS13OrLater()) return;
    auto status = daemonStatus();
    if (status == ServiceStatus::RequiresApproval) {
        hasAttemptedAutoInstall = true;
        platform::systemLog(kXPCClientLog, kAwaitingApprovalText);
        self.connectionError = std::string(kAwaitingApprovalText);
        return;
    }
    // Returns without setting the flag, so a later call can still install if the status has become
    // NotRegistered by then.
    if (status != ServiceStatus::NotRegistered) return;
    // Set before installHelper, which itself calls connect(), so any repeated attempt from there
    // finds it set.
    hasAttemptedAutoInstall = true;
    platform::systemLog(kXPCClientLog, "Helper 未注册，自动执行安装");
    auto weak = weakSelf();
    platform::Executor& mainQueue = main();
    self.installHelper([weak, &mainQueue](bool ok, std::string message) {
        platform::systemLog(kXPCClientLog,
                            std::string("自动安装 Helper：") + (ok ? "成功" : "失败") + " - " + message);
        // installHelper calls this completion before its own connect(). The state is updated in a
        // later task, which leaves it alone if the link is up by then.
        mainQueue.post([weak, ok, message] {
            auto client = weak.lock();
            if (!client || client->isConnected.get()) return;
            client->connectionError = message;
            if (!ok) client->connectionState = XPCConnectionState::failed(message);
        });
    });
}

void XPCClient::Impl::autoInstallIfRequested() {
    if (!env.defaults) return;
    // Stored, or passed as "-AUTO_INSTALL_HELPER YES" (the argument domain, which removing
    // leaves alone: the switch is read once per run).
    auto stored = env.defaults->object(kAutoInstallSwitch);
    // A stored false value returns here and stays in the defaults.
    if (!stored || !env.defaults->boolean(kAutoInstallSwitch)) return;
    // Removed before the install is even scheduled, so a cancelled prompt or an early quit does
    // not bring the prompt back at the next start.
    platform::ignoreError(env.defaults->remove(kAutoInstallSwitch), "the switch fires once; a failed write is logged");
    auto weak = weakSelf();
    // Holds the client weakly, so quitting within the two seconds drops the install.
    main().postAfter(std::chrono::seconds(2), [weak] {
        auto client = weak.lock();
        if (!client) return;
        platform::systemLog(kXPCClientLog, "检测到 AUTO_INSTALL_HELPER，自动发起管理员安装");
        client->installHelperWithAdminPrivileges([](bool ok, std::string message) {
            platform::systemLog(kXPCClientLog,
                                std::string("自动管理员安装：") + (ok ? "成功" : "失败") + " - " + message);
        });
    });
}

}  // namespace voltaro
