// The helper daemon end to end: the real voltaro-sim and VoltaroHelper processes in a sandbox,
// a client speaking the wire format through the protocol's proxy, and the machine read back with
// `voltaro-sim ctl state`.
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "helper/helper_protocol.h"
#include "platform/files.h"
#include "platform/ipc/socket_util.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/sysctl.h"
#include "sim/launchd_model.h"
#include "tests/support/helper_job.h"
#include "tests/support/machine_processes.h"
#include "tests/support/run_as_nobody.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace voltaro::helper;
using platform::json::Json;
using voltaro::testing::buildDir;
using voltaro::testing::eventually;
using voltaro::testing::helperBinary;
using voltaro::testing::Process;
using voltaro::testing::simBinary;

// A root helper honours no authorised-path override, and a helper of another user cannot see
// who its peer is, so as root the whole test (client, simulator and helper) runs as nobody.
const auto* const kRunAsNobody = ::testing::AddGlobalTestEnvironment(new voltaro::testing::RunAsNobody);

// SetUp starts only the simulator; each test decides when and how the helper starts. Tests compare
// two views: the reply the helper sends to the client, and the machine state the simulator reports
// on its own through ctl.
class HelperDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping returns from SetUp at once but TearDown still runs, which is why TearDown
        // checks sim and helper for null.
        if (!fs::exists(simBinary()) || !fs::exists(helperBinary())) {
            GTEST_SKIP() << "voltaro-sim or VoltaroHelper is not built in " << buildDir();
        }
        // The simulator has to answer before a test may start the helper, which works on the
        // simulated machine.
        sim = voltaro::testing::startSimulator(sandbox.root() / "sim.log");
        ASSERT_TRUE(eventually([&] { return ctl({"state"}).has_value(); })) << "the simulator never answered\n"
                                                                            << sim->log();
    }
    void TearDown() override {
        if (std::getenv("VOLTARO_SHOW_HELPER_LOG") && helper) std::cerr << helper->log();
        // The helper is stopped while the simulator is still there to take its last writes. Jobs
        // started through launchd go next, and the simulator last.
        if (helper) helper->stop();
        sim::launchd::stopAll();
        if (sim) sim->stop();
        if (HasFailure()) {
            voltaro::testing::showLog("helper", helper.get());
            voltaro::testing::showLog("simulator", sim.get());
        }
    }

    fs::path helperSocket() const { return sandbox.runtimeDir() / "com.voltaro.VoltaroHelper.sock"; }

    std::optional<Json> ctl(const std::vector<std::string>& args) { return voltaro::testing::simulatorCtl(args); }
    // Returns the key's bytes as hex text, "02" for one byte of 2. No answer or no such key gives
    // "?", which matches no hex value.
    std::string smcKey(const char* key) {
        auto s = ctl({"state"});
        return s ? (*s)["smc"].value(key, std::string("?")) : "?";
    }

    // The environment is read by the new process, so the client list and tools directory must be
    // set before it starts. With authorised false the list names another program, so this test's
    // own connection is turned away.
    void startHelper(bool authorised = true) {
        if (authorised)
            sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", platform::paths::executablePath().string());
        else
            sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", "/usr/bin/true");
        std::error_code ignored;
        fs::remove(helperSocket(), ignored);  // a stopped helper's socket must not count as the new one
        // Only the helper runs pmset through the simulator's stand-in; the test runs voltaro-sim itself.
        sandbox.env().set("VOLTARO_TOOLS_DIR", voltaro::testing::simToolsDir().string());
        helper = voltaro::testing::startHelper(sandbox.root() / "helper.log");
        sandbox.env().unset("VOLTARO_TOOLS_DIR");
        // The socket file appearing is the sign that the helper is ready; connecting earlier could
        // find nothing listening.
        ASSERT_TRUE(eventually([&] { return fs::exists(helperSocket()); })) << "the helper never listened";
        startClient();
    }
    void startClient() {
        connection = std::make_unique<platform::ipc::Connection>(helperSocket());
        connection->resume();
        // Errors are collected here rather than reported as failures, because some tests expect
        // them. call() compares the count to notice that no reply will come, and the lock is
        // needed because it may be polling at that moment.
        proxy = makeHelperProxy(*connection, [this](const platform::Error& e) {
            std::lock_guard lock(m_mutex);
            m_errors.push_back(e.message);
            m_changed.notify_all();
        });
    }

    // Sends one method and waits for its reply (or the proxy's error).
    template <class... R, class Send>
    std::optional<std::tuple<R...>> call(Send&& send) {
        // Shared with the reply closure, so a reply that arrives after the wait has ended still
        // finds a live promise.
        auto result = std::make_shared<std::promise<std::tuple<R...>>>();
        auto future = result->get_future();
        // Taken before sending, so errors of earlier calls are ignored and one raised during the
        // send itself is noticed.
        const std::size_t errorsBefore = errorCount();
        send([result](R... values) { result->set_value(std::make_tuple(std::move(values)...)); });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            // The wait doubles as the 20 ms polling pause. The reply is looked at before the error
            // count, so a reply that did arrive wins over an error.
            if (future.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) return future.get();
            // No test failure is recorded here, unlike on timeout: an empty result is what the
            // refusal test expects.
            if (errorCount() > errorsBefore) return std::nullopt;
        }
        ADD_FAILURE() << "no reply within 15 s";
        return std::nullopt;
    }
    // Fixes the reply to a success flag and a message, the shape that compares directly with
    // Reply.
    std::optional<std::tuple<bool, std::string>> call2(
        std::function<void(std::function<void(bool, std::string)>)> send) {
        return call<bool, std::string>(std::move(send));
    }
    std::size_t errorCount() {
        std::lock_guard lock(m_mutex);
        return m_errors.size();
    }

    // What the machine shows of a forced discharge: the discharge key, the charge key and
    // whether the helper still holds a sleep assertion.
    struct DischargeView {
        std::string dischargeKey;
        std::string chargeKey;
        bool assertionHeld = true;
    };
    DischargeView dischargeView() {
        auto s = ctl({"state"});
        // If the simulator gives no answer, the values are chosen so that no check for an ended
        // discharge can pass on them.
        if (!s) return {"?", "?", true};
        bool held = false;
        // Matched by process id, so an assertion held by some other process does not count as the
        // helper's.
        for (const auto& a : (*s)["assertions"]) held = held || a.value("pid", 0) == helper->pid();
        return {(*s)["smc"].value("CHIE", std::string("?")), (*s)["smc"].value("CH0B", std::string("?")), held};
    }
    // True when the discharge is off, charging is still held back and the sleep assertion is
    // released. All three come from one state read, so they belong to the same moment.
    bool dischargeEndedHolding() {
        auto view = dischargeView();
        return view.dischargeKey == "00" && view.chargeKey == "02" && !view.assertionHeld;
    }

    // Declared first and so destroyed last, after the members that use its paths.
    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<Process> sim;
    std::unique_ptr<Process> helper;
    std::unique_ptr<platform::ipc::Connection> connection;
    std::shared_ptr<HelperProxy> proxy;

private:
    // Guards m_errors, which the proxy's error handler fills while the test thread reads its size.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_errors;
};

using Reply = std::tuple<bool, std::string>;

TEST_F(HelperDaemonTest, ChargeControlWritesShowInTheMachine) {
    startHelper();
    ASSERT_EQ(call<std::string>([&](auto r) { proxy->ping(r); }), std::make_tuple(std::string("pong")));
    EXPECT_EQ(call<std::string>([&](auto r) { proxy->getHelperVersion(r); }), std::make_tuple(std::string("0.2.49")));

    EXPECT_EQ(call2([&](auto r) { proxy->disableCharging(r); }), Reply(true, "充电已禁用"));
    auto state = ctl({"state"});
    ASSERT_TRUE(state);
    EXPECT_TRUE((*state)["charging"]["inhibited"].get<bool>()) << "disable-charging holds the level";
    auto charging = call<bool, bool, std::string>([&](auto r) { proxy->getChargingState(r); });
    // The middle value is the charging state, false because disableCharging came just before.
    EXPECT_EQ(charging, std::make_tuple(true, false, std::string("success")));

    EXPECT_EQ(call2([&](auto r) { proxy->enableDischarge(std::nullopt, r); }), Reply(true, "主动放电已启用"));
    state = ctl({"state"});
    EXPECT_TRUE((*state)["charging"]["forcedDischarge"].get<bool>()) << "enable-discharge drains on mains";
    // Charging stays inhibited from the earlier disableCharging while the discharge runs, so the
    // enableCharging below has two things to end.
    EXPECT_TRUE((*state)["charging"]["inhibited"].get<bool>());
    EXPECT_EQ(call<bool>([&](auto r) { proxy->getSleepPreventionStatus(r); }), std::make_tuple(true));

    EXPECT_EQ(call2([&](auto r) { proxy->enableCharging(r); }), Reply(true, "充电已启用"));
    state = ctl({"state"});
    EXPECT_FALSE((*state)["charging"]["forcedDischarge"].get<bool>()) << "enable-charging ends both";
    EXPECT_FALSE((*state)["charging"]["inhibited"].get<bool>());
    // The discharge has already been ended by enableCharging, so this also shows that disabling it
    // again succeeds.
    EXPECT_EQ(call2([&](auto r) { proxy->disableDischarge(r); }), Reply(true, "主动放电已禁用"));
}

TEST_F(HelperDaemonTest, LedRawKeysAndRestore) {
    startHelper();
    EXPECT_EQ(call2([&](auto r) { proxy->setMagSafeLEDMode("alwaysOff", r); }), Reply(true, "MagSafe LED 已关闭"));
    EXPECT_EQ((*ctl({"state"}))["adapter"]["led"]["mode"], "off");
    EXPECT_EQ(call2([&](auto r) { proxy->setMagSafeLEDMode("alwaysOn", r); }), Reply(true, "MagSafe LED 已常亮"));
    EXPECT_EQ((*ctl({"state"}))["adapter"]["led"]["mode"], "on");
    // Mode names are matched with their exact case; "ALWAYSON" is refused although "alwaysOn" was
    // just accepted.
    EXPECT_EQ(call2([&](auto r) { proxy->setMagSafeLEDMode("ALWAYSON", r); }), Reply(false, "未知模式"));

    auto read = call<bool, std::string, Data>([&](auto r) { proxy->readSMCKey("CH0B", r); });
    ASSERT_TRUE(read);
    EXPECT_TRUE(std::get<0>(*read));
    EXPECT_EQ(std::get<2>(*read).size(), 1u);
    EXPECT_EQ(call2([&](auto r) {
                  proxy->writeSMCKey("CH0B", Data{1, 2, 3}, r);
              }),
              Reply(false, "unsupported_data_size"));
    const std::string before = smcKey("B0RM");
    // A one-byte write gets past the size check that stopped three bytes above, then fails at the
    // key itself, so the two refusals carry different messages.
    EXPECT_EQ(call2([&](auto r) { proxy->writeSMCKey("B0RM", Data{0}, r); }), Reply(false, "write_failed"));
    // Only the length is compared, so the test does not depend on the key's value standing still
    // between the two reads.
    EXPECT_EQ(smcKey("B0RM").size(), before.size());
    // Moves the charge key away from its first value, giving the restore below something to undo
    // besides the LED.
    EXPECT_EQ(call2([&](auto r) { proxy->writeSMCKey("CH0B", Data{2}, r); }), Reply(true, "success"));
    EXPECT_EQ(smcKey("CH0B"), "02");

    auto restored = call<std::int64_t, std::string>([&](auto r) { proxy->restoreOriginalSMCValues(r); });
    ASSERT_TRUE(restored);
    // The refused writes to CH0B and B0RM add nothing to the count: two keys were really changed,
    // whatever number of writes each had.
    EXPECT_EQ(std::get<0>(*restored), 2) << "the LED and charge keys";
    EXPECT_EQ(std::get<1>(*restored), "已恢复 2 个 SMC 键的原始值");
    EXPECT_EQ(smcKey("CH0B"), "00");
    EXPECT_EQ((*ctl({"state"}))["adapter"]["led"]["mode"], "system");
}

TEST_F(HelperDaemonTest, TelemetryBatteryDataAndSystemServices) {
    startHelper();
    auto json = call<std::string>([&](auto r) { proxy->getBatteryData(r); });
    ASSERT_TRUE(json);
    // The battery data travels as JSON text inside one string, so it has to be parsed before its
    // fields can be checked.
    auto parsed = platform::json::parse(std::get<0>(*json));
    ASSERT_TRUE(parsed) << std::get<0>(*json);
    EXPECT_TRUE(parsed->contains("isCharging"));
    auto telemetry = call<double, double, double, double, bool>([&](auto r) { proxy->readInstantPowerTelemetry(r); });
    ASSERT_TRUE(telemetry);
    EXPECT_TRUE(std::get<4>(*telemetry));

    // A limit of 150 is accepted rather than refused, and the settings file must then exist under
    // the sandbox's system root.
    EXPECT_EQ(call2([&](auto r) { proxy->configureSleepBehavior(true, false, 150, r); }),
              Reply(true, "睡眠行为配置已生效"));
    EXPECT_TRUE(fs::exists(sandbox.systemRoot() / "Library/Application Support/Voltaro/sleep-behavior.plist"));
    // An empty notification name is reported as false, while the named one on the next line
    // succeeds.
    EXPECT_EQ(call<bool>([&](auto r) { proxy->postDarwinNotification("", r); }), std::make_tuple(false));
    EXPECT_EQ(call<bool>([&](auto r) { proxy->postDarwinNotification("com.voltaro.test", r); }), std::make_tuple(true));

    EXPECT_EQ(call2([&](auto r) { proxy->setClamshellSleepDisabled(true, r); }), Reply(true, "合盖禁睡已开启"));
    EXPECT_TRUE((*ctl({"state"}))["system"]["clamshellSleepDisabled"].get<bool>());
    EXPECT_EQ(call<bool>([&](auto r) { proxy->getClamshellSleepDisabled(r); }), std::make_tuple(true));
    EXPECT_EQ(call2([&](auto r) { proxy->setClamshellSleepDisabled(false, r); }),
              Reply(true, "合盖禁睡已关闭（恢复系统默认）"));

    auto machine = *ctl({"state"});
    const auto os = platform::parseOperatingSystemVersion(machine["machine"]["osVersion"].get<std::string>());
    // The expected outcome is worked out from the simulated machine: it must support the limit and
    // run at least 26.4. A machine on 26.3 takes the failure branch even with support.
    const bool nativeLimit = machine["charging"]["systemChargeLimitSupported"].get<bool>() && os.atLeast(26, 4);
    auto limit = call2([&](auto r) { proxy->setNativeChargeLimit(50, r); });
    ASSERT_TRUE(limit);
    EXPECT_EQ(std::get<0>(*limit), nativeLimit) << std::get<1>(*limit);
    if (std::get<0>(*limit)) {
        // The request was 50 but the confirmed limit is 80. The message, the machine state and the
        // getter must all agree on the value in force, not the one asked for.
        EXPECT_EQ(std::get<1>(*limit), "系统已确认充电上限（80%，由系统固件执行）");
        EXPECT_EQ((*ctl({"state"}))["charging"]["systemChargeLimit"], 80);
        EXPECT_EQ(call<std::int64_t>([&](auto r) { proxy->getNativeChargeLimit(r); }),
                  std::make_tuple(std::int64_t{80}));
        EXPECT_EQ(call2([&](auto r) { proxy->clearNativeChargeLimit(r); }), Reply(true, "系统已确认允许充至100%"));
    } else {
        EXPECT_EQ(std::get<1>(*limit), "原生充电上限下发失败");
    }
    EXPECT_EQ(call2([&](auto r) { proxy->setSystemSmartCharging(false, r); }), Reply(true, "系统优化电池充电已禁用"));
    EXPECT_FALSE((*ctl({"state"}))["charging"]["optimizedCharging"].get<bool>());
    auto smart = call<bool, bool, std::string>([&](auto r) { proxy->getSystemSmartChargingState(r); });
    // The first flag says the query worked and the second that smart charging is off, as just set.
    // The message is empty here, where getChargingState gives "success".
    EXPECT_EQ(smart, std::make_tuple(true, false, std::string()));

    EXPECT_EQ(call2([&](auto r) { proxy->setLowPowerMode(true, true, r); }), Reply(true, "success"));
    auto settings = call<bool, bool, bool, std::string>([&](auto r) { proxy->getLowPowerModeSettings(r); });
    ASSERT_TRUE(settings);
    EXPECT_TRUE(std::get<0>(*settings)) << std::get<3>(*settings);
    EXPECT_TRUE(std::get<1>(*settings));
    EXPECT_EQ(call2([&](auto r) { proxy->enableLowPowerMode(r); }), Reply(true, "低电量模式已开启"));
    auto status = call<bool, std::string>([&](auto r) { proxy->getLowPowerModeStatus(r); });
    ASSERT_TRUE(status);
    // Only the message is checked; the mode flag itself is left out of the comparison.
    EXPECT_EQ(std::get<1>(*status), "success");
    EXPECT_EQ(call2([&](auto r) { proxy->disableLowPowerMode(r); }), Reply(true, "低电量模式已关闭"));
}

TEST_F(HelperDaemonTest, SleepAndWakeFromTheSimulator) {
    startHelper();
    // The arguments are stop charging before sleep, prevent sleep, and the limit in percent. The
    // second must be false here, or the sleep this test asks for would be held off.
    ASSERT_EQ(call2([&](auto r) { proxy->configureSleepBehavior(true, false, 80, r); }),
              Reply(true, "睡眠行为配置已生效"));
    ASSERT_TRUE(ctl({"sleep"}));
    EXPECT_TRUE(eventually([&] { return (*ctl({"state"}))["system"]["asleep"].get<bool>(); }))
        << "the sleep was not acknowledged";
    // Read once without polling, on purpose: charging has to be stopped before the helper lets the
    // sleep go ahead, so it must already hold when the machine is asleep.
    EXPECT_TRUE((*ctl({"state"}))["charging"]["inhibited"].get<bool>()) << "charging stops before sleep";
    ASSERT_TRUE(ctl({"wake"}));
    // Polled because the helper reacts to the wake message in its own time after ctl returns.
    EXPECT_TRUE(eventually([&] { return !(*ctl({"state"}))["charging"]["inhibited"].get<bool>(); }))
        << "charging is allowed again after wake";
    EXPECT_TRUE(eventually([&] { return helper->log().find("唤醒后已恢复期望充电状态") != std::string::npos; }));
}

TEST_F(HelperDaemonTest, UninstallLeavesChargingAllowedAndTheProcessGone) {
    startHelper();
    ASSERT_EQ(call2([&](auto r) { proxy->enableDischarge(std::nullopt, r); }), Reply(true, "主动放电已启用"));
    // Discharge and lid setting are both changed first, so the uninstall has real changes to undo.
    ASSERT_EQ(call2([&](auto r) { proxy->setClamshellSleepDisabled(true, r); }), Reply(true, "合盖禁睡已开启"));
    EXPECT_EQ(call2([&](auto r) { proxy->uninstallHelper(r); }), Reply(true, "uninstalling"));
    // The reply comes while the helper is still running, so the machine is read only after the
    // process has ended and its last writes are done.
    EXPECT_EQ(helper->waitExit(std::chrono::seconds(10)), 0) << "the helper process ends with status 0";
    auto state = ctl({"state"});
    EXPECT_FALSE((*state)["charging"]["forcedDischarge"].get<bool>());
    EXPECT_FALSE((*state)["charging"]["inhibited"].get<bool>());
    EXPECT_FALSE((*state)["system"]["clamshellSleepDisabled"].get<bool>());
}

TEST_F(HelperDaemonTest, RestartedHelperStillKnowsItDisabledLidSleep) {
    startHelper();
    ASSERT_EQ(call2([&](auto r) { proxy->setClamshellSleepDisabled(true, r); }), Reply(true, "合盖禁睡已开启"));
    ASSERT_EQ(call2([&](auto r) { proxy->configureSleepBehavior(true, true, 85, r); }),
              Reply(true, "睡眠行为配置已生效"));
    ::kill(helper->pid(), SIGTERM);
    // A normal stop leaves lid sleep disabled, unlike a forced discharge, which ends with the
    // helper.
    ASSERT_EQ(helper->waitExit(std::chrono::seconds(10)), 0);
    connection.reset();
    startHelper();
    // The new process never received the lid request, so it can only answer true from what
    // outlived the first one.
    EXPECT_EQ(call<bool>([&](auto r) { proxy->getClamshellSleepDisabled(r); }), std::make_tuple(true));
    EXPECT_NE(helper->log().find("已加载持久化睡眠配置（停充: 开, 防睡眠: 开, 限制: 85%）"), std::string::npos);
    EXPECT_EQ(call2([&](auto r) { proxy->uninstallHelper(r); }), Reply(true, "uninstalling"));
    EXPECT_EQ(helper->waitExit(std::chrono::seconds(10)), 0);
    // Depends on that memory: a helper that had forgotten its own change would have no reason to
    // put lid sleep back.
    EXPECT_FALSE((*ctl({"state"}))["system"]["clamshellSleepDisabled"].get<bool>()) << "uninstall restored lid sleep";
}

TEST_F(HelperDaemonTest, StoppedHelperLeavesNoDischargeRunning) {
    startHelper();
    ASSERT_EQ(call2([&](auto r) { proxy->enableDischarge(std::nullopt, r); }), Reply(true, "主动放电已启用"));
    // Confirms the discharge is really running, since the check after the stop would otherwise
    // prove nothing.
    ASSERT_TRUE((*ctl({"state"}))["charging"]["forcedDischarge"].get<bool>());
    ::kill(helper->pid(), SIGTERM);
    EXPECT_EQ(helper->waitExit(std::chrono::seconds(10)), 0);
    EXPECT_FALSE((*ctl({"state"}))["charging"]["forcedDischarge"].get<bool>())
        << "nothing holds the sleep assertion or watches wake once the helper is gone";
}

TEST_F(HelperDaemonTest, UnauthorisedClientIsRefusedBeforeAnyRequest) {
    startHelper(false);
    // The refusal reaches the test as a proxy error, so call() returns early and empty instead of
    // waiting out its 15 seconds.
    auto reply = call<std::string>([&](auto r) { proxy->ping(r); });
    EXPECT_FALSE(reply.has_value()) << "an unauthorised client got a reply";
    EXPECT_TRUE(eventually([&] { return helper->log().find("refused connection: pid") != std::string::npos; }))
        << helper->log();
}

TEST_F(HelperDaemonTest, LastClientGoneEndsTheForcedDischargeAndHolds) {
    startHelper();
    ASSERT_EQ(call2([&](auto r) { proxy->enableDischarge(std::nullopt, r); }), Reply(true, "主动放电已启用"));
    ASSERT_EQ(dischargeView().dischargeKey, "08");
    ASSERT_TRUE(eventually([&] { return dischargeView().assertionHeld; })) << "no discharge assertion";
    // The proxy was made from this connection, so it goes first. With both gone the helper has no
    // client left.
    proxy.reset();
    connection.reset();
    // All of it must happen within one second: discharge key "00", charge key "02", so the battery
    // is held rather than charged, and no assertion.
    EXPECT_TRUE(eventually([&] { return dischargeEndedHolding(); }, 1s))
        << "discharge key " << dischargeView().dischargeKey << ", charge key " << dischargeView().chargeKey;
    // A new client takes over from the safe state.
    startClient();
    EXPECT_EQ(call<bool>([&](auto r) { proxy->getSleepPreventionStatus(r); }), std::make_tuple(false));
    EXPECT_EQ(call2([&](auto r) { proxy->enableDischarge(std::nullopt, r); }), Reply(true, "主动放电已启用"));
    EXPECT_EQ(dischargeView().dischargeKey, "08");
}

TEST_F(HelperDaemonTest, DischargeGoesOnWhileAnotherClientIsConnected) {
    startHelper();
    platform::ipc::Connection second(helperSocket());
    second.resume();
    auto secondProxy = makeHelperProxy(second, [](const platform::Error&) {});
    // The answered ping proves the helper has taken in the second client. Without it the first
    // could leave while the helper still counts one connection, and the discharge would rightly
    // end.
    ASSERT_EQ(call<std::string>([&](auto r) { secondProxy->ping(r); }), std::make_tuple(std::string("pong")));
    ASSERT_EQ(call2([&](auto r) { proxy->enableDischarge(std::nullopt, r); }), Reply(true, "主动放电已启用"));
    proxy.reset();
    connection.reset();
    // Watches for a full second for something that must not happen, so a passing run always takes
    // that long.
    EXPECT_FALSE(eventually([&] { return dischargeView().dischargeKey != "08"; }, 1s)) << "a client is still connected";
}

TEST_F(HelperDaemonTest, HelperStartEndsADischargeAKilledOneLeft) {
    startHelper();
    ASSERT_EQ(call2([&](auto r) { proxy->enableDischarge(std::nullopt, r); }), Reply(true, "主动放电已启用"));
    // A kill gives the helper no chance to clean up, so the key stays at "08" for the next start
    // to find.
    helper->kill();
    ASSERT_EQ(dischargeView().dischargeKey, "08");
    proxy.reset();
    connection.reset();
    startHelper();
    EXPECT_TRUE(eventually([&] { return dischargeView().dischargeKey == "00"; }, 2s));
    // The new helper stops the discharge but does not allow charging; it holds the level until a
    // client decides.
    EXPECT_EQ(dischargeView().chargeKey, "02");
}

TEST_F(HelperDaemonTest, EnableChargingWritesTheChargeKeyWhenTheDischargeKeyIsGone) {
    startHelper();
    // The helper has resolved its discharge key before the key disappears.
    ASSERT_EQ(call2([&](auto r) { proxy->disableCharging(r); }), Reply(true, "充电已禁用"));
    ASSERT_EQ(call2([&](auto r) { proxy->disableDischarge(r); }), Reply(true, "主动放电已禁用"));
    // From here CHIE is missing on the machine, while the running helper has already chosen it as
    // its discharge key.
    ASSERT_TRUE(ctl({"fault", "missing-key:CHIE", "on"}));
    // Still a success, because the charge key is what lets the battery charge. The failed
    // discharge write shows up only in the log.
    EXPECT_EQ(call2([&](auto r) { proxy->enableCharging(r); }), Reply(true, "充电已启用"));
    EXPECT_EQ(smcKey("CH0B"), "00");
    EXPECT_FALSE((*ctl({"state"}))["charging"]["inhibited"].get<bool>());
    EXPECT_NE(helper->log().find("启用充电：放电键 CHIE 写入失败"), std::string::npos) << helper->log();
}

// A 1 MiB frame of 200 000 map keys keeps a connection's thread decoding for a long time.
std::string manyKeysFrame() {
    constexpr std::uint32_t kKeys = 200'000;
    std::string body;
    // MessagePack's map header with a four-byte count, high byte first: 200 000 goes out as 00 03
    // 0d 40.
    body.push_back(static_cast<char>(0xdf));
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>((kKeys >> shift) & 0xff));
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (std::uint32_t i = 0; i < kKeys; ++i) {
        body.push_back(static_cast<char>(0xa3));
        // The three characters are the base-62 digits of i, lowest first, so 63 gives "bba". As 62
        // * 62 * 62 is 238 328, more than kKeys, no key repeats.
        body.push_back(alphabet[i % 62]);
        body.push_back(alphabet[(i / 62) % 62]);
        body.push_back(alphabet[(i / 62 / 62) % 62]);
        // A nil value closes the entry. Each takes 5 bytes, so with the 5-byte header the body is
        // 1 000 005 bytes, just under 1 MiB.
        body.push_back(static_cast<char>(0xc0));
    }
    std::string frame;
    // The length in front counts the body without its own four bytes and is also sent high byte
    // first.
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xff));
    return frame + body;
}

TEST_F(HelperDaemonTest, TerminationEndsTheHelperAtOnceWhileAConnectionIsBusy) {
    startHelper();
    ASSERT_EQ(call2([&](auto r) { proxy->enableDischarge(std::nullopt, r); }), Reply(true, "主动放电已启用"));
    // A raw socket is used because the frame is built by hand and needs no proxy or reply.
    auto fd = platform::ipc::connectUnixSocket(helperSocket());
    ASSERT_TRUE(fd) << fd.errorMessage();
    const std::string frame = manyKeysFrame();
    std::size_t offset = 0;
    ASSERT_TRUE(eventually([&] {
        // The socket may take only part of the frame. offset carries over between polls, and a
        // full buffer returns -1, leaves it alone and is tried again.
        ssize_t n = ::send(*fd, frame.data() + offset, frame.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) offset += static_cast<std::size_t>(n);
        return offset == frame.size();
    })) << "the frame did not go out";
    ::kill(helper->pid(), SIGTERM);
    const auto sent = std::chrono::steady_clock::now();
    auto status = helper->waitExit(std::chrono::seconds(10));
    // The limit of one second is far below the 10 seconds allowed for the exit, so a helper that
    // finished decoding first would be caught here.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s) << "the helper waited for the busy connection";
    EXPECT_EQ(status, std::optional<int>(0));
    EXPECT_EQ(dischargeView().dischargeKey, "00") << "the machine is left safe";
    ::close(*fd);
}

TEST_F(HelperDaemonTest, LaunchdStartsTheKilledHelperWhenAClientConnects) {
    // The launched helper inherits the simulator's environment, which must admit this test.
    sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", platform::paths::executablePath().string());
    // A running process keeps the environment it started with, so the simulator must be restarted
    // to pass the new client list on. Its log is appended to, keeping the lines of the first run.
    sim->stop();
    sim = voltaro::testing::startSimulator(sandbox.root() / "sim.log", {}, Process::Log::append);
    ASSERT_TRUE(eventually([&] { return ctl({"state"}).has_value(); }));
    const fs::path log = sandbox.root() / "helper.log";
    const fs::path plist = sandbox.root() / "helper-job.plist";
    ASSERT_TRUE(platform::files::writeAtomically(
        plist, voltaro::testing::helperJobPlist(helperBinary(), log, voltaro::testing::LaunchOnDemand::yes)));
    ASSERT_TRUE(sim::launchd::bootstrap(plist));
    // Fetches the state anew at each call. Without an answer or a job it gives an empty object, so
    // the default passed to value() decides the outcome.
    auto job = [&] {
        auto s = ctl({"state"});
        return s && !(*s)["launchd"]["jobs"].empty() ? (*s)["launchd"]["jobs"][0] : Json::object();
    };
    ASSERT_TRUE(eventually([&] { return fs::exists(helperSocket()); })) << "the job never listened";
    EXPECT_EQ(job().value("onDemand", false), true);
    ::kill(job().value("pid", 0), SIGKILL);
    // The default is true so that a missing answer is not taken for a stopped job. The waits for a
    // running job use false for the same reason.
    ASSERT_TRUE(eventually([&] { return !job().value("running", true); }));
    EXPECT_FALSE(eventually([&] { return job().value("running", false); }, 1s))
        << "launchd keeps no job alive by itself";

    // The first connection starts the job and is closed; the next one reaches the helper.
    auto fd = platform::ipc::connectUnixSocket(helperSocket());
    ASSERT_TRUE(fd) << "launchd does not wait on the service's socket: " << fd.errorMessage();
    char byte = 0;
    // recv returns 0 once the other end has closed the connection; while it is open with nothing
    // to read the result is -1.
    EXPECT_TRUE(eventually([&] { return ::recv(*fd, &byte, 1, MSG_DONTWAIT) == 0; })) << "the connection stayed open";
    ::close(*fd);
    ASSERT_TRUE(eventually([&] { return job().value("running", false); }, 5s)) << sim->log();
    // Exactly one restart: the kill alone caused none, and the single connection caused one.
    EXPECT_EQ(job().value("restarts", 0), 1);
    startClient();
    EXPECT_TRUE(eventually([&] {
        auto reply = call<std::string>([&](auto r) { proxy->ping(r); });
        // The job can be running before its helper accepts clients, so a failed ping is followed
        // by a fresh connection for the next try.
        if (!reply) startClient();
        return reply == std::make_tuple(std::string("pong"));
    })) << platform::files::readFile(log).valueOr("");
}

}  // namespace
