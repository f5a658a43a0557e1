// The power settings the charge service carries, on virtual time with a fake helper: the
// helper version gates, the texts, the in-flight guards, the high-power policy per power
// source, the optimised-charging read and the MagSafe LED mode.
#include "tests/control/charge_test_support.h"

namespace voltaro::control::testing {
namespace {

using Writes = std::vector<std::string>;

// Both texts are compared whole, so a change of the service's wording has to be made here too.
constexpr const char* kLowPowerReinstall = "请安装新版应用并重新连接 Helper，以使用分电源设置";
constexpr const char* kSmartReinstall = "需要重新安装特权辅助工具（设置 → 其他 → 特权辅助工具）后才能控制优化电池充电";

class PowerModes : public ChargeFixture {
protected:
    // GoogleTest runs this before the test body, so both values are in the store before a test
    // calls startService. The high-power tests rely on the 80: it is the limit they expect back
    // once the mode ends.
    void SetUp() override {
        store("chargeLimit", 80);
        store("autoDischargeEnabled", false);
    }
};

// Shared by the two version gates, which have different thresholds: 0.1.27 for the per-source
// settings and 0.1.62 for optimised charging. A version of nullopt stands for a helper whose
// version is not known, and both gates must refuse it.
struct VersionCase {
    const char* name;
    std::optional<std::string> version;
    bool accepted;
};
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds nothing of its own, but INSTANTIATE_TEST_SUITE_P attaches values by fixture name, so each
// gate needs its own class to get its own list of versions.
class PerSourceGate : public PowerModes, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PerSourceGate, ComparesTheVersionNumerically) {
    const auto& c = GetParam();
    helper->version = c.version;
    // The reply is the same for each version and says on for battery, off for adapter. A refused
    // version must still publish false for battery, which shows that the gate and not the reply
    // decides.
    helper->lowPowerSettings = LowPowerSettingsReply{true, true, false, ""};
    startService();
    EXPECT_EQ(service->lowPowerSettingsAvailable.get(), c.accepted);
    if (c.accepted) {
        EXPECT_FALSE(service->lowPowerSettingsMessage.get());
        EXPECT_TRUE(service->lowPowerOnBattery.get());
        EXPECT_FALSE(service->lowPowerOnAdapter.get());
    } else {
        EXPECT_EQ(service->lowPowerSettingsMessage.get(), std::optional<std::string>(kLowPowerReinstall));
        EXPECT_FALSE(service->lowPowerOnBattery.get());
        service->setLowPowerMode(true, false);
        runtime.runUntilIdle();
        EXPECT_EQ(helper->takeWrites(), Writes{}) << "unavailable per-source settings send nothing";
    }
}

// The cases sit on both sides of the threshold. 0.1.100 catches a comparison as text, where
// "0.1.100" sorts before "0.1.27" because '1' is less than '2'; compared as numbers, 100 is above
// 27.
INSTANTIATE_TEST_SUITE_P(Versions, PerSourceGate,
                         ::testing::Values(VersionCase{"v0_1_26_refused", "0.1.26", false},
                                           VersionCase{"v0_1_27_accepted", "0.1.27", true},
                                           VersionCase{"v0_1_100_accepted", "0.1.100", true},
                                           VersionCase{"unknown_refused", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class SmartChargingGate : public PowerModes, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(SmartChargingGate, SendsOnlyToANewEnoughHelper) {
    const auto& c = GetParam();
    helper->version = c.version;
    startService();
    // Drops what the start itself wrote, so the exact comparisons below see only the writes of
    // this request.
    helper->takeWrites();
    std::optional<std::pair<bool, std::string>> result;
    service->setSystemOptimisedChargingDisabled(true, [&](bool ok, std::string text) { result.emplace(ok, text); });
    // Checked before the runtime runs: the flag has to be up as soon as the call returns, since it
    // is what turns away a second request.
    EXPECT_TRUE(service->isUpdatingSmartCharging.get());
    runtime.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_FALSE(service->isUpdatingSmartCharging.get());
    if (c.accepted) {
        // The sense flips on the way: the service is asked to disable (true), while the helper is
        // told the state to set, hence the 0.
        EXPECT_EQ(helper->takeWrites(), Writes{"setSystemSmartCharging:0"});
        EXPECT_TRUE(result->first);
        EXPECT_FALSE(service->smartChargingStatusMessage.get());
        // An exact count, so it also fails if the start already reads the state or the switch
        // reads it twice.
        EXPECT_EQ(nativeLimit->smartChargingReads, 1) << "read back after the switch";
    } else {
        EXPECT_EQ(helper->takeWrites(), Writes{});
        EXPECT_EQ(*result, std::make_pair(false, std::string(kSmartReinstall)));
        EXPECT_EQ(service->smartChargingStatusMessage.get(), std::optional<std::string>(kSmartReinstall));
    }
}

// Here 0.1.62 is the first version accepted. As text "0.1.100" would sort before "0.1.62" and be
// refused, so v0_1_100_sent again needs a numeric comparison.
INSTANTIATE_TEST_SUITE_P(Versions, SmartChargingGate,
                         ::testing::Values(VersionCase{"v0_1_61_refused", "0.1.61", false},
                                           VersionCase{"v0_1_62_sent", "0.1.62", true},
                                           VersionCase{"v0_1_100_sent", "0.1.100", true},
                                           VersionCase{"unknown_refused", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PowerModes, SecondOptimisedChargingRequestWhileOneRunsIsDropped) {
    startService();
    // Set after startService, so the start still gets its answers by itself. From here each helper
    // call waits for answerNext, which keeps the first request in flight while the second arrives.
    helper->answer = FakeHelper::Answer::Manual;
    int firstCalls = 0, secondCalls = 0;
    service->setSystemOptimisedChargingDisabled(true, [&](bool, std::string) { ++firstCalls; });
    service->setSystemOptimisedChargingDisabled(true, [&](bool, std::string) { ++secondCalls; });
    helper->answerNext();  // the version
    // Lets the service take in the version and issue the write; only then is there a second call
    // for answerNext to fail.
    runtime.runUntilIdle();
    helper->answerNext(false, "写入失败");
    runtime.runUntilIdle();
    EXPECT_EQ(firstCalls, 1);
    // The dropped request gets no callback at all, not even a failure, so a caller must not wait
    // for one.
    EXPECT_EQ(secondCalls, 0);
    EXPECT_FALSE(service->isUpdatingSmartCharging.get()) << "a failure releases the guard";
    EXPECT_EQ(service->smartChargingStatusMessage.get(), std::optional<std::string>("写入失败"));
}

TEST_F(PowerModes, ConnectionLostAfterTheVersionCheckIsReported) {
    startService();
    helper->answer = FakeHelper::Answer::Manual;
    std::optional<std::pair<bool, std::string>> result;
    service->setSystemOptimisedChargingDisabled(false, [&](bool ok, std::string text) { result.emplace(ok, text); });
    // The order matters: the version question is already out when the connection goes, and its
    // answer still arrives afterwards. The service therefore has to look at the connection again
    // before it writes, or the request would end without this error.
    helper->setConnected(false);
    helper->answerNext();
    runtime.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::make_pair(false, std::string("特权 Helper 未连接")));
    EXPECT_FALSE(service->isUpdatingSmartCharging.get());
}

struct SmartReadCase {
    const char* name;
    // Only its presence is tested, not its value: a case holding false would also get the
    // preparatory read, which reports supported and enabled.
    std::optional<bool> knownSupport;  // after a first successful read
    SmartChargingReading reading;
    std::optional<bool> supported;
    std::optional<bool> enabled;
    std::optional<std::string> message;
};
void PrintTo(const SmartReadCase& c, std::ostream* os) {
    *os << c.name;
}

class SmartChargingRead : public PowerModes, public ::testing::WithParamInterface<SmartReadCase> {};

TEST_P(SmartChargingRead, PublishesWhatTheSystemSays) {
    const auto& c = GetParam();
    startService();
    // Gives the service a known state first. In error_keeps_a_known_state the failed read that
    // follows must leave both values at true, while in error_while_unknown they stay empty.
    if (c.knownSupport) {
        nativeLimit->smartCharging = {.success = true, .supported = true, .enabled = true};
        service->refreshSmartChargingState();
        runtime.runUntilIdle();
    }
    nativeLimit->smartCharging = c.reading;
    service->refreshSmartChargingState();
    runtime.runUntilIdle();
    EXPECT_EQ(service->systemSmartChargingSupported.get(), c.supported);
    EXPECT_EQ(service->systemSmartChargingEnabled.get(), c.enabled);
    EXPECT_EQ(service->smartChargingStatusMessage.get(), c.message);
}

// A read error becomes a message only while the state is unknown; once a state is known the same
// error stays silent. For unsupported hardware the enabled value stays empty rather than false.
INSTANTIATE_TEST_SUITE_P(Readings, SmartChargingRead,
                         ::testing::Values(SmartReadCase{"supported_and_on",
                                                         std::nullopt,
                                                         {.success = true, .supported = true, .enabled = true},
                                                         true,
                                                         true,
                                                         std::nullopt},
                                           SmartReadCase{"unsupported",
                                                         std::nullopt,
                                                         {.success = true, .supported = false},
                                                         false,
                                                         std::nullopt,
                                                         "当前硬件不支持优化电池充电"},
                                           SmartReadCase{"error_while_unknown",
                                                         std::nullopt,
                                                         {.success = false, .message = "读取失败"},
                                                         std::nullopt,
                                                         std::nullopt,
                                                         "读取失败"},
                                           SmartReadCase{"error_keeps_a_known_state",
                                                         true,
                                                         {.success = false, .message = "读取失败"},
                                                         true,
                                                         true,
                                                         std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PowerModes, GlobalLowPowerModeStoresOnSuccessAndShowsAFailure) {
    bool systemLowPower = false;
    startService();
    helper->takeWrites();
    service->enableLowPowerMode();
    runtime.runUntilIdle();
    EXPECT_EQ(helper->takeWrites(), Writes{"enableLowPowerMode"});
    EXPECT_TRUE(defaults().object("isLowPowerModeEnabled")->boolValue());
    // The store now holds true, yet the published value is false: a successful request is
    // remembered, but what is shown comes from the system and not from the request.
    EXPECT_EQ(service->isLowPowerModeEnabled.get(), systemLowPower) << "the refresh reads the system's state";
    // Queued before the call, so the next request takes it as its answer.
    helper->scripted.push_back(HelperReply{false, "pmset 失败"});
    service->disableLowPowerMode();
    runtime.runUntilIdle();
    EXPECT_EQ(service->lastError.get(), std::optional<std::string>("pmset 失败"));
}

TEST_F(PowerModes, GlobalLowPowerWithoutAConnectionSaysSo) {
    // Set before the start, so the service has no proxy from the beginning. The text expected
    // below differs from the one for a connection lost during an optimised-charging request.
    helper->hasProxy = false;
    startService();
    service->toggleLowPowerMode();
    runtime.runUntilIdle();
    EXPECT_EQ(service->lastError.get(), std::optional<std::string>("未连接到 Helper"));
}

TEST_F(PowerModes, PerSourceRequestReleasesItsGuardOnFailure) {
    startService();
    // A precondition: with the settings unavailable the service sends nothing, and the checks of
    // the guard below would prove nothing.
    ASSERT_TRUE(service->lowPowerSettingsAvailable.get());
    helper->scripted.push_back(HelperReply{false, "pmset 拒绝"});
    // The first argument is the state and the second picks the source, true for battery, as the
    // recorded "setLowPowerMode:1:battery" shows. The call dropped below differs in its source, so
    // it would show up as a second write if it got through.
    service->setLowPowerMode(true, true);
    EXPECT_TRUE(service->isUpdatingLowPowerMode.get());
    service->setLowPowerMode(true, false);  // in flight: dropped
    runtime.runUntilIdle();
    EXPECT_FALSE(service->isUpdatingLowPowerMode.get());
    EXPECT_EQ(service->lastError.get(), std::optional<std::string>("pmset 拒绝"));
    EXPECT_EQ(service->lowPowerSettingsMessage.get(), std::optional<std::string>("pmset 拒绝"));
    EXPECT_EQ(helper->takeWrites(), Writes{"setLowPowerMode:1:battery"});

    // The request that was dropped before is now accepted, which proves the guard was released.
    // The one scripted failure is used up, so this one succeeds and clears the message.
    service->setLowPowerMode(true, false);
    runtime.runUntilIdle();
    EXPECT_TRUE(service->lowPowerOnAdapter.get()) << "read back after success";
    EXPECT_FALSE(service->lowPowerSettingsMessage.get());
}

struct PolicyCase {
    const char* name;
    core::LowPowerModePolicy policy;
    bool onAdapter;
    bool onBattery;
};
void PrintTo(const PolicyCase& c, std::ostream* os) {
    *os << c.name;
}

HighPowerTargets targetsOf(core::LowPowerModePolicy policy) {
    using P = core::LowPowerModePolicy;
    // There is no default, so a compiler that warns about unhandled enumerators points here when a
    // policy is added. The return after the switch covers values outside the enumerators.
    switch (policy) {
        case P::alwaysOff:
            return {false, false};
        case P::alwaysOn:
            return {true, true};
        case P::batteryOnly:
            return {true, false};
        case P::adapterOnly:
            return {false, true};
    }
    return {};
}

class HighPowerPolicy : public PowerModes, public ::testing::WithParamInterface<PolicyCase> {};

// Each case starts on the adapter at 60 % and then unplugs, so a policy is checked on both sources
// and across the change. While the mode is active the limit reads 100; otherwise it is the stored
// 80. With battery_only it goes 80, then 100; with adapter_only 100, then 80.
TEST_P(HighPowerPolicy, FollowsThePowerSource) {
    const auto& c = GetParam();
    startService(true, 60.0);
    // The policy is asked through a callback, so the service can fetch the targets again when the
    // source changes; the test itself applies them only once.
    service->highPowerTargetsProvider = [&] { return targetsOf(c.policy); };
    service->applyHighPowerModeForCurrentSource();
    runtime.advance(3s);
    EXPECT_EQ(service->isHighPowerModeActive.get(), c.onAdapter) << "on the adapter";
    EXPECT_EQ(service->chargeLimit.get(), c.onAdapter ? 100 : 80);
    readingSettled(60.0, false);
    EXPECT_EQ(service->isHighPowerModeActive.get(), c.onBattery) << "on battery";
    EXPECT_EQ(service->chargeLimit.get(), c.onBattery ? 100 : 80);
    // The notice is due only when unplugging itself switches the mode on, as in battery_only. With
    // always_on the mode is already active at the unplug, so none is expected.
    EXPECT_EQ(notices->count("topup-unplugged"), c.onBattery && !c.onAdapter ? 1u : 0u);
    // Only a policy that differs between the sources switches at the unplug and logs it; always_on
    // and always_off have no such line to look for.
    if (c.onAdapter != c.onBattery) {
        EXPECT_TRUE(logs.contains(c.onBattery ? "高功率模式开启（plugged=0）" : "高功率模式关闭（plugged=0）"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Policies, HighPowerPolicy,
    ::testing::Values(PolicyCase{"always_off", core::LowPowerModePolicy::alwaysOff, false, false},
                      PolicyCase{"always_on", core::LowPowerModePolicy::alwaysOn, true, true},
                      PolicyCase{"battery_only", core::LowPowerModePolicy::batteryOnly, false, true},
                      PolicyCase{"adapter_only", core::LowPowerModePolicy::adapterOnly, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// No provider is set here, unlike in the policy test: the mode is requested directly, and the
// return to the adapter alone must end it and bring the limit back from the store.
TEST_F(PowerModes, HighPowerOnBatteryEndsAtThePlugAndReturnsToTheLimit) {
    startService(true, 60.0);
    service->setHighPowerMode(true, false);
    readingSettled(60.0, false);
    ASSERT_TRUE(service->isHighPowerModeActive.get());
    readingSettled(60.0, true);
    EXPECT_FALSE(service->isHighPowerModeActive.get());
    EXPECT_EQ(service->chargeLimit.get(), 80);
    EXPECT_TRUE(logs.contains("高功率模式关闭（plugged=1）"));
}

TEST_F(PowerModes, MagSafeLEDModeIsStoredEvenWithoutAConnection) {
    startService(false);
    service->setMagSafeLEDMode(core::MagSafeLEDMode::alwaysOff);
    runtime.runUntilIdle();
    EXPECT_EQ(defaults().object("magsafeLEDMode")->stringValue(), "alwaysOff");
    EXPECT_EQ(helper->takeWrites(), Writes{});
    helper->setConnected(true);
    runtime.runUntilIdle();
    // A different mode from the one stored above, so the value seen at the helper must come from
    // this call and not from the earlier mode being sent at reconnection.
    service->setMagSafeLEDMode(core::MagSafeLEDMode::alwaysOn);
    runtime.runUntilIdle();
    EXPECT_EQ(helper->ledMode, "alwaysOn");
}

}  // namespace
}  // namespace voltaro::control::testing
