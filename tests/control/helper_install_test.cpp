// Installation, status and removal of the helper: the scripts run for real through the
// osascript and launchctl stand-ins in a sandbox; the link is the in-process fake helper.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/control/helper_install_scripts.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/system_log.h"
#include "platform/user_defaults.h"
#include "sim/launchd_model.h"
#include "sim/tool_standins.h"
#include "tests/control/fake_helper_link.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

namespace voltaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ServiceStatus;
using testing::FakeDaemonService;
using testing::FakeHelper;

// The same label has to reach InstallLayout for the installed paths, the generated plist and
// scripts, and the lookups in the launchd model. If one of them used another label, a check such
// as "no job left" would pass without proving anything.
constexpr const char* kLabel = "com.voltaro.VoltaroHelper";

// The mask keeps the setuid, setgid and sticky bits beside the nine permission bits, so an
// expected 0755 also fails on a stray special bit. A path that cannot be read gives 0, which makes
// a missing file fail the mode comparison rather than end the test.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Two missing files both read as "<missing>" and so compare equal. A comparison of two files
// therefore needs another check that one of them exists, such as the mode check before it in the
// install test.
std::string contents(const fs::path& path) {
    return platform::files::readFile(path).valueOr("<missing>");
}

// Real scripts and files are combined with a fake link and a fake daemon service here. Time is
// virtual, so delays such as 60 s cost nothing, while the scripts run as real processes. Member
// order matters: the fake helper is built from the runtime, and both paths are built from the
// sandbox's root.
class HelperInstallTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture log;
    FakeHelper helper{runtime};
    // Shared with the client's environment, so a test can change the status or the errors after
    // the client exists and the client sees the change.
    std::shared_ptr<FakeDaemonService> daemon = std::make_shared<FakeDaemonService>();
    std::shared_ptr<XPCClient> client;
    // The apostrophe is deliberate input: this path goes into the install script, so every install
    // from this bundle also exercises the script's shell quoting.
    fs::path bundle = sandbox.root() / "Applications/Voltaro's.app";
    fs::path tools = sandbox.root() / "tools";

    void SetUp() override {
        // Enabled counts as installed on macOS 13 and later. Tests that want the installed flag to
        // depend on the deployed files alone set NotRegistered themselves.
        daemon->current = ServiceStatus::Enabled;
        fs::create_directories(tools);
        fs::path standIns = voltaro::testing::buildDir() / "tests/voltaro_test_standins";
        ASSERT_TRUE(fs::exists(standIns)) << standIns;
        // Both links lead to one program, which chooses its behaviour from the file name in
        // argv[0]. The link names are therefore part of the contract: under another name it exits
        // with 2.
        fs::create_symlink(standIns, tools / "launchctl");
        fs::create_symlink(standIns, tools / "osascript");
        sandbox.env().set("VOLTARO_TOOLS_DIR", tools.string());
    }
    // The bundle's helper sleeps for 30 s, so a job still running at the end of a test could
    // otherwise outlive it.
    void TearDown() override { sim::launchd::stopAll(); }

    // A bundle whose helper is a small program that stays up, with its digest recorded.
    void makeBundle(bool recordDigest = true) {
        fs::path daemons = bundle / "Contents/Library/LaunchDaemons";
        fs::create_directories(daemons);
        fs::create_directories(bundle / "Contents/Resources");
        // With exec the shell is replaced by sleep, so the process that was started is the one
        // that stays up, and stopping it leaves no child behind.
        std::string program = "#!/bin/sh\nexec sleep 30\n";
        ASSERT_TRUE(platform::files::writeAtomically(daemons / "VoltaroHelper", program, 0755));
        // The digest is taken from the same string that was written as the program, so the two
        // agree until a test rewrites the executable. Without the record the Resources folder
        // exists but is empty.
        if (recordDigest) {
            ASSERT_TRUE(platform::files::writeAtomically(bundle / "Contents/Resources/VoltaroHelper.sha256",
                                                         platform::digest::sha256Hex(program) + "\n"));
        }
    }
    // Each call replaces the client, which stands for a new start of the application, while the
    // fakes, the sandbox and the log carry on. Counters such as linksOpened therefore keep growing
    // across calls, and a test compares them with a value taken beforehand. The default 15 is a
    // system that has the daemon service; 12 is below the macOS 13 limit.
    void make(int osMajor = 15) {
        auto env = voltaro::testing::fakeEnvironment(runtime, helper, daemon, osMajor);
        // The environment is handed over at creation, so the bundle path has to be set before
        // that.
        env.bundlePath = bundle;
        client = XPCClient::create(env);
    }
    // Runs the client's work (the administrator script runs on a global queue) until done.
    template <class Done>
    void runUntil(Done done) {
        // A fatal assertion in a helper function leaves just that function, so the calling test
        // carries on after a timeout and has to check its result itself.
        ASSERT_TRUE(runtime.runUntil(done, 30s)) << "the installer never completed";
    }
    fs::path installedHelper() { return InstallLayout::current().installedHelper(kLabel); }
    fs::path installedPlist() { return InstallLayout::current().installedPlist(kLabel); }

    // Runs one installation to its completion and returns what the completion received. The
    // optional is both the result and the stop condition for the wait; it comes back empty when
    // the time runs out, so callers must be ready for that.
    std::optional<std::pair<bool, std::string>> installWithAdmin() {
        std::optional<std::pair<bool, std::string>> result;
        client->installHelperWithAdminPrivileges([&](bool ok, std::string message) { result.emplace(ok, message); });
        runUntil([&] { return result.has_value(); });
        return result;
    }
};

TEST_F(HelperInstallTest, AdministratorInstallPutsTheHelperInPlaceAndStartsIt) {
    makeBundle();
    make();
    auto result = installWithAdmin();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::make_pair(true, std::string("已通过管理员权限安装并启动 Helper")));
    EXPECT_EQ(modeOf(installedHelper()), 0755u);
    EXPECT_EQ(modeOf(installedPlist()), 0644u);
    // Comparing with the generator's own output checks that the text survives the trip through the
    // script unchanged. It says nothing about whether the plist's content is right.
    EXPECT_EQ(contents(installedPlist()), install_scripts::launchdPlist(InstallLayout::current(), kLabel));
    EXPECT_EQ(contents(installedHelper()), contents(bundle / "Contents/Library/LaunchDaemons/VoltaroHelper"));
    auto job = sim::launchd::job(kLabel);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->running);
    // The job has to run the deployed copy; a job pointing into the bundle would break as soon as
    // the application is moved or deleted.
    EXPECT_EQ(job->program, installedHelper());
    // Giving a file to root takes root's rights, so the real owner can be checked in this branch
    // alone.
    if (::geteuid() == 0) {
        struct stat info {};
        ASSERT_EQ(::stat(installedPlist().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, 0u);
    } else {
        // Without root the stand-in records the owner the script asked for.
        auto chownLog = contents(sandbox.runtimeDir() / "osascript/chown.log");
        EXPECT_NE(chownLog.find("0:0 " + installedPlist().string()), std::string::npos) << chownLog;
    }
    EXPECT_TRUE(client->isHelperInstalled.get());
    // Drains the connection work still queued, so the connected flag is read after the retry and
    // not in the middle of it.
    runtime.runUntilIdle();
    EXPECT_TRUE(client->isConnected.get()) << "the connection is retried with a fresh budget";
    EXPECT_TRUE(client->isLibraryHelperDeployed());
    EXPECT_EQ(client->daemonStatusText(), "已连接");
}

// One client takes both answers in turn, which also shows that a cancelled prompt does not block
// the next attempt.
TEST_F(HelperInstallTest, AdministratorInstallReportsACancelledOrRefusedPrompt) {
    struct Case {
        const char* answer;
        const char* tail;
    };
    const Case cases[] = {{"cancel", "User canceled. (-128)"},
                          {"refuse", "The administrator user name or password was incorrect. (-60007)"}};
    makeBundle();
    // With the Enabled status from SetUp the client would count as installed whatever the script
    // did, and the last expectation of the loop could not hold.
    daemon->current = ServiceStatus::NotRegistered;
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_EQ(sim::setAdminPrompt(c.answer).exitCode, 0);
        auto result = installWithAdmin();
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->first);
        // Searching backwards from position 0 can match at the very start or not at all, so this
        // is a prefix test. The end of the message is checked separately, and the text between the
        // two is left open.
        EXPECT_EQ(result->second.rfind("安装失败（取消或拒绝）：0:", 0), 0u) << result->second;
        EXPECT_NE(result->second.find(c.tail), std::string::npos) << result->second;
        EXPECT_FALSE(fs::exists(installedHelper()));
        EXPECT_FALSE(client->isHelperInstalled.get());
    }
}

// The three cases follow the checks in turn: the executable exists, a digest is recorded, and the
// digest matches. Each must fail with its own message before an administrator prompt could appear.
TEST_F(HelperInstallTest, AdministratorInstallChecksTheBundleBeforeAnythingRuns) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* text;
    };
    const Case cases[] = {
        {"no helper in the bundle", [] {}, "App 包内缺少 Helper 可执行文件，请重新安装 Voltaro"},
        {"no recorded digest", [this] { makeBundle(false); },
         "Helper 校验失败：App 包内缺少 Helper 的 SHA-256 记录，请重新安装 Voltaro"},
        {"helper changed after the build",
         [this] {
             // Recording the digest first and then writing different bytes gives a record that is
             // present but belongs to the earlier program, which separates this case from the
             // missing record.
             makeBundle();
             ASSERT_TRUE(platform::files::writeAtomically(bundle / "Contents/Library/LaunchDaemons/VoltaroHelper",
                                                          "#!/bin/sh\necho replaced\n", 0755));
         },
         "Helper 校验失败：可执行文件的 SHA-256 与 App 包记录不符，请重新安装 Voltaro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Starts each case without a bundle; a digest file left by an earlier case would hide the
        // very gap the next one is about.
        fs::remove_all(bundle, ec);
        c.prepare();
        make();
        std::optional<std::pair<bool, std::string>> result;
        // installWithAdmin is not used here because it runs the runtime while waiting, which would
        // hide a completion that arrives late.
        client->installHelperWithAdminPrivileges([&](bool ok, std::string message) { result.emplace(ok, message); });
        ASSERT_TRUE(result) << "completes at once";
        EXPECT_EQ(*result, std::make_pair(false, std::string(c.text)));
        // Gives any work that was queued by mistake the chance to run before the absence of files
        // is checked.
        runtime.runUntilIdle();
        EXPECT_FALSE(fs::exists(installedHelper()));
        EXPECT_FALSE(fs::exists(sandbox.runtimeDir() / "osascript")) << "no script ran";
    }
}

// Calls the script directly and so skips the client's own digest check. This shows that the script
// verifies the file again by itself, which matters if the file changes between the client's check
// and the copy.
TEST_F(HelperInstallTest, InstallScriptRefusesACopyWhoseDigestDiffers) {
    makeBundle();
    auto layout = InstallLayout::current();
    // The digest passed in has 64 characters, the length of a SHA-256 in hex, so the refusal has
    // to come from comparing values and not from a malformed argument.
    auto script = install_scripts::installScript(
        layout, kLabel, bundle / "Contents/Library/LaunchDaemons/VoltaroHelper", std::string(64, '0'));
    auto result = sim::runOsascript({"-e", install_scripts::administratorCommand(script)});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.standardError.find("Helper 校验失败"), std::string::npos) << result.standardError;
    EXPECT_FALSE(fs::exists(installedHelper()));
    EXPECT_FALSE(sim::launchd::job(kLabel));
    std::error_code ec;
    // With an error code a missing folder yields an empty range, so the test passes whether the
    // script never made the folder or cleaned it up. Any entry, such as a partial copy, is a
    // failure.
    for (const auto& entry : fs::directory_iterator(layout.privilegedHelperToolsDir, ec)) {
        ADD_FAILURE() << "left behind: " << entry.path();
    }
}

TEST_F(HelperInstallTest, TheAdministratorCommandCarriesTheScriptTextNotAPath) {
    std::string script = "#!/bin/bash\necho \"it's \\\\ done\"\n";
    auto command = install_scripts::administratorCommand(script);
    EXPECT_EQ(command.rfind("do shell script \"/bin/bash ", 0), 0u);
    EXPECT_TRUE(command.ends_with("\" with administrator privileges"));
    auto result = sim::runOsascript({"-e", command});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "it's \\ done\n");
}

TEST_F(HelperInstallTest, RemovalAllowsChargingFirstThenRemovesEverythingAndStaysDisconnected) {
    makeBundle();
    make();
    ASSERT_TRUE(installWithAdmin()->first);
    runtime.runUntilIdle();
    ASSERT_TRUE(client->isConnected.get());
    // Puts the helper into the state that would do harm if it were removed now: charging blocked
    // and the battery draining. Both values must have flipped back by the end.
    helper.service().chargingAllowed = false;
    helper.service().discharging = true;
    // The fake helper writes no log, so the test supplies one for the removal to delete.
    fs::create_directories(InstallLayout::current().logsDir);
    ASSERT_TRUE(platform::files::writeAtomically(InstallLayout::current().standardErrorLog(), "log\n"));
    // Leaves the deployed files as the one thing that makes the helper count as installed, so the
    // flag can turn false once they are gone.
    daemon->current = ServiceStatus::NotRegistered;
    // Drops the calls made while installing and connecting, because the list is compared as a
    // whole further down.
    helper.service().calls.clear();

    std::optional<std::pair<bool, std::string>> result;
    client->unregisterHelper([&](bool ok, std::string message) { result.emplace(ok, message); });
    runUntil([&] { return result.has_value(); });
    EXPECT_EQ(*result, std::make_pair(true, std::string("Helper 已卸载（含 /Library 部署与日志）")));
    EXPECT_TRUE(helper.service().chargingAllowed);
    EXPECT_FALSE(helper.service().discharging);
    // The order is part of the rule: forced discharge ends before charging is allowed again.
    // Comparing the whole vector also rules out extra or repeated calls.
    EXPECT_EQ(helper.service().calls,
              (std::vector<std::string>{"disableDischargeWithReply:", "enableChargingWithReply:"}));
    EXPECT_FALSE(fs::exists(installedHelper()));
    EXPECT_FALSE(fs::exists(installedPlist()));
    EXPECT_FALSE(fs::exists(InstallLayout::current().standardErrorLog()));
    EXPECT_FALSE(sim::launchd::job(kLabel));
    EXPECT_FALSE(client->isConnected.get());
    EXPECT_FALSE(client->isHelperInstalled.get());
    // Virtual time then moves on by a minute, long enough for a retry timer left behind by the
    // removal to show up as a new link.
    const int links = helper.linksOpened();
    runtime.advance(60s);
    EXPECT_EQ(helper.linksOpened(), links) << "no reconnect after the removal";
    EXPECT_EQ(client->connectionState.get(), XPCConnectionState::disconnected());
}

TEST_F(HelperInstallTest, RemovalWaitsAtMostTwoSecondsForAHelperThatDoesNotAnswer) {
    makeBundle();
    make();
    ASSERT_TRUE(installWithAdmin()->first);
    runtime.runUntilIdle();
    // Silenced after the connection is up, so the removal does send its charging requests and then
    // gets no reply.
    helper.setAnswering(false);
    daemon->current = ServiceStatus::NotRegistered;
    std::optional<std::pair<bool, std::string>> result;
    client->unregisterHelper([&](bool ok, std::string message) { result.emplace(ok, message); });
    // Stops one millisecond short of the two-second limit. Files gone at this point would mean
    // that the removal had not waited for the charging state to be restored.
    runtime.advance(1999ms);
    EXPECT_TRUE(fs::exists(installedHelper())) << "still waiting for the charging replies";
    runUntil([&] { return result.has_value(); });
    // A silent helper does not turn the removal into a failure; giving up on the replies is an
    // accepted outcome.
    EXPECT_TRUE(result->first);
    EXPECT_FALSE(fs::exists(installedHelper()));
}

TEST_F(HelperInstallTest, RemovalReportsWhatFailed) {
    struct Case {
        const char* name;
        const char* prompt;
        // An empty value lets the fake's unregistration succeed, so each case has a single cause
        // of failure.
        std::optional<std::string> unregisterError;
        const char* prefix;
        bool ok;
    };
    const Case cases[] = {
        {"administrator clean-up cancelled", "cancel", std::nullopt,
         "Helper 卸载失败：管理员清理未完成（取消或拒绝），仍保留 ", false},
        {"unregistration failed", "accept", std::string("Operation not permitted"),
         "Helper 卸载失败：注销失败：Operation not permitted", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeBundle();
        make();
        // The installation that prepares the case needs an accepted prompt. The case's own answer
        // is set after it, so it affects the removal alone.
        ASSERT_EQ(sim::setAdminPrompt("accept").exitCode, 0);
        ASSERT_TRUE(installWithAdmin()->first);
        runtime.runUntilIdle();
        // Gives the removal a registration to undo; without one the failing unregistration might
        // not be reached.
        daemon->current = ServiceStatus::Enabled;
        daemon->unregisterError = c.unregisterError;
        ASSERT_EQ(sim::setAdminPrompt(c.prompt).exitCode, 0);
        std::optional<std::pair<bool, std::string>> result;
        client->unregisterHelper([&](bool ok, std::string message) { result.emplace(ok, message); });
        runUntil([&] { return result.has_value(); });
        EXPECT_EQ(result->first, c.ok);
        EXPECT_EQ(result->second.rfind(c.prefix, 0), 0u) << result->second;
        EXPECT_TRUE(client->isHelperInstalled.get()) << "what remains is still installed";
        // Undoes the case by running the removal script directly, past the client whose failure
        // was just tested, so the next case starts with nothing deployed.
        sim::launchd::stopAll();
        ASSERT_EQ(sim::setAdminPrompt("accept").exitCode, 0);
        ASSERT_TRUE(sim::runOsascript({"-e", install_scripts::administratorCommand(
                                                 install_scripts::removalScript(InstallLayout::current(), kLabel))})
                        .exitCode == 0);
    }
}

// No bundle is needed, since the fake service stands in for the system's registration. The before
// status is what the client finds, and the after status is what the fake reports once registration
// has succeeded.
TEST_F(HelperInstallTest, RegistrationReportsEachStatus) {
    struct Case {
        const char* name;
        int osMajor;
        ServiceStatus before;
        ServiceStatus after;
        std::optional<std::string> error;
        bool ok;
        const char* text;
        bool installed;
    };
    // The first two rows use Enabled as the after status although registration must not be
    // reached: if the early check were missing, they would report success and fail here. In the
    // last row the 0 in the message is the numeric value of NotRegistered.
    const Case cases[] = {
        {"before macOS 13",
         12,
         ServiceStatus::NotRegistered,
         ServiceStatus::Enabled,
         {},
         false,
         "安装特权助手需要 macOS 13 或更高版本",
         false},
        {"not found",
         15,
         ServiceStatus::NotFound,
         ServiceStatus::Enabled,
         {},
         false,
         "系统未识别到内置守护进程（开发签名下 SMAppService 不可用），请改用「用管理员密码安装」",
         false},
        {"register throws", 15, ServiceStatus::NotRegistered, ServiceStatus::Enabled,
         std::string("Operation not permitted"), false, "Helper 注册失败：Operation not permitted", false},
        {"enabled", 15, ServiceStatus::NotRegistered, ServiceStatus::Enabled, {}, true, "安装成功", true},
        {"requires approval",
         15,
         ServiceStatus::NotRegistered,
         ServiceStatus::RequiresApproval,
         {},
         true,
         "已提交注册，请在 系统设置 > 通用 > 登录项与扩展 中允许 Voltaro 后台运行",
         true},
        {"odd status",
         15,
         ServiceStatus::NotRegistered,
         ServiceStatus::NotRegistered,
         {},
         false,
         "Helper 注册状态异常（0），请在系统设置中检查后重试",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        daemon->current = c.before;
        daemon->statusAfterRegister = c.after;
        daemon->registerError = c.error;
        make(c.osMajor);
        // Read after the client is made, so links opened during its creation are not counted. A
        // successful registration must add exactly one, and a failed one must add none.
        const int links = helper.linksOpened();
        std::optional<std::pair<bool, std::string>> result;
        client->installHelper([&](bool ok, std::string message) { result.emplace(ok, message); });
        ASSERT_TRUE(result) << "synchronous";
        EXPECT_EQ(*result, std::make_pair(c.ok, std::string(c.text)));
        EXPECT_EQ(client->isHelperInstalled.get(), c.installed);
        EXPECT_EQ(helper.linksOpened(), links + (c.ok ? 1 : 0)) << "connects after a registration";
        // Finishes the connection work of this case before the next one replaces the client.
        runtime.runUntilIdle();
    }
}

TEST_F(HelperInstallTest, ApprovalIsReadUntilGivenThenEnabled) {
    // Has to come first, because it creates the LaunchDaemons folder that the plist is copied
    // into.
    makeBundle();
    // The real registration through the launchctl stand-in; the simulator's approve-daemon.
    fs::copy_file(
        voltaro::testing::buildDir() / "Voltaro.app/Contents/Library/LaunchDaemons" / XPCClient::kDaemonPlistName,
        bundle / "Contents/Library/LaunchDaemons" / XPCClient::kDaemonPlistName);
    // Uses the platform's own service object in place of the fake, so the status runs through the
    // whole cycle: not registered, waiting for approval, enabled, and not registered again.
    auto service = platform::daemonService(bundle, XPCClient::kDaemonPlistName);
    EXPECT_EQ(service->status(), ServiceStatus::NotRegistered);
    ASSERT_TRUE(service->registerService());
    EXPECT_EQ(service->status(), ServiceStatus::RequiresApproval);
    auto approved = sim::launchd::approveDaemons();
    ASSERT_TRUE(approved);
    // A count of 1 means that this daemon was the sole one waiting in the sandbox.
    EXPECT_EQ(*approved, 1);
    EXPECT_EQ(service->status(), ServiceStatus::Enabled);
    auto job = sim::launchd::job(kLabel);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->running);
    // A registered daemon runs from inside the bundle, unlike the administrator installation,
    // where the job runs the deployed copy.
    EXPECT_EQ(job->program, bundle / "Contents/Library/LaunchDaemons/VoltaroHelper");
    ASSERT_TRUE(service->unregisterService());
    EXPECT_EQ(service->status(), ServiceStatus::NotRegistered);
    EXPECT_FALSE(sim::launchd::job(kLabel));
    EXPECT_FALSE(service->unregisterService()) << "nothing left to unregister";
}

// Covers the full product of the inputs: 16 connected rows from the loops and 16 written out. A
// connection outranks everything. Without one, a pending approval comes before deployment on macOS
// 13 and later, and deployment tells the two Enabled texts apart. On older systems the status is
// ignored and deployment alone decides.
TEST(HelperDaemonStatusTextTest, CoversStatusConnectionDeploymentAndSystemVersion) {
    struct Row {
        bool connected;
        bool macOS13;
        ServiceStatus status;
        bool deployed;
        const char* text;
    };
    std::vector<Row> rows;
    const ServiceStatus statuses[] = {ServiceStatus::NotRegistered, ServiceStatus::Enabled,
                                      ServiceStatus::RequiresApproval, ServiceStatus::NotFound};
    for (bool macOS13 : {false, true})
        for (auto status : statuses)
            for (bool deployed : {false, true}) rows.push_back({true, macOS13, status, deployed, "已连接"});
    const Row disconnected[] = {
        {false, true, ServiceStatus::RequiresApproval, false, "待批准"},
        {false, true, ServiceStatus::RequiresApproval, true, "待批准"},
        {false, true, ServiceStatus::Enabled, true, "已启用"},
        {false, true, ServiceStatus::Enabled, false, "已启用（登录项）"},
        {false, true, ServiceStatus::NotRegistered, true, "已部署（管理员）"},
        {false, true, ServiceStatus::NotFound, true, "已部署（管理员）"},
        {false, true, ServiceStatus::NotRegistered, false, "未注册"},
        {false, true, ServiceStatus::NotFound, false, "未注册"},
        {false, false, ServiceStatus::RequiresApproval, true, "已部署（管理员）"},
        {false, false, ServiceStatus::Enabled, true, "已部署（管理员）"},
        {false, false, ServiceStatus::NotRegistered, true, "已部署（管理员）"},
        {false, false, ServiceStatus::NotFound, true, "已部署（管理员）"},
        {false, false, ServiceStatus::RequiresApproval, false, "系统版本过低"},
        {false, false, ServiceStatus::Enabled, false, "系统版本过低"},
        {false, false, ServiceStatus::NotRegistered, false, "系统版本过低"},
        {false, false, ServiceStatus::NotFound, false, "系统版本过低"},
    };
    rows.insert(rows.end(), std::begin(disconnected), std::end(disconnected));
    // 2 x 2 x 4 x 2 = 32, so a forgotten row stops the test. A duplicated row that replaces
    // another would not be noticed.
    ASSERT_EQ(rows.size(), 32u);
    for (const auto& r : rows) {
        // Four digits name the row: disconnected, macOS 13, NotRegistered (0) and deployed gives
        // "0101".
        SCOPED_TRACE(std::to_string(r.connected) + std::to_string(r.macOS13) + std::to_string(int(r.status)) +
                     std::to_string(r.deployed));
        EXPECT_EQ(XPCClient::daemonStatusText(r.connected, r.macOS13, r.status, r.deployed), r.text);
    }
}

// The runtime is not advanced, so the values come from the client's creation. Nothing is deployed,
// which leaves the daemon status as the single source. Waiting for approval counts as installed
// and as needing approval; on macOS 12 the same statuses count for neither.
TEST_F(HelperInstallTest, StatusAtStartAndApprovalNeed) {
    struct Case {
        int osMajor;
        ServiceStatus status;
        bool installed;
        bool needsApproval;
    };
    const Case cases[] = {
        {15, ServiceStatus::Enabled, true, false},        {15, ServiceStatus::RequiresApproval, true, true},
        {15, ServiceStatus::NotRegistered, false, false}, {15, ServiceStatus::NotFound, false, false},
        {12, ServiceStatus::Enabled, false, false},       {12, ServiceStatus::RequiresApproval, false, false}};
    for (const auto& c : cases) {
        daemon->current = c.status;
        make(c.osMajor);
        EXPECT_EQ(client->isHelperInstalled.get(), c.installed);
        EXPECT_EQ(client->daemonNeedsApproval(), c.needsApproval);
    }
}

TEST_F(HelperInstallTest, FailedVerificationInstallsOnceWhenNotRegistered) {
    helper.setAnswering(false);
    daemon->current = ServiceStatus::NotRegistered;
    daemon->statusAfterRegister = ServiceStatus::RequiresApproval;
    make();
    client->connect();
    runtime.advance(3s);
    EXPECT_EQ(daemon->registerCalls, 1);
    EXPECT_TRUE(log.contains("[XPCClient] Helper 未注册，自动执行安装"));
    EXPECT_TRUE(log.contains("[XPCClient] 自动安装 Helper：成功 - 已提交注册"));
    // Restores the condition that triggered the automatic installation. If the status stayed at
    // waiting for approval, the unchanged count would prove nothing.
    daemon->current = ServiceStatus::NotRegistered;
    runtime.advance(60s);
    EXPECT_EQ(daemon->registerCalls, 1) << "tried once per run of the process";
}

TEST_F(HelperInstallTest, FailedVerificationAwaitingApprovalSaysSo) {
    helper.setAnswering(false);
    // The daemon is registered already, so registering again would not help; the user has to act,
    // and the error text has to say where.
    daemon->current = ServiceStatus::RequiresApproval;
    make();
    client->connect();
    runtime.advance(3s);
    EXPECT_EQ(daemon->registerCalls, 0);
    EXPECT_EQ(client->connectionError.get(),
              std::optional<std::string>(
                  "Helper 已注册但未获批准，请在 系统设置 > 通用 > 登录项与扩展 中允许 Voltaro 后台运行"));
}

TEST_F(HelperInstallTest, AutoInstallSwitchStartsOneAdministratorInstallTwoSecondsAfterStart) {
    // Must be set before the client is made, since creation reads the switch and removes it at
    // once, ahead of the delayed installation.
    ASSERT_TRUE(platform::UserDefaults::standard().set(XPCClient::kAutoInstallSwitch, true));
    make();
    EXPECT_FALSE(platform::UserDefaults::standard().contains(XPCClient::kAutoInstallSwitch)) << "consumed";
    // The two steps bracket the delay: nothing at 1999 ms, started at 2000 ms. There is no bundle
    // in this test, so the installation fails in its first check and its result is logged within
    // the same step.
    runtime.advance(1999ms);
    EXPECT_FALSE(log.contains("检测到 AUTO_INSTALL_HELPER"));
    runtime.advance(1ms);
    EXPECT_TRUE(log.contains("[XPCClient] 检测到 AUTO_INSTALL_HELPER，自动发起管理员安装"));
    EXPECT_TRUE(log.contains("[XPCClient] 自动管理员安装：失败 - App 包内缺少 Helper 可执行文件，请重新安装 Voltaro"));
    // Stands for the next start of the application; 5 s is well past the delay, so a switch that
    // was still set would have logged a second time.
    make();
    runtime.advance(5s);
    EXPECT_EQ(log.count("检测到 AUTO_INSTALL_HELPER"), 1u) << "the next start does not install again";
}

// The test programs find the build they belong to by themselves; the variable still wins.
TEST(BuildTreeDiscovery, TheProgramFindsItsBuildWithoutTheVariable) {
    voltaro::testing::Sandbox sandbox;
    sandbox.env().unset("VOLTARO_BUILD_DIR");
    const fs::path found = voltaro::testing::buildDir();
    EXPECT_TRUE(fs::exists(found / "CMakeCache.txt")) << found;
    EXPECT_TRUE(fs::exists(found / "tests/voltaro_test_standins")) << found;
    EXPECT_TRUE(fs::exists(voltaro::testing::simBinary())) << voltaro::testing::simBinary();
    // The folder is not created, which shows that the variable's value is returned as it is,
    // without looking for a build there.
    sandbox.env().set("VOLTARO_BUILD_DIR", (sandbox.root() / "elsewhere").string());
    EXPECT_EQ(voltaro::testing::buildDir(), sandbox.root() / "elsewhere");
    sandbox.env().set("VOLTARO_BUILD_DIR", "");
    EXPECT_EQ(voltaro::testing::buildDir(), found) << "an empty variable names no build";
}

TEST(BuildTreeDiscovery, TheNearestFolderWithACacheAboveTheProgram) {
    voltaro::testing::Sandbox sandbox;
    const fs::path root = sandbox.root() / "tree";
    // The second cache lies inside the first one's tree, as a fetched dependency's does, so the
    // outermost and the nearest cache give different answers.
    for (const char* cache : {"build/CMakeCache.txt", "build/_deps/gtest/CMakeCache.txt"}) {
        fs::create_directories((root / cache).parent_path());
        std::ofstream(root / cache) << "";
    }
    fs::create_directories(root / "build/CMakeCache.txt.d");
    struct Case {
        const char* name;
        const char* program;
        const char* expected;  // relative to the tree; empty: none
    };
    // The programs themselves are not created; the search works from the path. For
    // build/_deps/gtest/bin/gtest_x it passes bin, finds the cache in gtest and stops before
    // reaching build.
    const Case cases[] = {
        {"test program", "build/tests/test_x", "build"},
        {"benchmark in a deeper folder", "build/bench/sub/bench_x", "build"},
        {"program beside the cache", "build/voltaro", "build"},
        {"nearest cache wins", "build/_deps/gtest/bin/gtest_x", "build/_deps/gtest"},
        {"outside any build", "src/tool", ""},
    };
    for (const auto& c : cases) {
        // Joining an empty string to the root would give the root with a trailing separator, not
        // an empty path, so the "none" case is built separately.
        const fs::path expected = *c.expected ? root / c.expected : fs::path();
        EXPECT_EQ(voltaro::testing::buildDirAbove(root / c.program), expected) << c.name;
    }
}

}  // namespace
}  // namespace voltaro
