/*
 * Drives the power behaviour controller against a fake machine, a virtual clock and a sandboxed
 * file system, so twelve hours of watchdog time pass in one call. Tests change the fake battery,
 * keys or power events, let the runtime run its queued work, then compare the controller's own
 * view with what the fake machine recorded. Calling start() again stands for a helper restart: the
 * controller is new, while files, machine state and captured logs carry over. Work is queued on
 * the runtime, so results are checked after runUntilIdle() or advance(). A parameterised suite at
 * the end covers the level at which a forced discharge is ended.
 */
#include "helper/power_behavior_controller.h"

#include <gtest/gtest.h>

#include <optional>

#include "fake_machine.h"
#include "platform/files.h"
#include "platform/plist.h"
#include "platform/system_log.h"
#include "tests/support/sandbox.h"

namespace {

using namespace voltaro::helper;
using namespace std::chrono_literals;
using State = PowerBehaviorController::DesiredChargingState;
using voltaro::testing::FakeMachine;

class PowerBehaviorTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    FakeMachine machine;
    platform::LogCapture logs;
    SMCController smc{runtime};
    // Declared last so that it is destroyed first, before the runtime, the SMC controller and the
    // fakes that were handed to its constructor.
    std::unique_ptr<PowerBehaviorController> power;

    std::filesystem::path configDir() const { return sandbox.systemRoot() / "Library/Application Support/Voltaro"; }
    void start() {
        // Without this reset the old controller would still exist while make_unique builds the new
        // one, and both would be attached to the same fakes for a moment. A restart has the old
        // one gone first.
        power.reset();
        power = std::make_unique<PowerBehaviorController>(runtime, smc, *machine.powerEvents, *machine.registry,
                                                          configDir());
        // Lets work queued during construction finish, so a test begins with a settled controller.
        runtime.runUntilIdle();
    }
    void SetUp() override { start(); }
    // Replaces the whole battery dictionary, so the level and the adapter flag are given together
    // and nothing is left over from an earlier call.
    void setBattery(int level, bool plugged) {
        machine.state->battery = {{"CurrentCapacity", level}, {"ExternalConnected", plugged}};
    }
    // This is the controller's belief only. The fake's assertion list can differ from it, which
    // the reconciliation test relies on.
    bool held() { return power->isSleepPreventionActive(); }
    // Writes the file directly instead of through saveConfig(), which lets a test store contents
    // the controller would not produce itself. A failed ASSERT here returns from this helper only;
    // the calling test carries on.
    void writeConfigFile(const platform::Dictionary& root) {
        auto bytes = platform::plist::serialize(platform::Value(root), platform::plist::Format::Binary);
        ASSERT_TRUE(platform::files::writeAtomically(configDir() / "sleep-behavior.plist", *bytes).ok());
    }
};

// Covers the round trip: setConfig() changes the values in use, saveConfig() writes them, and a
// new controller must read the same three back. The flags stand in the order stop charging on
// sleep, prevent sleep above the limit, then the limit.
TEST_F(PowerBehaviorTest, ConfigurationSurvivesARestartAsABinaryPlist) {
    EXPECT_EQ(power->config(), PowerBehaviorController::Config{});
    power->setConfig({true, true, 85});
    power->saveConfig();
    auto bytes = platform::files::readFile(configDir() / "sleep-behavior.plist");
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->substr(0, 6), "bplist");
    auto root = platform::plist::parse(*bytes);
    ASSERT_TRUE(root.ok());
    // Exactly three entries, so a field added to the saved file has to be added here as well.
    EXPECT_EQ(root->size(), 3u);
    EXPECT_EQ((*root)["chargeLimit"].asInt(), 85);
    start();
    EXPECT_EQ(power->config(), (PowerBehaviorController::Config{true, true, 85}));
    EXPECT_TRUE(logs.contains("[VoltaroHelper] 已加载持久化睡眠配置（停充: 开, 防睡眠: 开, 限制: 85%）"));
}

// The file is taken as a whole or not at all. Each of the first two files holds a valid
// preventSleepAboveLimit of true, yet the result must equal a default Config, so no single good
// field may slip through.
TEST_F(PowerBehaviorTest, IncompleteOrDamagedConfigurationKeepsTheDefaults) {
    writeConfigFile({{"stopChargingOnSleep", true}, {"preventSleepAboveLimit", true}});
    start();
    EXPECT_EQ(power->config(), PowerBehaviorController::Config{});
    // All three keys are present here, but the first is a string where a boolean belongs.
    writeConfigFile({{"stopChargingOnSleep", "yes"}, {"preventSleepAboveLimit", true}, {"chargeLimit", 70}});
    start();
    EXPECT_EQ(power->config(), PowerBehaviorController::Config{});
    ASSERT_TRUE(platform::files::writeAtomically(configDir() / "sleep-behavior.plist", "garbage").ok());
    start();
    EXPECT_EQ(power->config(), PowerBehaviorController::Config{});
    // The log capture spans all three restarts, so this rules out the loaded message for every one
    // of the bad files.
    EXPECT_FALSE(logs.contains("已加载持久化睡眠配置"));
}

// The limit itself counts as reached: with a limit of 80, level 80 on the adapter holds the
// assertion and 79 does not. The adapter is needed too, since 90 on battery releases nothing new
// but must stay unheld. The cases share one controller, so the first creates, the second releases
// and the last creates again.
TEST_F(PowerBehaviorTest, AssertionFollowsLevelAndAdapterAboveTheLimit) {
    struct Case {
        const char* name;
        int level;
        bool plugged;
        bool held;
    };
    const Case cases[] = {
        {"at the limit on the adapter", 80, true, true},
        {"one below the limit", 79, true, false},
        {"above the limit on battery", 90, false, false},
        {"above the limit on the adapter", 95, true, true},
    };
    power->setConfig({false, true, 80});
    for (const auto& c : cases) {
        setBattery(c.level, c.plugged);
        power->evaluateSleepPrevention();
        runtime.runUntilIdle();
        EXPECT_EQ(held(), c.held) << c.name;
        // Compares the system side as well, so a controller that only flips its own flag fails.
        EXPECT_EQ(!machine.powerEvents->assertions.empty(), c.held) << c.name;
    }
    EXPECT_TRUE(logs.contains("[VoltaroHelper] 已创建睡眠阻止断言（Voltaro: 电量高于充电限制，暂缓睡眠以保护电池）"));
    EXPECT_TRUE(logs.contains("[VoltaroHelper] 已释放睡眠阻止断言"));
}

// Two reasons can call for the same assertion. When the first ends while the second applies, the
// existing assertion is kept, old name included, rather than released and created anew.
TEST_F(PowerBehaviorTest, DischargeHoldsTheAssertionAndKeepsItsFirstName) {
    setBattery(90, true);
    power->setDesiredState(State::discharging);
    runtime.runUntilIdle();
    EXPECT_TRUE(held());
    EXPECT_EQ(machine.powerEvents->heldName(), "Voltaro: 放电中，睡眠会中断放电");
    // Set before the discharge ends: 90 on the adapter is above 80, so a reason to stay awake
    // exists throughout. The other order would leave a gap in which the assertion could be
    // dropped.
    power->setConfig({false, true, 80});
    power->setDesiredState(State::passthrough);
    runtime.runUntilIdle();
    EXPECT_TRUE(held());
    EXPECT_EQ(machine.powerEvents->heldName(), "Voltaro: 放电中，睡眠会中断放电");
    EXPECT_EQ(machine.powerEvents->created, 1);
}

// A failed creation is not retried at once. The next attempt comes with the periodic evaluation,
// which the two advances pin to 20 s exactly: nothing at 19 999 ms, held one millisecond later.
TEST_F(PowerBehaviorTest, TwentySecondEvaluationRetriesAFailedCreation) {
    machine.powerEvents->creationFails = true;
    power->setDesiredState(State::discharging);
    runtime.runUntilIdle();
    EXPECT_FALSE(held());
    machine.powerEvents->creationFails = false;
    runtime.advance(19'999ms);
    EXPECT_FALSE(held());
    runtime.advance(1ms);
    EXPECT_TRUE(held());
}

// The age check uses a strict comparison on a 20 s tick. At 43200 s the assertion is exactly at
// the limit and stays; the tick at 43220 s releases it; the one at 43240 s finds the discharge
// still wanted and creates a second.
TEST_F(PowerBehaviorTest, WatchdogReleasesAfterTwelveHoursAndTheNextEvaluationRecreates) {
    power->setDesiredState(State::discharging);
    runtime.runUntilIdle();
    ASSERT_TRUE(held());
    runtime.advance(43200s);
    EXPECT_TRUE(held()) << "exactly 43200 s is not over the limit";
    EXPECT_EQ(machine.powerEvents->released, 0);
    runtime.advance(20s);
    EXPECT_FALSE(held());
    EXPECT_EQ(machine.powerEvents->released, 1);
    EXPECT_TRUE(logs.contains("[VoltaroHelper] 看门狗触发：睡眠阻止断言超时，强制释放"));
    runtime.advance(20s);
    EXPECT_TRUE(held());
    EXPECT_EQ(machine.powerEvents->created, 2);
}

// Every fifth 20 s tick compares the remembered assertion with the system's list. By 99 s four
// ticks have passed (20, 40, 60, 80), so the loss is noticed at 100 s and the replacement appears
// at 120 s.
TEST_F(PowerBehaviorTest, ReconciliationForgetsAnAssertionTheSystemDropped) {
    power->setDesiredState(State::discharging);
    runtime.runUntilIdle();
    ASSERT_TRUE(held());
    // Empties the system's list without telling the controller, which goes on believing it holds
    // one.
    machine.powerEvents->assertions.clear();
    runtime.advance(99s);
    EXPECT_TRUE(held()) << "four watchdog ticks do not reconcile";
    runtime.advance(1s);
    EXPECT_FALSE(held());
    EXPECT_EQ(machine.powerEvents->released, 0) << "forgotten, not released";
    EXPECT_TRUE(logs.contains("看门狗对账：断言已被系统回收，清理本地 ID 待重建"));
    runtime.advance(20s);
    EXPECT_TRUE(held());
    EXPECT_EQ(machine.powerEvents->assertions.size(), 1u);
}

// Before sleep the charge key goes to 2, and the sleep message must be acknowledged with the same
// id it carried, here 7. After wake the desired state, still charging, is written back to both
// keys.
TEST_F(PowerBehaviorTest, StopsChargingBeforeSleepAndRestoresAfterWake) {
    ASSERT_TRUE(smc.connect());
    power->setConfig({true, false, 80});
    machine.powerEvents->send(platform::SystemPowerMessage::SystemWillSleep, 7);
    runtime.runUntilIdle();
    EXPECT_EQ(machine.state->byte("CH0B"), 2);
    EXPECT_EQ(machine.powerEvents->acknowledged, std::vector<std::intptr_t>{7});
    EXPECT_TRUE(logs.contains("[VoltaroHelper] 睡眠前已停止充电"));
    // Puts a forced discharge into the key during sleep, so the wake step has to clear the
    // discharge key too and not just the charge key.
    machine.state->keys["CHIE"].bytes = {8};
    machine.powerEvents->send(platform::SystemPowerMessage::SystemHasPoweredOn, 0);
    runtime.runUntilIdle();
    EXPECT_EQ(machine.state->byte("CHIE"), 0);
    EXPECT_EQ(machine.state->byte("CH0B"), 0);
    EXPECT_TRUE(logs.contains("[VoltaroHelper] 唤醒后已恢复期望充电状态"));
}

// With passthrough wanted, going to sleep must not touch the SMC, though the message is still
// acknowledged. Waking writes the state again without checking whether it is already in place, as
// one single write.
TEST_F(PowerBehaviorTest, PassThroughSleepWritesNothingAndWakeReappliesIt) {
    ASSERT_TRUE(smc.connect());
    power->setConfig({true, false, 80});
    power->setDesiredState(State::passthrough);
    machine.powerEvents->send(platform::SystemPowerMessage::SystemWillSleep, 3);
    runtime.runUntilIdle();
    EXPECT_TRUE(machine.state->writes.empty());
    EXPECT_EQ(machine.powerEvents->acknowledged, std::vector<std::intptr_t>{3});
    machine.powerEvents->send(platform::SystemPowerMessage::SystemHasPoweredOn, 0);
    runtime.runUntilIdle();
    ASSERT_EQ(machine.state->writes.size(), 1u);
    EXPECT_EQ(machine.state->writes[0].first, "CH0B");
    EXPECT_EQ(machine.state->byte("CH0B"), 2);
}

TEST_F(PowerBehaviorTest, CanSleepIsAcknowledgedAndFailedRegistrationIsLogged) {
    machine.powerEvents->send(platform::SystemPowerMessage::CanSystemSleep, 11);
    // A zero id calls for no reply, so only 11 may appear in the acknowledged list.
    machine.powerEvents->send(platform::SystemPowerMessage::CanSystemSleep, 0);
    runtime.runUntilIdle();
    EXPECT_EQ(machine.powerEvents->acknowledged, std::vector<std::intptr_t>{11});
    EXPECT_TRUE(logs.contains("[VoltaroHelper] 系统电源事件监听已启动"));
    machine.powerEvents->registrationFails = true;
    start();
    EXPECT_FALSE(power->hasPowerEventRegistration());
    EXPECT_TRUE(logs.contains("[VoltaroHelper] 注册系统电源事件失败"));
}

// The flag outlives the controller: after a restart it is true while lid sleep is still disabled,
// and false once it has been enabled again.
TEST_F(PowerBehaviorTest, ClamshellFlagIsReadBackAfterARestart) {
    EXPECT_TRUE(power->setClamshellSleepDisabled(true));
    EXPECT_FALSE(machine.state->clamshellCausesSleep);
    EXPECT_TRUE(logs.contains("[VoltaroHelper] 合盖禁睡已下发：开（合盖不睡）"));
    start();
    EXPECT_TRUE(power->clamshellSleepDisabledByUs()) << "a restarted helper still knows it disabled lid sleep";
    EXPECT_TRUE(power->setClamshellSleepDisabled(false));
    EXPECT_TRUE(machine.state->clamshellCausesSleep);
    start();
    EXPECT_FALSE(power->clamshellSleepDisabledByUs());
}

// Having disabled lid sleep earlier is not enough. At start the machine's present state counts as
// well, and here it shows lid sleep working again.
TEST_F(PowerBehaviorTest, ClamshellRestoredBehindOurBackIsNotOurs) {
    ASSERT_TRUE(power->setClamshellSleepDisabled(true));
    machine.state->clamshellCausesSleep = true;
    start();
    EXPECT_FALSE(power->clamshellSleepDisabledByUs());
}

// Ownership is claimed only after the system call succeeds. The two failures, a call that returns
// an error and a service that cannot be found, are told apart by their log lines.
TEST_F(PowerBehaviorTest, FailedClamshellCallLeavesTheFlag) {
    machine.state->rootDomainResult = platform::iokit::kIOReturnError;
    EXPECT_FALSE(power->setClamshellSleepDisabled(true));
    EXPECT_FALSE(power->clamshellSleepDisabledByUs());
    EXPECT_TRUE(logs.contains("[VoltaroHelper] 合盖禁睡下发失败：0xe00002bc"));
    machine.state->hasRootDomain = false;
    EXPECT_FALSE(power->setClamshellSleepDisabled(true));
    EXPECT_TRUE(logs.contains("[VoltaroHelper] IOPMrootDomain 服务不存在"));
}

// Raw values outside the known range give no state at all instead of falling back to a default, on
// both sides of the range.
TEST_F(PowerBehaviorTest, RawDesiredStates) {
    EXPECT_EQ(PowerBehaviorController::desiredStateFromRaw(0), State::charging);
    EXPECT_EQ(PowerBehaviorController::desiredStateFromRaw(2), State::discharging);
    EXPECT_EQ(PowerBehaviorController::desiredStateFromRaw(3), std::nullopt);
    EXPECT_EQ(PowerBehaviorController::desiredStateFromRaw(-1), std::nullopt);
}

}  // namespace

namespace {

// How the helper learnt the limit a forced discharge stops at, if at all.
enum class Told { never, sleepConfiguration, systemLimit, savedConfiguration };

// One row gives the told limit, the battery level and whether the discharge must end. The limit is
// ignored for Told::never, which passes 0 as a filler.
struct BackstopCase {
    const char* name;
    Told told;
    int limit;
    int level;
    bool ends;
    std::optional<std::int64_t> floor = std::nullopt;  // sent with the discharge
};

class DischargeBackstopTest : public PowerBehaviorTest, public ::testing::WithParamInterface<BackstopCase> {};

// Builds a running forced discharge, lets one evaluation interval pass and checks keys, desired
// state and assertion together. The comparison is strict: with a limit of 80, level 80 goes on and
// 79 ends it. Ending clears CHIE but leaves CH0B at 2, so the battery is not charged straight back
// up.
TEST_P(DischargeBackstopTest, EndsAForcedDischargeOnceTheLevelReadsBelowTheToldLimit) {
    const auto& c = GetParam();
    switch (c.told) {
        case Told::never:
            break;
        case Told::sleepConfiguration:
            power->setConfig({false, false, c.limit});
            break;
        case Told::systemLimit:
            power->rememberChargeLimit(c.limit);
            break;
        case Told::savedConfiguration:
            power->setConfig({false, false, c.limit});
            power->saveConfig();
            // The new controller has been told nothing, so the limit can only come from the saved
            // file.
            start();
            break;
    }
    ASSERT_TRUE(smc.connect());
    ASSERT_TRUE(smc.writeUInt8("CH0B", 2));
    ASSERT_TRUE(smc.writeUInt8("CHIE", 8));
    power->setDesiredState(State::discharging);
    // Given after the discharge state is set, because a floor belongs to the discharge in
    // progress. Most rows pass no value, which leaves the told limit in force.
    power->setDischargeFloor(c.floor);
    setBattery(c.level, true);
    runtime.advance(PowerBehaviorController::kEvaluationInterval);
    runtime.runUntilIdle();
    EXPECT_EQ(machine.state->byte("CHIE"), c.ends ? 0 : 8);
    EXPECT_EQ(machine.state->byte("CH0B"), 2) << "the charge key is left holding";
    EXPECT_EQ(power->desiredState(), c.ends ? State::passthrough : State::discharging);
    EXPECT_EQ(held(), !c.ends) << "the discharge assertion goes with the discharge";
}

// Floors are clamped to 10 through 100: 0 and -5 act as 10, so 9 ends and 10 goes on, while 400
// acts as 100 and ends at 99. Without a told limit the stop level is 10 too. The row names become
// test names, which GoogleTest requires to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Backstop, DischargeBackstopTest,
    ::testing::Values(BackstopCase{"never_told_above_the_floor", Told::never, 0, 11, false},
                      BackstopCase{"never_told_below_the_floor", Told::never, 0, 9, true},
                      BackstopCase{"configured_at_the_limit", Told::sleepConfiguration, 80, 80, false},
                      BackstopCase{"configured_below_the_limit", Told::sleepConfiguration, 80, 79, true},
                      BackstopCase{"configured_limit_below_the_default", Told::sleepConfiguration, 60, 79, false},
                      BackstopCase{"system_limit_below", Told::systemLimit, 85, 84, true},
                      BackstopCase{"saved_configuration_below", Told::savedConfiguration, 75, 74, true},
                      // A floor given with the discharge replaces the told limit.
                      BackstopCase{"floor_below_the_limit_goes_on", Told::sleepConfiguration, 80, 71, false, 70},
                      BackstopCase{"floor_at_the_level_goes_on", Told::sleepConfiguration, 80, 70, false, 70},
                      BackstopCase{"below_the_floor", Told::sleepConfiguration, 80, 69, true, 70},
                      BackstopCase{"floor_above_the_limit", Told::sleepConfiguration, 80, 85, true, 90},
                      BackstopCase{"floor_kept_at_ten_at_least", Told::never, 0, 9, true, 0},
                      BackstopCase{"floor_kept_at_ten_above_it", Told::never, 0, 10, false, -5},
                      BackstopCase{"floor_kept_at_100_at_most", Told::never, 0, 99, true, 400}),
    [](const auto& info) { return std::string(info.param.name); });

// Leaving the discharge state drops the floor, so the stop level goes from 70 back to the limit of
// 80. A later discharge must not inherit the 70.
TEST_F(PowerBehaviorTest, AFloorLastsAsLongAsItsDischarge) {
    ASSERT_TRUE(smc.connect());
    power->setConfig({false, false, 80});
    power->setDesiredState(State::discharging);
    power->setDischargeFloor(70);
    EXPECT_EQ(power->dischargeStopLimit(), 70);
    power->setDesiredState(State::passthrough);
    EXPECT_EQ(power->dischargeStopLimit(), 80) << "the next discharge without a floor stops at the limit";
    power->setDesiredState(State::discharging);
    EXPECT_EQ(power->dischargeStopLimit(), 80);
}

// The return value says whether there was a discharge to end. Either sign is enough, the desired
// state or the key: here CHIE reads 8 while the desired state is charging, so the key is cleared
// and the state is left alone.
TEST_F(PowerBehaviorTest, EndingAForcedDischargeAlsoEndsOneOnlyTheKeyShows) {
    ASSERT_TRUE(smc.connect());
    EXPECT_FALSE(power->endForcedDischarge("test")) << "nothing runs";
    ASSERT_TRUE(smc.writeUInt8("CHIE", 8));
    ASSERT_EQ(power->desiredState(), State::charging);
    EXPECT_TRUE(power->endForcedDischarge("test"));
    EXPECT_EQ(machine.state->byte("CHIE"), 0);
    EXPECT_EQ(power->desiredState(), State::charging);
    EXPECT_TRUE(logs.contains("[VoltaroHelper] 已结束主动放电（test），充电保持禁止"));
}

}  // namespace
