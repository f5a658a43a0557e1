// From a clean sandbox with the simulated Mac running: the administrator install puts the real
// helper in place through the simulator's osascript and launchctl, the client connects, and
// removal leaves charging allowed in the machine, the files gone and the client disconnected.
// The registration path reads "requires approval" until `voltaro-sim ctl approve-daemon`.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>

#include "app/control/helper_install_scripts.h"
#include "app/control/xpc_client.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/system_log.h"
#include "sim/launchd_model.h"
#include "tests/support/helper_client.h"
#include "tests/support/machine_processes.h"
#include "tests/support/main_queue_thread.h"
#include "tests/support/run_as_nobody.h"
#include "tests/support/sandbox.h"

namespace voltaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::json::Json;

using voltaro::testing::simBinary;
fs::path bundle() {
    return voltaro::testing::appBundle();
}
constexpr const char* kLabel = "com.voltaro.VoltaroHelper";

// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object.
const auto* const kRunAsNobody = ::testing::AddGlobalTestEnvironment(new voltaro::testing::RunAsNobody);

// Gives 0 when the path cannot be examined, which matches neither expected mode, so a missing file
// fails the check.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Runs the client on a separate main-queue thread while the test body stays on its own thread.
// Client state is reached through onMain, completions through await, and the simulator through
// ctl.
class HelperInstallMachineTest : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture log{false};
    std::optional<voltaro::testing::MainQueueThread> main;
    std::shared_ptr<XPCClient> client;
    std::unique_ptr<voltaro::testing::Process> simulator;

    void SetUp() override {
        ASSERT_TRUE(fs::exists(simBinary()));
        ASSERT_TRUE(fs::exists(bundle() / "Contents/Resources/VoltaroHelper.sha256"));
        // The test binary is itself the client, so its own path is the one named here. Both
        // variables are set before the simulator starts.
        sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", platform::paths::executablePath().string());
        sandbox.env().set("VOLTARO_TOOLS_DIR", voltaro::testing::simToolsDir().string());
        simulator = voltaro::testing::startSimulator(sandbox.root() / "sim.log");
        ASSERT_TRUE(simulator->started());
        // A started process may not answer yet, so its state is polled for up to 15 s before the
        // first command.
        ASSERT_TRUE(eventually([&] { return ctl({"state"}).has_value(); }, 15s)) << "the simulator never answered";
        ASSERT_TRUE(ctl({"plug", "96W"}));
        main.emplace();
        // Created on the main queue, where it is also used and released.
        onMain([this] {
            auto env = voltaro::testing::realHelperClientEnvironment(main->runtime());
            env.bundlePath = bundle();
            env.daemonService = platform::daemonService(bundle(), XPCClient::kDaemonPlistName);
            client = XPCClient::create(env);
        });
    }
    void TearDown() override {
        // The client goes first, on its own queue while that still runs; the launchd jobs, the
        // queue and the simulator stop after it, in that order. The checks on main and simulator
        // cover a SetUp that ended early at an assertion, since TearDown runs even then.
        if (main) onMain([this] { client.reset(); });
        sim::launchd::stopAll();
        if (main) main->stop();
        if (simulator) simulator->stop();
        if (HasFailure()) {
            voltaro::testing::showLog("simulator", simulator.get());
            std::cerr << "--- helper log\n"
                      << platform::files::readFile(InstallLayout::current().standardErrorLog()).valueOr("") << "\n";
        }
    }

    std::optional<Json> ctl(const std::vector<std::string>& args) { return voltaro::testing::simulatorCtl(args); }
    bool charging(const char* field) {
        auto s = ctl({"state"});
        return s && (*s)["charging"].value(field, false);
    }
    static bool eventually(const std::function<bool()>& condition, platform::Duration deadline) {
        return voltaro::testing::eventually(condition, deadline, 10ms, voltaro::testing::AtDeadline::giveUp);
    }
    template <class F>
    auto onMain(F f) -> decltype(f()) {
        // Returns the result of f, so the caller waits until f has run. Lambdas passed here may
        // therefore capture locals by reference.
        return main->onMain(std::move(f));
    }
    bool connected() {
        return onMain([this] { return client->isConnected.get(); });
    }
    // Runs one completion-style member on the main queue and waits for its (success, message).
    std::pair<bool, std::string> await(std::function<void(XPCClient&, XPCClient::BoolMessageCompletion)> call) {
        // Shared because std::function needs a copyable callable and a promise can only be moved.
        // It also stays alive for a completion that arrives after the 60 s wait has given up.
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto future = promise->get_future();
        onMain([&] { call(*client, [promise](bool ok, std::string m) { promise->set_value({ok, m}); }); });
        // Waits on the test thread; waiting inside onMain would block the queue that has to
        // deliver the completion.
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
    // The install may complete before the client has connected, so the connection is polled.
    ASSERT_TRUE(eventually([&] { return connected(); }, 15s)) << "the client never connected";

    // Puts the machine in the state removal has to undo: charging inhibited and a forced
    // discharge. Without this the later checks for false would pass with nothing done.
    EXPECT_TRUE(await([](XPCClient& c, auto done) { c.disableCharging(done); }).first);
    EXPECT_TRUE(await([](XPCClient& c, auto done) { c.enableDischarge(std::nullopt, done); }).first);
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
    // Past the first two reconnect delays (1 s and 2 s), no attempt starts.
    EXPECT_FALSE(eventually([&] { return onMain([this] { return client->reconnectAttempts(); }) != 0; }, 3500ms));
    // The removal is deliberate, so the state must read disconnected with zero attempts, not a
    // wait for another try.
    EXPECT_EQ(onMain([this] { return client->connectionState.get(); }), XPCConnectionState::disconnected());
    EXPECT_EQ(onMain([this] { return client->reconnectAttempts(); }), 0) << "no reconnect after the removal";
}

TEST_F(HelperInstallMachineTest, RegistrationAwaitsApprovalThenRunsTheBundledHelper) {
    auto registered = await([](XPCClient& c, auto done) { c.installHelper(done); });
    EXPECT_EQ(
        registered,
        std::make_pair(true, std::string("已提交注册，请在 系统设置 > 通用 > 登录项与扩展 中允许 Voltaro 后台运行")));
    EXPECT_TRUE(onMain([this] { return client->daemonNeedsApproval(); }));
    EXPECT_EQ(onMain([this] { return client->daemonStatusText(); }), "待批准");
    // Approval is given outside the client; the next status query already reflects it, and the
    // connection is then started explicitly with retryConnection.
    ASSERT_TRUE(ctl({"approve-daemon"}));
    EXPECT_FALSE(onMain([this] { return client->daemonNeedsApproval(); }));
    onMain([this] { client->retryConnection(); });
    ASSERT_TRUE(eventually([&] { return connected(); }, 15s)) << "the approved helper never answered";
    EXPECT_EQ(onMain([this] { return client->daemonStatusText(); }), "已连接");
    auto job = sim::launchd::job(kLabel);
    ASSERT_TRUE(job);
    // Registration runs the helper from inside the bundle, whereas the administrator install puts
    // a copy in place. Accordingly the removal text below does not mention /Library.
    EXPECT_EQ(job->program, bundle() / "Contents/Library/LaunchDaemons/VoltaroHelper");

    auto removed = await([](XPCClient& c, auto done) { c.unregisterHelper(done); });
    EXPECT_EQ(removed, std::make_pair(true, std::string("Helper 已卸载")));
    EXPECT_EQ(onMain([this] { return client->daemonStatusText(); }), "未注册");
    EXPECT_FALSE(sim::launchd::job(kLabel));
}

}  // namespace
}  // namespace voltaro
