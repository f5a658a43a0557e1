/*
 * Checks the onboarding manager's stored completion flag, its step range, and its calls out for a
 * settings check and for opening a URL. The fixture hands each manager two lambdas: one counts the
 * checks and returns what `machine` holds at that moment, the other records URLs. Tests therefore
 * change `machine` first and trigger a check afterwards. Deliveries to sinks come through the
 * runtime's queue, so they are looked at after runUntilIdle.
 */
#include "app/window/onboarding/onboarding_manager.h"

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "tests/support/sandbox.h"

namespace {

using voltaro::window::OnboardingManager;
using voltaro::window::SystemSettingsStatus;

class OnboardingManagerTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    SystemSettingsStatus machine;
    int checks = 0;
    std::vector<std::string> opened;

    // Every call builds a new manager over the same defaults domain, which is how a test plays a
    // later launch. The lambdas capture the fixture, so all managers of one test share `checks`
    // and `opened`.
    OnboardingManager make() {
        return OnboardingManager(platform::UserDefaults::kStandardDomain, {[this] {
                                                                               ++checks;
                                                                               return machine;
                                                                           },
                                                                           [this](const std::string& url) {
                                                                               opened.push_back(url);
                                                                               return true;
                                                                           }});
    }
    platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
};

TEST_F(OnboardingManagerTest, TheCompletionFlagIsAStoredBoolAndAMissingKeyReadsFalse) {
    EXPECT_FALSE(make().hasCompletedOnboarding.get());
    ASSERT_TRUE(defaults().set("hasCompletedOnboarding", platform::Value(true)).ok());
    EXPECT_TRUE(make().hasCompletedOnboarding.get());
    ASSERT_TRUE(defaults().set("hasCompletedOnboarding", platform::Value(false)).ok());
    EXPECT_FALSE(make().hasCompletedOnboarding.get());
}

TEST_F(OnboardingManagerTest, CheckAndShowStartsAtStepZeroWithAFreshCheckAlsoWhileRunning) {
    auto manager = make();
    machine = {true, false, true};
    manager.checkAndShowIfNeeded();
    EXPECT_TRUE(manager.showOnboarding.get());
    EXPECT_EQ(manager.currentStep.get(), 0);
    EXPECT_EQ(manager.systemStatus.get(), (SystemSettingsStatus{true, false, true}));

    manager.setStep(2);
    machine = {false, true, false};
    manager.checkAndShowIfNeeded();
    EXPECT_EQ(manager.currentStep.get(), 0) << "reset while running";
    EXPECT_EQ(manager.systemStatus.get(), (SystemSettingsStatus{false, true, false})) << "and checked again";
    // Exactly two, one per checkAndShowIfNeeded: neither building the manager nor setStep runs a
    // check.
    EXPECT_EQ(checks, 2);
}

TEST_F(OnboardingManagerTest, TheCheckPublishesOneValue) {
    auto manager = make();
    int deliveries = 0;
    // dropFirst leaves out the value a sink gets on subscribing, so the one delivery counted is
    // the check's own: the three flags travel together as one struct.
    auto token = manager.systemStatus.sink([&](const SystemSettingsStatus&) { ++deliveries; }, {.dropFirst = true});
    machine = {true, true, true};
    manager.checkSystemSettings();
    runtime.runUntilIdle();
    EXPECT_EQ(deliveries, 1);
}

TEST_F(OnboardingManagerTest, CompleteAndSkipAreTheSameAndFinal) {
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skip" : "complete");
        // The first round leaves the flag stored as true; without this removal the second round's
        // manager would open no onboarding.
        ASSERT_TRUE(defaults().remove("hasCompletedOnboarding").ok());
        auto manager = make();
        manager.checkAndShowIfNeeded();
        std::vector<std::string> order;
        // Both sinks write into one list, which makes the order across the two properties visible:
        // completion has to be announced before the window is told to hide.
        auto a = manager.hasCompletedOnboarding.sink([&](bool) { order.push_back("completed"); }, {.dropFirst = true});
        auto b = manager.showOnboarding.sink([&](bool) { order.push_back("hidden"); }, {.dropFirst = true});
        skip ? manager.skipOnboarding() : manager.completeOnboarding();
        runtime.runUntilIdle();
        EXPECT_EQ(order, (std::vector<std::string>{"completed", "hidden"}));
        EXPECT_FALSE(manager.showOnboarding.get());
        platform::UserDefaults::resetAll();
        EXPECT_EQ(defaults().object("hasCompletedOnboarding"), platform::Value(true)) << "stored on disk";

        // `checks` keeps growing over both rounds, so the next launch is compared with a count
        // taken just before it.
        const int checksBefore = checks;
        auto next = make();
        next.checkAndShowIfNeeded();
        EXPECT_FALSE(next.showOnboarding.get()) << "the next launch opens no onboarding";
        EXPECT_EQ(checks, checksBefore) << "and runs no check";
    }
}

TEST_F(OnboardingManagerTest, TheStepStaysWithinItsFourStepsAndBatterySettingsGoThroughTheOpener) {
    auto manager = make();
    // Out-of-range steps are clamped, not refused: 7 becomes 3, the last step, and -1 becomes 0.
    manager.setStep(7);
    EXPECT_EQ(manager.currentStep.get(), 3);
    manager.setStep(-1);
    EXPECT_EQ(manager.currentStep.get(), 0);
    manager.openBatterySettings();
    EXPECT_EQ(opened, std::vector<std::string>{"x-apple.systempreferences:com.apple.Battery-Settings.extension"});
}

}  // namespace
