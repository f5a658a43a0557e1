// From a clean sandbox with the simulated Mac running: the administrator install puts the real
// helper in place through the simulator's osascript and launchctl, the client connects, and
// removal leaves charging allowed in the machine, the files gone and the client disconnected.
// The registration path reads "requires approval" until `voltaro-sim ctl approve-daemon`.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <future>
#include <thread>

#include "app/control/helper_install_scripts.h"
#include "app/control/helper_link.h"
#include "app/control/xpc_client.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/poll_loop.h"
#include "platform/process.h"
#include "platform/runtime.h"
#include "platform/system_log.h"
#include "sim/launchd_model.h"
#include "tests/support/sandbox.h"

extern char** environ;

namespace voltaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::json::Json;

fs::path buildDir() { return fs::path(platform::paths::environment("VOLTARO_BUILD_DIR").value_or(".")); }
fs::path bundle() { return buildDir() / "Voltaro.app"; }
constexpr const char* kLabel = "com.voltaro.VoltaroHelper";

class RunAsNobody : public ::testing::Environment {
public:
    void SetUp() override {
        if (::geteuid() != 0) return;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::abort();
        ::prctl(PR_SET_DUMPABLE, 1);
    }
};
const auto* const kRunAsNobody = ::testing::AddGlobalTestEnvironment(new RunAsNobody);

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class HelperInstallMachineTest : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture log{false};
    platform::PollLoop loop;
    std::unique_ptr<platform::ThreadedRuntime> runtime;
    std::thread loopThread;
    std::shared_ptr<XPCClient> client;
    pid_t simulator = 0;
    fs::path simLog = sandbox.root() / "sim.log";

    void SetUp() override {
        ASSERT_TRUE(fs::exists(buildDir() / "sim/voltaro-sim"));
        ASSERT_TRUE(fs::exists(bundle() / "Contents/Resources/VoltaroHelper.sha256"));
        sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", platform::paths::executablePath().string());
        sandbox.env().set("VOLTARO_TOOLS_DIR", (buildDir() / "sim-tools").string());
        startSimulator();
        ASSERT_TRUE(eventually([&] { return ctl({"state"}).has_value(); }, 15s)) << "the simulator never answered";
        ASSERT_TRUE(ctl({"plug", "96W"}));
        runtime = std::make_unique<platform::ThreadedRuntime>(loop);
        loopThread = std::thread([this] { loop.run(); });
        onMain([this] {
            XPCClient::Environment env;
            env.runtime = runtime.get();
            env.openLink = [](const std::string& name) { return openHelperLink(name); };
            env.bundlePath = bundle();
            env.daemonService = platform::daemonService(bundle(), XPCClient::kDaemonPlistName);
            env.systemVersion = [] {
                platform::OperatingSystemVersion v;
                v.major = 15;
                return v;
            };
            client = XPCClient::create(env);
        });
    }
    void TearDown() override {
        onMain([this] { client.reset(); });
        sim::launchd::stopAll();
        loop.stop();
        loopThread.join();
        if (simulator > 0) {
            ::kill(simulator, SIGTERM);
            int status = 0;
            ::waitpid(simulator, &status, 0);
        }
        if (HasFailure()) {
            std::cerr << "simulator log:\n" << platform::files::readFile(simLog).valueOr("") << "\nhelper log:\n"
                      << platform::files::readFile(InstallLayout::current().standardErrorLog()).valueOr("") << "\n";
        }
    }

    void startSimulator() {
        std::string program = (buildDir() / "sim/voltaro-sim").string();
        std::string socket = platform::paths::simulatorSocket().string();
        std::vector<std::string> args = {program, "serve", "--socket", socket};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, simLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        ASSERT_EQ(::posix_spawn(&simulator, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    std::optional<Json> ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"ctl", "--socket", platform::paths::simulatorSocket().string()});
        platform::ProcessRequest request{(buildDir() / "sim/voltaro-sim").string(), args};
        request.mapToolPath = false;
        auto r = platform::runProcess(request);
        if (!r || !r->succeeded()) return std::nullopt;
        if (args[3] != "state") return Json::object();
        auto j = platform::json::parse(r->standardOutput);
        return j ? std::optional<Json>(*j) : std::nullopt;
    }
    bool charging(const char* field) {
        auto s = ctl({"state"});
        return s && (*s)["charging"].value(field, false);
    }
    static bool eventually(const std::function<bool()>& condition, platform::Duration deadline) {
        auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    template <class F>
    auto onMain(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        loop.post([&task] { task(); });
        return result.get();
    }
    bool connected() {
        return onMain([this] { return client->isConnected.get(); });
    }
    // Runs one completion-style member on the main queue and waits for its (success, message).
    std::pair<bool, std::string> await(std::function<void(XPCClient&, XPCClient::BoolMessageCompletion)> call) {
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto future = promise->get_future();
        onMain([&] { call(*client, [promise](bool ok, std::string m) { promise->set_value({ok, m}); }); });
        if (future.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            return {false, "<none>"};
        }
        return future.get();
    }
};

TEST_F(HelperInstallMachineTest, AdministratorInstallThenRemovalLeavesChargingAllowed) {
    auto installed = await([](XPCClient& c, auto done) { c.installHelperWithAdminPrivileges(done); });
    ASSERT_EQ(installed, std::make_pair(true, std::string("已通过管理员权限安装并启动 Helper")));
    auto layout = InstallLayout::current();
    EXPECT_EQ(modeOf(layout.installedHelper(kLabel)), 0755u);
    EXPECT_EQ(modeOf(layout.installedPlist(kLabel)), 0644u);
    ASSERT_TRUE(eventually([&] { return connected(); }, 15s)) << "the client never connected";

    EXPECT_TRUE(await([](XPCClient& c, auto done) { c.disableCharging(done); }).first);
    EXPECT_TRUE(await([](XPCClient& c, auto done) { c.enableDischarge(done); }).first);
    EXPECT_TRUE(charging("inhibited"));
    EXPECT_TRUE(charging("forcedDischarge"));

    auto removed = await([](XPCClient& c, auto done) { c.unregisterHelper(done); });
    EXPECT_EQ(removed, std::make_pair(true, std::string("Helper 已卸载（含 /Library 部署与日志）")));
    EXPECT_FALSE(charging("inhibited")) << "charging allowed again before the helper went";
    EXPECT_FALSE(charging("forcedDischarge"));
    EXPECT_FALSE(fs::exists(layout.installedHelper(kLabel)));
    EXPECT_FALSE(fs::exists(layout.installedPlist(kLabel)));
    EXPECT_FALSE(sim::launchd::job(kLabel));
    EXPECT_FALSE(connected());
    std::this_thread::sleep_for(2500ms);  // past the first two reconnect delays
    EXPECT_EQ(onMain([this] { return client->connectionState.get(); }), XPCConnectionState::disconnected());
    EXPECT_EQ(onMain([this] { return client->reconnectAttempts(); }), 0) << "no reconnect after the removal";
}

TEST_F(HelperInstallMachineTest, RegistrationAwaitsApprovalThenRunsTheBundledHelper) {
    auto registered = await([](XPCClient& c, auto done) { c.installHelper(done); });
    EXPECT_EQ(registered,
              std::make_pair(true, std::string("已提交注册，请在 系统设置 > 通用 > 登录项与扩展 中允许 Voltaro 后台运行")));
    EXPECT_TRUE(onMain([this] { return client->daemonNeedsApproval(); }));
    EXPECT_EQ(onMain([this] { return client->daemonStatusText(); }), "待批准");
    ASSERT_TRUE(ctl({"approve-daemon"}));
    EXPECT_FALSE(onMain([this] { return client->daemonNeedsApproval(); }));
    onMain([this] { client->retryConnection(); });
    ASSERT_TRUE(eventually([&] { return connected(); }, 15s)) << "the approved helper never answered";
    EXPECT_EQ(onMain([this] { return client->daemonStatusText(); }), "已连接");
    auto job = sim::launchd::job(kLabel);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->program, bundle() / "Contents/Library/LaunchDaemons/VoltaroHelper");

    auto removed = await([](XPCClient& c, auto done) { c.unregisterHelper(done); });
    EXPECT_EQ(removed, std::make_pair(true, std::string("Helper 已卸载")));
    EXPECT_EQ(onMain([this] { return client->daemonStatusText(); }), "未注册");
    EXPECT_FALSE(sim::launchd::job(kLabel));
}

}  // namespace
}  // namespace voltaro
