// The XPC client against the real helper in a sandbox, over the real link: it connects and
// reads "0.2.49"; a killed helper runs the interruption path, the three reconnects and the
// retry-limit state; an activation starts a fresh run. The helper runs as a job of the
// simulated launchd; the client's main queue is a poll loop on a thread of the test.
#include <signal.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/control/xpc_client.h"
#include "platform/files.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/system_log.h"
#include "sim/launchd_model.h"
#include "tests/support/helper_client.h"
#include "tests/support/helper_job.h"
#include "tests/support/machine_processes.h"
#include "tests/support/main_queue_thread.h"
#include "tests/support/run_as_nobody.h"
#include "tests/support/sandbox.h"

namespace voltaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using voltaro::testing::helperBinary;
constexpr const char* kLabel = voltaro::testing::kHelperJobLabel;

// A root helper honours no authorised-path override and checks ownership, so as root the
// whole test (client and helper) runs as nobody.
const auto* const kRunAsNobody = ::testing::AddGlobalTestEnvironment(new voltaro::testing::RunAsNobody);

class XPCClientHelperTest : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    std::optional<voltaro::testing::MainQueueThread> main;
    std::shared_ptr<XPCClient> client;
    fs::path helperLog = sandbox.root() / "helper.log";

    void SetUp() override {
        ASSERT_TRUE(fs::exists(helperBinary())) << helperBinary();
        sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", platform::paths::executablePath().string());
        main.emplace();
        onMain([this] {
            auto env = voltaro::testing::realHelperClientEnvironment(main->runtime());
            client = XPCClient::create(env);
        });
    }
    void TearDown() override {
        if (main) onMain([this] { client.reset(); });
        sim::launchd::stopAll();
        main.reset();
        if (HasFailure()) std::cerr << "helper log:\n" << platform::files::readFile(helperLog).valueOr("") << "\n";
    }

    template <class F>
    auto onMain(F f) -> decltype(f()) {
        return main->onMain(std::move(f));
    }
    // Polls a condition of the client on its main queue until it holds or the deadline passes.
    bool waitFor(const std::function<bool(XPCClient&)>& condition, platform::Duration deadline) {
        return voltaro::testing::eventually([&] { return onMain([&] { return condition(*client); }); }, deadline, 5ms,
                                            voltaro::testing::AtDeadline::giveUp);
    }
    void startHelper() {
        fs::path plist = sandbox.root() / "helper.plist";
        ASSERT_TRUE(platform::files::writeAtomically(
            plist, voltaro::testing::helperJobPlist(helperBinary(), helperLog, voltaro::testing::LaunchOnDemand::no)));
        if (sim::launchd::job(kLabel)) {
            ASSERT_TRUE(sim::launchd::kickstart(kLabel, true));
        } else {
            ASSERT_TRUE(sim::launchd::bootstrap(plist));
        }
        ASSERT_TRUE(voltaro::testing::eventually([] { return fs::exists(platform::paths::helperSocket()); }, 15s, 5ms))
            << "the helper never listened";
    }
    void killHelper() {
        auto job = sim::launchd::job(kLabel);
        ASSERT_TRUE(job && job->running);
        ::kill(job->pid, SIGKILL);
    }
    XPCConnectionState state() {
        return onMain([this] { return client->connectionState.get(); });
    }
};

TEST_F(XPCClientHelperTest, ConnectsReadsTheVersionAndRecoversAfterTheHelperDies) {
    startHelper();
    onMain([this] { client->connect(); });
    ASSERT_TRUE(waitFor([](XPCClient& c) { return c.isConnected.get(); }, 10s)) << "never connected";
    std::promise<std::optional<std::string>> version;
    onMain([&] { client->getHelperVersion([&](std::optional<std::string> v) { version.set_value(v); }); });
    auto future = version.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), std::optional<std::string>("0.2.49"));

    // A call in flight when the helper dies still ends, once, with the error.
    std::promise<std::pair<bool, std::string>> inFlight;
    auto killedAt = std::chrono::steady_clock::now();
    killHelper();
    onMain([&] {
        client->getChargingState([&](bool ok, bool, std::string message) { inFlight.set_value({ok, message}); });
    });
    auto inFlightResult = inFlight.get_future();
    ASSERT_EQ(inFlightResult.wait_for(15s), std::future_status::ready) << "the call never ended";
    EXPECT_FALSE(inFlightResult.get().first);
    ASSERT_TRUE(waitFor([](XPCClient& c) { return !c.isConnected.get(); }, 5s));

    const auto retryLimit = XPCConnectionState::failed("连接失败，已达到最大重试次数 (3 次)");
    ASSERT_TRUE(waitFor([&](XPCClient& c) { return c.connectionState.get() == retryLimit; }, 30s)) << state().message;
    // Three reconnects, 1, 2 and 4 s apart, come before the final state.
    EXPECT_GE(std::chrono::steady_clock::now() - killedAt, 7s);
    EXPECT_EQ(onMain([this] { return client->reconnectAttempts(); }), 3);

    startHelper();
    onMain([] { platform::NotificationCenter::defaultCenter().post(XPCClient::kActivationNotification); });
    EXPECT_TRUE(waitFor([](XPCClient& c) { return c.isConnected.get(); }, 10s)) << "the activation did not reconnect";
    EXPECT_EQ(onMain([this] { return client->reconnectAttempts(); }), 0);
}

}  // namespace
}  // namespace voltaro
