// The reference behaviour service against the in-process simulated Mac: its power assertions
// as the machine lists them, the screen lock on the lid's closing edge under the 3.0 s poll,
// and the charge pause at the machine's sleep.
#include "app/control/reference_behavior_service.h"
#include "app/core/settings_manager.h"
#include "sim/in_process_machine.h"
#include "tests/control/charge_test_support.h"

namespace voltaro::control::testing {
namespace {

using Assertions = std::set<std::pair<std::string, std::string>>;
// Passed to the simulated backends and used again to look up the assertions, which are listed
// under the process number as text. Both uses must agree, or the lookup finds nothing.
constexpr int kApplicationPid = 4321;

// Adds a simulated Mac to the charge fixture, both on the same virtual runtime, so a single
// advance moves the polls, the power events and the charge service together. The members are built
// in order: the Mac from the runtime, the backends from the Mac, and the reference service from
// the backends.
class ReferenceBehaviorTest : public ChargeFixture {
protected:
    sim::InProcessMachine mac{runtime};
    platform::Backends backends = mac.backends(kApplicationPid);
    std::shared_ptr<core::SettingsManager> settings = std::make_shared<core::SettingsManager>();
    // Counts the calls of the lock callback in place of locking a screen. It is declared before
    // the service, whose callback refers to it, and so outlives this fixture's hold on the
    // service.
    int locks = 0;
    std::shared_ptr<ReferenceBehaviorService> reference =
        ReferenceBehaviorService::create(runtime, *backends.powerEvents, *backends.registry, [this] { ++locks; });

    // Without the charge service the weak pointer is empty, which is enough for the assertion and
    // lid tests. With it, the service starts first and the calls of that start are dropped, so
    // later checks see what sleep and wake cause.
    void startReference(bool withChargeService = false) {
        std::weak_ptr<ChargeService> charge;
        if (withChargeService) {
            store("autoDischargeEnabled", false);
            startService(true, 60.0);
            helper->takeCalls();
            charge = service;
        }
        reference->start(settings, charge);
        runtime.runUntilIdle();
    }
    // Returns a set, so the listing order does not matter, but two identical assertions collapse
    // into one. A test about duplicates has to count the raw entries. A failed query and a process
    // without assertions both give an empty set.
    Assertions applicationAssertions() {
        Assertions held;
        auto all = backends.powerEvents->copyAssertionsByProcess();
        if (!all) return held;
        auto mine = all->find(std::to_string(kApplicationPid));
        if (mine == all->end() || !mine->second.isArray()) return held;
        for (const auto& entry : *mine->second.arrayPtr()) {
            if (!entry.isDictionary()) continue;
            const auto& d = *entry.dictionaryPtr();
            held.insert({d.at("AssertType").stringValue(), d.at("AssertName").stringValue()});
        }
        return held;
    }
};

const std::pair<std::string, std::string> kDisplay{"PreventUserIdleDisplaySleep", "Voltaro: Keep Display On"};
const std::pair<std::string, std::string> kSleep{"PreventUserIdleSystemSleep", "Voltaro: Disable Sleep Completely"};

TEST_F(ReferenceBehaviorTest, AssertionsAreHeldExactlyWhileTheirSettingsAsk) {
    startReference();
    EXPECT_EQ(applicationAssertions(), Assertions{}) << "mirrorMacOS and sleep allowed hold nothing";
    settings->completelyDisableSleep.set(true);
    runtime.runUntilIdle();
    EXPECT_EQ(applicationAssertions(), Assertions{kSleep});
    settings->completelyDisableSleep.set(true);  // twice in a row: still one
    runtime.runUntilIdle();
    EXPECT_EQ(applicationAssertions(), Assertions{kSleep});
    settings->displayOffWhenInactivePolicy.set(core::DisplayOffPolicy::keepOn);
    runtime.runUntilIdle();
    EXPECT_EQ(applicationAssertions(), (Assertions{kSleep, kDisplay}));
    // Turning both settings off also exposes an assertion taken twice: the set above would hide
    // the second one, but it would still be listed here if just one were released.
    settings->completelyDisableSleep.set(false);
    settings->displayOffWhenInactivePolicy.set(core::DisplayOffPolicy::mirrorMacOS);
    runtime.runUntilIdle();
    EXPECT_EQ(applicationAssertions(), Assertions{});
}

TEST_F(ReferenceBehaviorTest, SettingsAlreadyOnAtStartAreHeldOnce) {
    settings->completelyDisableSleep.set(true);
    settings->displayOffWhenInactivePolicy.set(core::DisplayOffPolicy::keepOn);
    startReference();
    runtime.advance(1s);
    auto all = backends.powerEvents->copyAssertionsByProcess();
    ASSERT_TRUE(all);
    // Counts the raw list, because the set would show two entries even if an assertion were held
    // twice.
    EXPECT_EQ((*all)[std::to_string(kApplicationPid)].arrayPtr()->size(), 2u);
    EXPECT_EQ(applicationAssertions(), (Assertions{kSleep, kDisplay}));
}

TEST_F(ReferenceBehaviorTest, ClosingLidLocksOnceOnTheNextPoll) {
    settings->lockScreenWhenClosed.set(true);
    startReference();
    mac.ctl({"set", "level", "60"});
    mac.ctl({"plug", "96"});
    mac.ctl({"lid", "close"});
    // Just short of the first poll. The lid is sampled and not reported at once, so up to 3.0 s
    // can pass between closing and locking.
    runtime.advance(2999ms);
    EXPECT_EQ(locks, 0) << "no poll before 3.0 s";
    runtime.advance(1ms);
    EXPECT_EQ(locks, 1);
    // Spans three more polls that all see a closed lid; the lock belongs to the change from open
    // to closed, not to the closed state.
    runtime.advance(9s);
    EXPECT_EQ(locks, 1) << "staying closed does not lock again";
    mac.ctl({"lid", "open"});
    // One poll has to see the open lid. Opened and closed again between two polls, it would look
    // as if it had stayed closed.
    runtime.advance(3s);
    mac.ctl({"lid", "close"});
    runtime.advance(3s);
    EXPECT_EQ(locks, 2);
    // The lid stays closed through this part. Switching off forgets the last state, so the first
    // poll after switching on treats the closed lid as newly closed and locks a third time.
    settings->lockScreenWhenClosed.set(false);
    runtime.advance(3s);
    settings->lockScreenWhenClosed.set(true);
    runtime.advance(3s);
    EXPECT_EQ(locks, 3) << "the remembered lid was reset when polling stopped";
    settings->lockScreenWhenClosed.set(false);
    mac.ctl({"lid", "open"});
    mac.ctl({"lid", "close"});
    runtime.advance(9s);
    EXPECT_EQ(locks, 3) << "no polling while the setting is off";
}

// The two lists hold the helper writes expected after the sleep and after the wake, in order;
// empty lists mean that the service must leave charging alone.
struct PauseCase {
    const char* name;
    bool settingOn;
    std::vector<std::string> atSleep;
    std::vector<std::string> atWake;
};
// Lets GoogleTest show a case by its name in failures; without it the structure would be printed
// as raw bytes.
void PrintTo(const PauseCase& c, std::ostream* os) {
    *os << c.name;
}

class SleepPause : public ReferenceBehaviorTest, public ::testing::WithParamInterface<PauseCase> {};
TEST_P(SleepPause, StopsChargingAtSleepAndRestoresItAtWake) {
    const auto& c = GetParam();
    settings->stopChargingWhenSleeping.set(c.settingOn);
    startReference(true);
    // Charging has to be on beforehand, or there would be nothing to pause and nothing to restore.
    ASSERT_TRUE(service->isChargingEnabled.get());
    ASSERT_EQ(mac.ctl({"sleep"}).exitCode, 0);
    runtime.advance(1s);
    // Taking the writes also empties the record, so the check after the wake sees the later ones
    // alone.
    EXPECT_EQ(helper->takeWrites(), c.atSleep);
    ASSERT_EQ(mac.ctl({"wake"}).exitCode, 0);
    runtime.advance(1s);
    EXPECT_EQ(helper->takeWrites(), c.atWake);
}
INSTANTIATE_TEST_SUITE_P(Cases, SleepPause,
                         ::testing::Values(PauseCase{"on", true, {"disableCharging"}, {"enableCharging"}},
                                           PauseCase{"off", false, {}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The machine's sleep with a charge switch queued just before it: the switch is dropped, and an
// hour of readings under the charge band never switches charging on before the wake.
TEST_F(ReferenceBehaviorTest, SleepPauseHoldsThroughAnHourOfSleep) {
    settings->stopChargingWhenSleeping.set(true);
    startReference(true);
    battery->publish(61.0);  // the decision's own queued write lands 0.5 s later
    // Sleep comes 0.3 s after the reading, while the write due at 0.5 s is still waiting. The
    // following second passes that point, so a write that had not been dropped would have gone
    // out.
    runtime.advance(300ms);
    ASSERT_EQ(mac.ctl({"sleep"}).exitCode, 0);
    runtime.advance(1s);
    ASSERT_EQ(helper->chargeKey, 2);
    for (int minute = 0; minute < 60; ++minute) {
        // The level falls from 59.0 to 58.41 over the hour, so every reading gives the charge
        // decision a reason to switch charging on. Checking the key each minute names the moment
        // at which the pause gave way.
        battery->publish(59.0 - minute * 0.01);
        runtime.advance(1min);
        ASSERT_EQ(helper->chargeKey, 2) << "charging came back during the sleep, minute " << minute;
    }
    ASSERT_EQ(mac.ctl({"wake"}).exitCode, 0);
    runtime.advance(1s);
    EXPECT_EQ(helper->chargeKey, 0);
}

// Switched off during the sleep: the wake writes nothing, and the pause still ends with it.
TEST_F(ReferenceBehaviorTest, SleepPauseEndsWithTheWakeWhenTheSettingWentOff) {
    settings->stopChargingWhenSleeping.set(true);
    startReference(true);
    ASSERT_EQ(mac.ctl({"sleep"}).exitCode, 0);
    runtime.advance(1s);
    ASSERT_EQ(helper->chargeKey, 2);
    settings->stopChargingWhenSleeping.set(false);
    ASSERT_EQ(mac.ctl({"wake"}).exitCode, 0);
    runtime.advance(1s);
    // Nothing was taken since the start, so this list covers both the sleep and the wake; a single
    // entry leaves no room for a write at the wake.
    EXPECT_EQ(helper->takeWrites(), std::vector<std::string>{"disableCharging"}) << "the wake wrote nothing";
    // A new low reading tests that the pause is really over: if it still held, the decision would
    // be suppressed and the key would stay at 2.
    battery->publish(58.0);
    runtime.advance(3s);
    EXPECT_EQ(helper->chargeKey, 0) << "the decision charges again after the wake";
}

}  // namespace
}  // namespace voltaro::control::testing
