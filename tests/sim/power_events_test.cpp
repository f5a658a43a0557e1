// Power management and notifications of the simulated Mac through the platform interfaces,
// on virtual time: what the helper and the application see.
#include <gtest/gtest.h>

#include "platform/backends.h"
#include "platform/process.h"
#include "platform/runtime.h"
#include "sim/in_process_machine.h"

namespace {

using namespace platform;

// Installing the machine puts it behind the platform interfaces, so the tests act through control
// commands or virtual time and observe through the same calls a program would use. Callbacks are
// registered on the runtime's main queue, which is why checks on them come after runUntilIdle or
// advance, whereas machine state can be read straight after a command. Interfaces obtained with
// backends(pid) stand for a second process on the same machine. Idle times and acknowledgement
// windows pass in virtual time, so minutes of waiting cost nothing.
struct SimPower : ::testing::Test {
    VirtualRuntime runtime;
    ::sim::InProcessMachine mac{runtime};
    void SetUp() override { mac.install(); }
};

TEST_F(SimPower, WillSleepWaitsForTheAcknowledgementThenDidWake) {
    std::vector<std::uint32_t> messages;
    std::intptr_t pending = 0;
    auto registration = powerEvents().registerForSystemPower(runtime.main(), [&](std::uint32_t m, std::intptr_t id) {
        messages.push_back(m);
        // The id is kept and not answered inside the callback, so the test can look at the machine
        // while it is still waiting.
        if (m == SystemPowerMessage::SystemWillSleep) pending = id;
    });
    // Stops the test here, because the registration is dereferenced below.
    ASSERT_TRUE(registration);
    int workspaceWillSleep = 0, workspaceDidWake = 0;
    auto w1 = powerEvents().observeWorkspace(WorkspaceEvent::WillSleep, runtime.main(), [&] { ++workspaceWillSleep; });
    auto w2 = powerEvents().observeWorkspace(WorkspaceEvent::DidWake, runtime.main(), [&] { ++workspaceDidWake; });

    // The command succeeds as soon as the sleep is requested; its exit code does not mean that the
    // machine is asleep.
    EXPECT_EQ(mac.ctl({"sleep"}).exitCode, 0);
    runtime.runUntilIdle();
    EXPECT_EQ(messages, std::vector<std::uint32_t>{SystemPowerMessage::SystemWillSleep});
    EXPECT_EQ(workspaceWillSleep, 1);
    EXPECT_FALSE(mac.machine().asleep()) << "waiting for the acknowledgement";

    // The last outstanding answer completes the sleep inside this call, without the runtime having
    // to run.
    EXPECT_EQ((*registration)->allowPowerChange(pending), iokit::kIOReturnSuccess);
    EXPECT_TRUE(mac.machine().asleep());

    EXPECT_EQ(mac.ctl({"wake"}).exitCode, 0);
    runtime.runUntilIdle();
    // Only the last message is checked, so others may come before it during the wake.
    EXPECT_EQ(messages.back(), SystemPowerMessage::SystemHasPoweredOn);
    EXPECT_EQ(workspaceDidWake, 1);
    EXPECT_FALSE(mac.machine().asleep());
}

TEST_F(SimPower, IdleSleepAsksFirstAndAVetoKeepsTheMachineAwake) {
    // The first argument selects whose settings change: false for the adapter, true for the
    // battery. The machine is on the adapter here, so this gives idle sleep after one minute.
    ASSERT_TRUE(mac.machine().setPowerSetting(false, "sleep", 1));
    std::vector<std::uint32_t> messages;
    std::intptr_t asked = 0;
    bool veto = true;
    // The callback needs the registration that is returned by the very call it is passed to. This
    // pointer closes the loop and has to be set before the clock moves, since the callback
    // dereferences it.
    std::unique_ptr<SystemPowerRegistration>* self = nullptr;
    auto registration = powerEvents().registerForSystemPower(runtime.main(), [&](std::uint32_t m, std::intptr_t id) {
        messages.push_back(m);
        if (m == SystemPowerMessage::CanSystemSleep) {
            asked = id;
            if (veto)
                (*self)->cancelPowerChange(id);
            else
                (*self)->allowPowerChange(id);
        }
        // The veto applies to the question, but the announcement needs an answer too. Without it
        // the machine would wait up to 30 s more, and 60 + 30 s lies beyond the 61 s this test
        // allows.
        if (m == SystemPowerMessage::SystemWillSleep) (*self)->allowPowerChange(id);
    });
    ASSERT_TRUE(registration);
    self = &*registration;

    // One second past the one-minute idle time, enough for the question to be asked and answered.
    runtime.advance(61s);
    EXPECT_NE(asked, 0);
    EXPECT_FALSE(mac.machine().asleep()) << "vetoed";
    // Guards the two index reads that follow.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], SystemPowerMessage::CanSystemSleep);
    EXPECT_EQ(messages[1], SystemPowerMessage::SystemWillNotSleep);

    veto = false;
    // Emptied so that the second attempt can be compared as an exact sequence, without the vetoed
    // one in front.
    messages.clear();
    runtime.advance(61s);
    EXPECT_TRUE(mac.machine().asleep());
    EXPECT_EQ(messages,
              (std::vector<std::uint32_t>{SystemPowerMessage::CanSystemSleep, SystemPowerMessage::SystemWillSleep}));
}

TEST_F(SimPower, AnUnansweredWillSleepTimesOutAfterThirtySeconds) {
    auto registration = powerEvents().registerForSystemPower(runtime.main(), [](std::uint32_t, std::intptr_t) {});
    ASSERT_TRUE(registration);
    mac.ctl({"sleep"});
    // 29 s is still inside the window; the 2 s below bring the total to 31 s, just past it.
    runtime.advance(29s);
    EXPECT_FALSE(mac.machine().asleep());
    runtime.advance(2s);
    EXPECT_TRUE(mac.machine().asleep());
}

TEST_F(SimPower, LidCloseSleepsUnlessClamshellSleepIsOff) {
    mac.ctl({"lid", "close"});
    EXPECT_TRUE(mac.machine().asleep()) << "no registrations to wait for";
    // Opening the lid wakes the machine within the command, again without running the runtime.
    mac.ctl({"lid", "open"});
    EXPECT_FALSE(mac.machine().asleep());
    auto props = iokit::registry().properties(*iokit::registry().firstMatchingService("AppleSmartBattery"));
    EXPECT_EQ(Value(*props)["Clamshell"], Value(false));
    mac.ctl({"lid", "close"});
    props = iokit::registry().properties(*iokit::registry().firstMatchingService("AppleSmartBattery"));
    EXPECT_EQ(Value(*props)["Clamshell"], Value(true));
}

TEST_F(SimPower, PowerSourceChangesAreNoticed) {
    int changes = 0;
    // Observed before the cable is pulled, so that the change has a listener.
    auto token = powerEvents().observePowerSourceChanges(runtime.main(), [&] { ++changes; });
    EXPECT_EQ(*powerEvents().providingPowerSource(), kACPowerSource);
    mac.ctl({"unplug"});
    runtime.runUntilIdle();
    // At least one, because a single unplug may be reported more than once.
    EXPECT_GE(changes, 1);
    EXPECT_EQ(*powerEvents().providingPowerSource(), kBatteryPowerSource);
    token.cancel();
    int before = changes;
    mac.ctl({"plug"});
    // The queue is run after the cancel as well; otherwise a callback still waiting in it would go
    // unnoticed.
    runtime.runUntilIdle();
    EXPECT_EQ(changes, before) << "a cancelled observer hears nothing";
}

TEST_F(SimPower, AssertionsAreListedByProcessAndPreventIdleSleep) {
    ASSERT_TRUE(mac.machine().setPowerSetting(false, "sleep", 10));
    auto id = powerEvents().createAssertion(AssertionType::PreventUserIdleSystemSleep, kAssertionLevelOn,
                                            "Voltaro: Disable Sleep Completely");
    ASSERT_TRUE(id);
    auto list = powerEvents().copyAssertionsByProcess();
    ASSERT_TRUE(list);
    // The list is keyed by process id as text, and assertions made through the installed
    // interfaces belong to the test's own process.
    auto mine = Value(*list)[std::to_string(::getpid())];
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine.at(0)["AssertType"], Value("PreventUserIdleSystemSleep"));
    EXPECT_EQ(mine.at(0)["AssertName"], Value("Voltaro: Disable Sleep Completely"));

    // Twice the ten-minute sleep setting, so the machine would have slept long ago without the
    // assertion.
    runtime.advance(20min);
    EXPECT_FALSE(mac.machine().asleep()) << "the assertion holds idle sleep off";
    EXPECT_EQ(powerEvents().releaseAssertion(*id), iokit::kIOReturnSuccess);
    // An id is good for one release; a second release of it reports an error.
    EXPECT_NE(powerEvents().releaseAssertion(*id), iokit::kIOReturnSuccess);
    runtime.advance(10min);
    EXPECT_TRUE(mac.machine().asleep()) << "idle sleep after 10 minutes";
}

TEST_F(SimPower, DisplaySleepsAfterItsIdleTimeUnlessAnAssertionKeepsItOn) {
    ASSERT_TRUE(mac.machine().setPowerSetting(false, "displaysleep", 5));
    // Taken with the display on, as the base for the drop in load checked at the end.
    double load = mac.machine().battery().state().systemLoadWatts;
    auto id = powerEvents().createAssertion(AssertionType::PreventUserIdleDisplaySleep, kAssertionLevelOn,
                                            "Voltaro: Keep Display On");
    ASSERT_TRUE(id);
    runtime.advance(10min);
    EXPECT_FALSE(mac.machine().displayAsleep());
    EXPECT_EQ(powerEvents().releaseAssertion(*id), iokit::kIOReturnSuccess);
    // The idle time counts from the release. Ten minutes have already gone by, yet the display
    // stays on for four more and goes dark once the five are over.
    runtime.advance(4min);
    EXPECT_FALSE(mac.machine().displayAsleep());
    runtime.advance(1min + 1s);
    EXPECT_TRUE(mac.machine().displayAsleep());
    // A dark display takes exactly its own share off the load the battery model sees.
    EXPECT_NEAR(mac.machine().battery().state().systemLoadWatts, load - mac.machine().load().displayWatts, 0.01);
    EXPECT_FALSE(mac.machine().asleep()) << "system sleep stays off";
}

TEST_F(SimPower, AProcessThatGoesAwayLosesItsAssertions) {
    {
        // The inner scope ends this process: when its interfaces are destroyed, its assertions go
        // with them.
        auto other = mac.backends(4242);
        ASSERT_TRUE(other.powerEvents->createAssertion(AssertionType::PreventSystemSleep, kAssertionLevelOn, "held"));
        EXPECT_TRUE(Value(*powerEvents().copyAssertionsByProcess()).contains("4242"));
    }
    EXPECT_FALSE(Value(*powerEvents().copyAssertionsByProcess()).contains("4242"));
    EXPECT_FALSE(powerEvents().createAssertion("NoSuchType", kAssertionLevelOn, "x"));
}

TEST_F(SimPower, LowPowerModeFollowsTheSettingOfTheSourceInUse) {
    std::vector<bool> seen;
    auto token = powerEvents().observeLowPowerMode(runtime.main(), [&](bool on) { seen.push_back(on); });
    // Changes the battery's setting while the adapter is in use, so nothing takes effect until the
    // unplug.
    ASSERT_TRUE(mac.machine().setPowerSetting(true, "lowpowermode", 1));
    EXPECT_FALSE(powerEvents().isLowPowerModeEnabled()) << "on the adapter the AC setting applies";
    mac.ctl({"unplug"});
    runtime.runUntilIdle();
    EXPECT_TRUE(powerEvents().isLowPowerModeEnabled());
    // A single entry shows that the setting change itself was not announced, just the switch that
    // made it apply.
    EXPECT_EQ(seen, std::vector<bool>{true});
}

TEST_F(SimPower, DarwinNotificationsReachRegisteredProcesses) {
    auto other = mac.backends(5151);
    int heard = 0;
    auto reg = other.darwinNotify->registerDispatch("com.apple.system.powersources.chargingtofulloverride",
                                                    runtime.main(), [&](int) { ++heard; });
    EXPECT_EQ(reg.status, kNotifyStatusOk);
    // The command itself makes the machine post this notification.
    mac.ctl({"gauging", "on"});
    runtime.runUntilIdle();
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(darwinNotify().post("com.apple.system.powersources.chargingtofulloverride"), kNotifyStatusOk);
    EXPECT_EQ(darwinNotify().post("something.else"), kNotifyStatusOk);
    runtime.runUntilIdle();
    // One from the command and one from the explicit post, which crosses from one process to the
    // other; the unrelated name in between adds nothing.
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(darwinNotify().post(""), kNotifyStatusInvalidName);
}

TEST_F(SimPower, DistributedNotificationsCarryObjectAndUserInfo) {
    auto other = mac.backends(6161);
    std::vector<DistributedNotification> got;
    auto token =
        other.distributedNotifications->addObserver("com.apple.menuextra.battery.ShowPercentDidChange", runtime.main(),
                                                    [&](const DistributedNotification& n) { got.push_back(n); });
    distributedNotifications().post(
        {"com.apple.menuextra.battery.ShowPercentDidChange", "obj", {{"ShowPercent", true}}});
    // Posted under a name nobody here observes, to show that observers are filtered by name: one
    // notification arrives, not two.
    distributedNotifications().post({"AppleInterfaceThemeChangedNotification", "", {}});
    runtime.runUntilIdle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].object, "obj");
    EXPECT_EQ(Value(got[0].userInfo)["ShowPercent"], Value(true));
}

TEST_F(SimPower, TheModelAdvancesOnTheVirtualClockTimesTheSpeed) {
    mac.ctl({"plug", "96"});
    mac.ctl({"set", "level", "50"});
    mac.ctl({"speed", "60"});
    double t0 = mac.machine().time();
    runtime.advance(10s);
    // 10 s of host time at speed 60 make 600 s of model time.
    EXPECT_NEAR(mac.machine().time() - t0, 600.0, 1.0);
    EXPECT_GT(mac.machine().battery().levelPercent(), 55.0);
}

}  // namespace
