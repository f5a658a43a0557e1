/*
 * Drives the helper's service in process against a fake SMC and an in-memory charging store, and
 * checks the reply text together with what reached the machine. A test calls a method with a
 * callback, lets the virtual runtime run until idle, then reads key bytes, controller state or the
 * log. The service and the power behaviour controller share one SMC controller, so a charge
 * command shows both in the keys and in the desired state. The native limit relies on process-wide
 * hooks, installed before and removed after each test. Low power mode runs a shell script that the
 * test writes.
 */
#include "helper/helper_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fake_machine.h"
#include "helper/native_charge_limit/native_charge_limit_controller.h"
#include "platform/files.h"
#include "platform/plist.h"
#include "platform/sim/power_ui_stand_in.h"
#include "platform/system_log.h"
#include "tests/support/sandbox.h"

namespace {

using namespace voltaro::helper;
using namespace std::chrono_literals;
using voltaro::NativeChargeLimitController;
using voltaro::testing::FakeMachine;
using State = PowerBehaviorController::DesiredChargingState;

// `called` tells a reply that reports failure with an empty message apart from no reply at all.
struct Reply2 {
    bool success = false;
    std::string message;
    bool called = false;
};

class HelperServiceTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    FakeMachine machine;
    platform::LogCapture logs;
    std::shared_ptr<platform::sim::MemoryChargingStore> charging =
        std::make_shared<platform::sim::MemoryChargingStore>();
    SMCController smc{runtime};
    std::unique_ptr<PowerBehaviorController> power;
    std::unique_ptr<HelperService> service;
    // Counts calls of the exit callback handed to the service, so that an uninstall can be
    // observed without ending the test process.
    int exits = 0;

    void SetUp() override {
        // These hooks are static and outlive a test, so they are reset before the fake version is
        // set. The pinned version keeps the results independent of the system the tests run on.
        NativeChargeLimitController::resetForTesting();
        NativeChargeLimitController::setSystemVersionProvider([] {
            return NativeChargeLimitController::SystemVersion{26, 4};
        });
        platform::sim::PowerUIStandIn::install(charging);
        power = std::make_unique<PowerBehaviorController>(runtime, smc, *machine.powerEvents, *machine.registry,
                                                          sandbox.systemRoot() / "Library/Application Support/Voltaro");
        service = std::make_unique<HelperService>(runtime, smc, *power, platform::darwinNotify(), [this] { ++exits; });
        runtime.runUntilIdle();
    }
    void TearDown() override {
        // The fixture's members are destroyed after this, so the service and the controller still
        // exist while the static hooks are taken away.
        NativeChargeLimitController::resetForTesting();
        platform::sim::PowerUIStandIn::uninstall();
    }

    // Calls a (bool, string) method and runs the loop until it replies.
    template <class F>
    Reply2 call2(F&& f) {
        Reply2 r;
        // The callback writes to a local by reference, so the reply has to arrive while the loop
        // below runs. A method that answered after the loop went idle could not be tested through
        // this helper.
        f([&r](bool s, std::string m) { r = {s, std::move(m), true}; });
        runtime.runUntilIdle();
        EXPECT_TRUE(r.called) << "no reply";
        return r;
    }
    // Reads the fake's memory and not the service, so a test sees the byte that was stored,
    // whatever the reply claimed.
    std::uint8_t key(const char* k) { return machine.state->byte(k); }
};

// Shows the byte values the later tests rely on. In CH0B, 2 inhibits charging and 0 allows it; in
// CHIE, 8 runs the discharge and 0 ends it. The desired state moves from passthrough to
// discharging to charging along with the commands.
TEST_F(HelperServiceTest, ChargeAndDischargeWritesLandInTheKeys) {
    auto r = call2([&](auto reply) { service->disableCharging(reply); });
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, "充电已禁用");
    EXPECT_EQ(key("CH0B"), 2);
    EXPECT_EQ(power->desiredState(), State::passthrough);

    r = call2([&](auto reply) { service->enableDischarge(std::nullopt, reply); });
    EXPECT_EQ(r.message, "主动放电已启用");
    EXPECT_EQ(key("CHIE"), 8);
    EXPECT_EQ(power->desiredState(), State::discharging);

    r = call2([&](auto reply) { service->disableDischarge(reply); });
    EXPECT_EQ(r.message, "主动放电已禁用");
    EXPECT_EQ(key("CHIE"), 0);
    EXPECT_EQ(power->desiredState(), State::charging);
}

TEST_F(HelperServiceTest, EnableChargingEndsAForcedDischargeFirst) {
    call2([&](auto reply) { service->enableDischarge(std::nullopt, reply); });
    ASSERT_EQ(key("CHIE"), 8);
    // Drops the writes made by the discharge, so the two counted below, CHIE and then CH0B, both
    // come from enableCharging.
    machine.state->writes.clear();
    auto r = call2([&](auto reply) { service->enableCharging(reply); });
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, "充电已启用");
    EXPECT_EQ(key("CHIE"), 0);
    EXPECT_EQ(key("CH0B"), 0);
    ASSERT_EQ(machine.state->writes.size(), 2u);
    EXPECT_EQ(machine.state->writes[0].first, "CHIE") << "the discharge ends before charging is allowed";
    EXPECT_EQ(power->desiredState(), State::charging);
}

TEST_F(HelperServiceTest, EnableDischargeAlsoInhibitsCharging) {
    // Starting from 0 proves that the 2 seen next was written by enableDischarge. Ending the
    // discharge resets CHIE alone; charging stays inhibited until it is enabled explicitly.
    ASSERT_EQ(key("CH0B"), 0);
    call2([&](auto reply) { service->enableDischarge(std::nullopt, reply); });
    EXPECT_EQ(key("CH0B"), 2) << "after the discharge the battery must not charge above the limit";
    call2([&](auto reply) { service->disableDischarge(reply); });
    EXPECT_EQ(key("CH0B"), 2) << "ending the discharge holds, as the application believes";
}

TEST_F(HelperServiceTest, MissingKeysGiveTheDocumentedFailures) {
    machine.state->keys.erase("CH0B");
    machine.state->keys.erase("CHIE");
    // Reconnecting makes the controller work out its keys afresh, so it learns that the machine
    // has none. A key that vanishes without a reconnect is a different case, covered by "key_gone"
    // at the end.
    smc.disconnect();
    smc.connect();
    EXPECT_EQ(call2([&](auto reply) { service->enableCharging(reply); }).message,
              "启用充电失败（本机无可用充电控制键）");
    EXPECT_EQ(call2([&](auto reply) { service->disableCharging(reply); }).message,
              "禁用充电失败（本机无可用充电控制键）");
    EXPECT_EQ(call2([&](auto reply) { service->enableDischarge(std::nullopt, reply); }).message, "启用主动放电失败");
    auto r = call2([&](auto reply) { service->disableDischarge(reply); });
    EXPECT_TRUE(r.success) << "no discharge key: nothing to disable";
    EXPECT_EQ(r.message, "主动放电已禁用");
}

TEST_F(HelperServiceTest, NoSMCRepliesConnectionFailedAndRetriesLater) {
    machine.state->hasSmc = false;
    // Dropping the open connection after the SMC has vanished forces the next call to connect
    // again, which now fails.
    smc.disconnect();
    service = std::make_unique<HelperService>(runtime, smc, *power, platform::darwinNotify(), [] {});
    auto r = call2([&](auto reply) { service->writeSMCKey("CH0B", {1, 2, 3}, reply); });
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "SMC 连接失败") << "the connection is checked before the size";
    // The starting values differ from the expected answers (-1 against 0, and true against false
    // further down), so a callback that never ran would fail the test.
    std::int64_t count = -1;
    std::string message;
    service->restoreOriginalSMCValues([&](std::int64_t c, std::string m) { count = c, message = m; });
    runtime.runUntilIdle();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(message, "SMC 连接失败");
    bool ok = true;
    service->readInstantPowerTelemetry([&](double, double, double, double, bool o) { ok = o; });
    runtime.runUntilIdle();
    EXPECT_FALSE(ok);
    // The same service object recovers once the SMC is back: it connects again on the next call
    // and needs no rebuild.
    machine.state->hasSmc = true;
    EXPECT_TRUE(call2([&](auto reply) { service->disableCharging(reply); }).success);
}

TEST_F(HelperServiceTest, RawWritesReachOnlyManagedKeys) {
    struct Case {
        const char* name;
        const char* key;
        platform::Data data;
        bool success;
        const char* message;
    };
    // The fan key exists and has a matching size, so its refusal can come only from its not being
    // a managed key. "ZZZZ" covers a key that does not exist.
    machine.state->define("F0Tg", "ui8 ", {0});
    // The size is judged before the write is tried: zero or three bytes give
    // "unsupported_data_size". Two bytes pass that check, but do not fit the one-byte CH0B, so
    // they end as "write_failed".
    const Case cases[] = {
        {"charge key", "CH0B", {2}, true, "success"},
        {"discharge key", "CHIE", {0}, true, "success"},
        {"LED key", "MSLE", {1}, true, "success"},
        {"fan target is refused", "F0Tg", {9}, false, "write_failed"},
        {"unknown key is refused", "ZZZZ", {1}, false, "write_failed"},
        {"three bytes", "CH0B", {1, 2, 3}, false, "unsupported_data_size"},
        {"no bytes", "CH0B", {}, false, "unsupported_data_size"},
        {"two bytes to a one-byte key", "CH0B", {0, 2}, false, "write_failed"},
    };
    for (const auto& c : cases) {
        // Cleared on each pass so that the check for refused rows does not see the writes of the
        // accepted rows before them.
        machine.state->writes.clear();
        auto r = call2([&](auto reply) { service->writeSMCKey(c.key, c.data, reply); });
        EXPECT_EQ(r.success, c.success) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        if (!c.success) {
            EXPECT_TRUE(machine.state->writes.empty()) << c.name << ": nothing is written";
        }
    }
    EXPECT_EQ(key("F0Tg"), 0);
}

TEST_F(HelperServiceTest, ReadSMCKeyAndChargingState) {
    bool ok = false;
    std::string message;
    platform::Data value;
    service->readSMCKey("B0RM", [&](bool s, std::string m, platform::Data d) { ok = s, message = m, value = d; });
    runtime.runUntilIdle();
    EXPECT_TRUE(ok);
    EXPECT_EQ(message, "success");
    EXPECT_EQ(value, (platform::Data{0x12, 0x34}));
    // `value` still holds the two bytes of the first read, so finding it empty afterwards shows
    // that a failed read replies with empty data.
    service->readSMCKey("NOPE", [&](bool s, std::string m, platform::Data d) { ok = s, message = m, value = d; });
    runtime.runUntilIdle();
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "read_failed");
    EXPECT_TRUE(value.empty());

    bool success = false, enabled = false;
    service->getChargingState([&](bool s, bool e, std::string m) { success = s, enabled = e, message = m; });
    runtime.runUntilIdle();
    EXPECT_TRUE(success);
    EXPECT_TRUE(enabled);
    // The reported state follows the charge key: the same query said enabled a moment ago and must
    // now say disabled.
    call2([&](auto reply) { service->disableCharging(reply); });
    service->getChargingState([&](bool s, bool e, std::string m) { success = s, enabled = e, message = m; });
    runtime.runUntilIdle();
    EXPECT_FALSE(enabled);
}

TEST_F(HelperServiceTest, MagSafeLEDModes) {
    struct Case {
        const char* mode;
        bool success;
        const char* message;
        std::uint8_t value;
    };
    // The rows run in order on one machine. Mode names are case sensitive, and an unknown one
    // leaves the key alone: the 0 in the last two rows is what "normal" wrote before them. Placed
    // after "alwaysOff", they would have to expect 1.
    const Case cases[] = {
        {"alwaysOn", true, "MagSafe LED 已常亮", 2},
        {"alwaysOff", true, "MagSafe LED 已关闭", 1},
        {"normal", true, "MagSafe LED 已恢复正常模式", 0},
        {"AlwaysOn", false, "未知模式", 0},
        {"", false, "未知模式", 0},
    };
    for (const auto& c : cases) {
        auto r = call2([&](auto reply) { service->setMagSafeLEDMode(c.mode, reply); });
        EXPECT_EQ(r.success, c.success) << c.mode;
        EXPECT_EQ(r.message, c.message) << c.mode;
        EXPECT_EQ(key("MSLE"), c.value) << c.mode;
    }
    // MSSN takes over when MSLE is absent, with the same values (2 for always on). With neither
    // key the call reports unsupported hardware. The keys are swapped without a reconnect, so the
    // choice is made at the time of the call.
    machine.state->keys.erase("MSLE");
    machine.state->define("MSSN", "ui8 ", {0});
    EXPECT_TRUE(call2([&](auto reply) { service->setMagSafeLEDMode("alwaysOn", reply); }).success);
    EXPECT_EQ(key("MSSN"), 2);
    machine.state->keys.erase("MSSN");
    EXPECT_EQ(call2([&](auto reply) { service->setMagSafeLEDMode("alwaysOn", reply); }).message,
              "当前硬件不支持 MagSafe LED 控制");
}

TEST_F(HelperServiceTest, RestoreWritesBackTheRecordedOriginals) {
    // Set before the first write, because the value found then is recorded as the original. CH0B
    // goes from 0 to 2 and back, MSLE from 0 to 1 and back, which makes the count of two.
    machine.state->keys["CH0B"].bytes = {0};
    call2([&](auto reply) { service->disableCharging(reply); });
    call2([&](auto reply) { service->setMagSafeLEDMode("alwaysOff", reply); });
    std::int64_t count = 0;
    std::string message;
    service->restoreOriginalSMCValues([&](std::int64_t c, std::string m) { count = c, message = m; });
    runtime.runUntilIdle();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(message, "已恢复 2 个 SMC 键的原始值");
    EXPECT_EQ(key("CH0B"), 0);
    EXPECT_EQ(key("MSLE"), 0);
}

TEST_F(HelperServiceTest, UninstallAfterARestartStillLeavesChargingAllowed) {
    // An earlier helper left charging inhibited and a discharge running; this one records them.
    machine.state->keys["CH0B"].bytes = {2};
    machine.state->keys["CHIE"].bytes = {8};
    call2([&](auto reply) { service->disableCharging(reply); });
    call2([&](auto reply) { service->enableDischarge(std::nullopt, reply); });
    ASSERT_TRUE(power->setClamshellSleepDisabled(true));
    Reply2 r;
    // Called without call2, which would run the loop: the reply must already be there on return,
    // while the undoing and the exit are still pending.
    service->uninstallHelper([&](bool s, std::string m) { r = {s, m, true}; });
    EXPECT_TRUE(r.called) << "the reply comes before anything is undone";
    EXPECT_EQ(r.message, "uninstalling");
    EXPECT_EQ(exits, 0);
    // The clean-up runs here: both keys go to 0, lid sleep is allowed again, the SMC is
    // disconnected and the exit callback fires once.
    runtime.runUntilIdle();
    EXPECT_EQ(key("CHIE"), 0);
    EXPECT_EQ(key("CH0B"), 0);
    EXPECT_TRUE(machine.state->clamshellCausesSleep);
    EXPECT_FALSE(smc.isConnected());
    EXPECT_EQ(exits, 1);
}

TEST_F(HelperServiceTest, SleepConfigurationLimitIsClamped) {
    struct Case {
        std::int64_t sent;
        int stored;
    };
    // The range is the same 20 to 100 that applies when the file is loaded. The reply text does
    // not mention an adjustment, so a caller who sends 150 is told of success while 100 is in
    // force.
    for (const auto& c : {Case{5, 20}, Case{20, 20}, Case{85, 85}, Case{150, 100}, Case{-3, 20}}) {
        bool called = false;
        std::string message;
        service->configureSleepBehavior(true, false, c.sent, [&](bool, std::string m) { called = true, message = m; });
        runtime.runUntilIdle();
        ASSERT_TRUE(called);
        EXPECT_EQ(message, "睡眠行为配置已生效");
        EXPECT_EQ(power->config().chargeLimit, c.stored) << c.sent;
        // The file is read back to show that the clamped number is the one saved: 5 is stored as
        // 20, not corrected later on load.
        auto root = platform::plist::parse(
            *platform::files::readFile(power->configDirectory() / PowerBehaviorController::kConfigFileName));
        EXPECT_EQ((*root)["chargeLimit"].asInt(), c.stored) << c.sent;
    }
}

TEST_F(HelperServiceTest, SleepPreventionStatusFollowsTheDischarge) {
    // Starts as true so that the expected false has to come from the reply.
    bool active = true;
    service->getSleepPreventionStatus([&](bool a) { active = a; });
    runtime.runUntilIdle();
    EXPECT_FALSE(active);
    call2([&](auto reply) { service->enableDischarge(std::nullopt, reply); });
    service->getSleepPreventionStatus([&](bool a) { active = a; });
    runtime.runUntilIdle();
    EXPECT_TRUE(active);
}

TEST_F(HelperServiceTest, NativeLimitIsClampedAndConfirmed) {
    struct Case {
        std::int64_t sent;
        int set;
    };
    // The native limit has a narrower range, 80 to 100: a request for 50 becomes 80 here, whereas
    // the sleep configuration accepts 50 as it is. The reply names the limit that was set, not the
    // one that was sent.
    for (const auto& c : {Case{50, 80}, Case{79, 80}, Case{85, 85}, Case{120, 100}}) {
        auto r = call2([&](auto reply) { service->setNativeChargeLimit(c.sent, reply); });
        EXPECT_TRUE(r.success) << c.sent;
        EXPECT_EQ(r.message, "系统已确认充电上限（" + std::to_string(c.set) + "%，由系统固件执行）");
        EXPECT_EQ(charging->facts().chargeLimit, c.set);
    }
    std::int64_t limit = 0;
    service->getNativeChargeLimit([&](std::int64_t l) { limit = l; });
    runtime.runUntilIdle();
    EXPECT_EQ(limit, 100);
    call2([&](auto reply) { service->setNativeChargeLimit(90, reply); });
    service->getNativeChargeLimit([&](std::int64_t l) { limit = l; });
    runtime.runUntilIdle();
    EXPECT_EQ(limit, 90);
    // Clearing does not remove the limit; it sets the target to 100, which the store then shows.
    auto r = call2([&](auto reply) { service->clearNativeChargeLimit(reply); });
    EXPECT_EQ(r.message, "系统已确认允许充至100%");
    EXPECT_EQ(charging->facts().chargeLimit, 100);
}

TEST_F(HelperServiceTest, ChargingClientCallsGiveUpAfterFourSeconds) {
    platform::sim::PowerUIFaults slow;
    // Five seconds lies beyond the four-second bound and the three used below lies within it, so
    // the two halves test both sides. All three client calls are held up by this one query.
    slow.delays["isMCLSupported"] = 5s;
    platform::sim::PowerUIStandIn::setFaults(slow);
    auto r = call2([&](auto reply) { service->setNativeChargeLimit(85, reply); });
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "原生充电上限下发失败");
    EXPECT_EQ(call2([&](auto reply) { service->clearNativeChargeLimit(reply); }).message, "设置100%系统充电目标失败");
    std::int64_t limit = 0;
    service->getNativeChargeLimit([&](std::int64_t l) { limit = l; });
    runtime.runUntilIdle();
    // -1 stands for "no answer" and cannot be mistaken for a real limit, which lies between 80 and
    // 100. The variable starts at 0, so the value must come from the reply.
    EXPECT_EQ(limit, -1);

    slow.delays["isMCLSupported"] = 3s;
    platform::sim::PowerUIStandIn::setFaults(slow);
    service->getNativeChargeLimit([&](std::int64_t l) { limit = l; });
    runtime.runUntilIdle();
    EXPECT_EQ(limit, 100) << "a slow answer inside the bound is still an answer";
}

TEST_F(HelperServiceTest, SmartChargingSwitchAndState) {
    auto r = call2([&](auto reply) { service->setSystemSmartCharging(false, reply); });
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, "系统优化电池充电已禁用");
    r = call2([&](auto reply) { service->setSystemSmartCharging(true, reply); });
    EXPECT_EQ(r.message, "系统优化电池充电已开启");
    bool supported = false, enabled = false;
    // Starts non-empty because the expected message on success is the empty string, which an unset
    // variable would match by accident.
    std::string message = "x";
    service->getSystemSmartChargingState(
        [&](bool s, bool e, std::string m) { supported = s, enabled = e, message = m; });
    runtime.runUntilIdle();
    EXPECT_TRUE(supported);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(message, "");
    // Replaces the whole set of facts, with support as the one field changed. Both the query and
    // the switch must then refuse with the same text.
    platform::sim::SystemChargingFacts unsupported;
    unsupported.smartChargingSupported = false;
    charging->setFacts(unsupported);
    service->getSystemSmartChargingState(
        [&](bool s, bool e, std::string m) { supported = s, enabled = e, message = m; });
    runtime.runUntilIdle();
    EXPECT_FALSE(supported);
    EXPECT_EQ(message, "当前硬件不支持优化电池充电");
    EXPECT_EQ(call2([&](auto reply) { service->setSystemSmartCharging(true, reply); }).message,
              "当前硬件不支持优化电池充电");
}

TEST_F(HelperServiceTest, ClamshellAndDarwinNotifications) {
    auto r = call2([&](auto reply) { service->setClamshellSleepDisabled(true, reply); });
    EXPECT_EQ(r.message, "合盖禁睡已开启");
    bool disabled = false;
    service->getClamshellSleepDisabled([&](bool d) { disabled = d; });
    runtime.runUntilIdle();
    EXPECT_TRUE(disabled);
    EXPECT_EQ(call2([&](auto reply) { service->setClamshellSleepDisabled(false, reply); }).message,
              "合盖禁睡已关闭（恢复系统默认）");
    // Set after the two successful switches: from here on the call into the power management root
    // domain fails, and the reply has to say so.
    machine.state->rootDomainResult = platform::iokit::kIOReturnError;
    EXPECT_EQ(call2([&](auto reply) { service->setClamshellSleepDisabled(true, reply); }).message,
              "合盖禁睡设置失败（IOPMrootDomain 调用出错）");

    bool posted = true;
    service->postDarwinNotification("", [&](bool p) { posted = p; });
    // Checked without running the loop: an empty name is refused directly in the call. The flag
    // starts as true, so the refusal is seen to have replied.
    EXPECT_FALSE(posted);
    service->postDarwinNotification("com.voltaro.test", [&](bool p) { posted = p; });
    runtime.runUntilIdle();
    EXPECT_TRUE(posted);
    EXPECT_TRUE(logs.contains("[HelperService] Darwin 通知已发送：com.voltaro.test"));
}

// A pmset stand-in that prints what the test gives it and exits with its status.
class HelperLowPowerTest : public HelperServiceTest {
protected:
    // May be called again within a test to change the output and status; the argument log is
    // appended to and survives that.
    void tool(const std::string& output, int status) {
        const auto dir = sandbox.root() / "tools";
        std::filesystem::create_directories(dir);
        // The text reaches the script through a file and `cat`, so quotes, dollar signs or line
        // breaks in it need no shell escaping.
        std::ofstream(dir / "out.txt") << output;
        // The stream is a temporary that closes at the end of the statement. The script is
        // therefore complete and no longer open for writing when it is made executable and run.
        std::ofstream(dir / "pmset") << "#!/bin/sh\necho \"$@\" >> '" << (dir / "args.txt").string() << "'\ncat '"
                                     << (dir / "out.txt").string() << "'\nexit " << status << "\n";
        ::chmod((dir / "pmset").c_str(), 0755);
        sandbox.env().set("VOLTARO_TOOLS_DIR", dir.string());
    }
    std::string args() { return platform::files::readFile(sandbox.root() / "tools/args.txt").valueOr(""); }
};

TEST_F(HelperLowPowerTest, RepliesCarryTheToolsOwnText) {
    tool("", 0);
    EXPECT_EQ(call2([&](auto reply) { service->enableLowPowerMode(reply); }).message, "低电量模式已开启");
    EXPECT_EQ(call2([&](auto reply) { service->disableLowPowerMode(reply); }).message, "低电量模式已关闭");
    EXPECT_EQ(call2([&](auto reply) { service->setLowPowerMode(true, true, reply); }).message, "success");
    // One line per run, in call order. The first two calls use -a for all power sources, while
    // setLowPowerMode(true, true) uses -b and so changes the battery setting alone.
    EXPECT_EQ(args(), "-a lowpowermode 1\n-a lowpowermode 0\n-b lowpowermode 1\n");
    // The same failure gets a different prefix from each method, followed by the tool's output
    // unchanged, down to its final line break.
    tool("pmset: permission denied\n", 1);
    EXPECT_EQ(call2([&](auto reply) { service->setLowPowerMode(false, false, reply); }).message,
              "设置低电量模式失败：pmset: permission denied\n");
    EXPECT_EQ(call2([&](auto reply) { service->enableLowPowerMode(reply); }).message,
              "开启失败：pmset: permission denied\n");
}

TEST_F(HelperLowPowerTest, ReadsTheLiveAndPerSourceSettings) {
    tool("System-wide power settings:\nCurrently in use:\n lowpowermode         1\n", 0);
    bool enabled = false;
    std::string message;
    service->getLowPowerModeStatus([&](bool e, std::string m) { enabled = e, message = m; });
    runtime.runUntilIdle();
    EXPECT_TRUE(enabled);
    EXPECT_EQ(message, "success");

    // Both flags start opposite to the expected answer, so a parser that swapped the sections or
    // skipped one would be noticed.
    bool success = false, battery = false, ac = true;
    tool("Battery Power:\n lowpowermode 1\nAC Power:\n lowpowermode 0\n", 0);
    service->getLowPowerModeSettings(
        [&](bool s, bool b, bool a, std::string m) { success = s, battery = b, ac = a, message = m; });
    runtime.runUntilIdle();
    EXPECT_TRUE(success);
    EXPECT_TRUE(battery);
    EXPECT_FALSE(ac);
    // The AC section is present but lacks the setting. The reply is then a failure for both
    // sources; no default is assumed for the missing half.
    tool("Battery Power:\n lowpowermode 1\nAC Power:\n sleep 1\n", 0);
    service->getLowPowerModeSettings(
        [&](bool s, bool b, bool a, std::string m) { success = s, battery = b, ac = a, message = m; });
    runtime.runUntilIdle();
    EXPECT_FALSE(success);
    EXPECT_EQ(message, "当前系统未提供完整的分电源低电量策略");
    // On a non-zero exit the two readers differ: the per-source query quotes the tool's output,
    // while the status query replies with a fixed text.
    tool("boom\n", 2);
    service->getLowPowerModeSettings(
        [&](bool s, bool b, bool a, std::string m) { success = s, battery = b, ac = a, message = m; });
    runtime.runUntilIdle();
    EXPECT_EQ(message, "读取电源策略失败：boom\n");
    service->getLowPowerModeStatus([&](bool e, std::string m) { enabled = e, message = m; });
    runtime.runUntilIdle();
    EXPECT_EQ(message, "读取当前低电量模式失败");
}

}  // namespace

namespace {

// What the discharge key does when enable-charging tries to end a forced discharge first.
enum class DischargeKey { writable, readOnlyAtZero, readOnlyDischarging, goneAfterResolution };

// `name` becomes the test suffix and `message` is the full reply expected; success is not listed
// because the test requires it of all the cases.
struct EnableChargingCase {
    const char* name;
    DischargeKey dischargeKey;
    const char* message;
};

class EnableChargingTest : public HelperServiceTest, public ::testing::WithParamInterface<EnableChargingCase> {};

TEST_P(EnableChargingTest, WritesTheChargeKeyAndRepliesByIt) {
    const auto& c = GetParam();
    // Charging is inhibited and a discharge is running before the key is tampered with, so the
    // CH0B value of 0 at the end must come from enableCharging.
    call2([&](auto reply) { service->disableCharging(reply); });
    call2([&](auto reply) { service->enableDischarge(std::nullopt, reply); });
    ASSERT_EQ(key("CHIE"), 8);
    switch (c.dischargeKey) {
        case DischargeKey::writable:
            break;
        case DischargeKey::readOnlyAtZero:
            // The write will fail, but the key already reads 0, so there is no discharge left to
            // warn about.
            machine.state->define("CHIE", "ui8 ", {0});
            machine.state->readOnlyKeys.insert("CHIE");
            break;
        case DischargeKey::readOnlyDischarging:
            // The key keeps its 8: the write fails and the value read back still shows a running
            // discharge.
            machine.state->readOnlyKeys.insert("CHIE");
            break;
        case DischargeKey::goneAfterResolution:
            // Removed without a reconnect, after the controller has already used the key, so
            // neither writing nor reading it can work any more.
            machine.state->keys.erase("CHIE");
            break;
    }
    auto r = call2([&](auto reply) { service->enableCharging(reply); });
    // A discharge that could not be ended does not turn the reply into a failure. The charge key
    // decides success, and the discharge key affects only the text.
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(key("CH0B"), 0) << "the charge key is written in every case";
    EXPECT_EQ(power->desiredState(), State::charging);
}

// The warning depends on the value read after a failed write, not on the failure itself. A key
// still at 8 adds the note; a key at 0, or one that is gone, gives the plain message.
INSTANTIATE_TEST_SUITE_P(
    DischargeKeys, EnableChargingTest,
    ::testing::Values(EnableChargingCase{"writable", DischargeKey::writable, "充电已启用"},
                      EnableChargingCase{"failed_write_reads_zero", DischargeKey::readOnlyAtZero, "充电已启用"},
                      EnableChargingCase{"failed_write_still_discharging", DischargeKey::readOnlyDischarging,
                                         "充电已启用（主动放电可能仍在进行：放电键写入失败）"},
                      EnableChargingCase{"key_gone", DischargeKey::goneAfterResolution, "充电已启用"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
