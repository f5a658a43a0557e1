/*
 * Checks a lock that follows two settings: it is locked while both are on, unless unlock() was
 * called. The unlock lives in the lock object alone and ends with the next change of
 * completelyDisableSleep. Changes reach the lock through the runtime's queue, so tests run it
 * until idle before they expect a new state.
 */
#include "app/window/settings_lock.h"

#include <gtest/gtest.h>

#include "tests/window/window_fixture.h"

namespace {

using voltaro::window::SettingsLock;

class SettingsLockTest : public ::testing::Test, protected voltaro::window::testing::WindowGround {
protected:
    void set(bool lockWhileSleepDisabled, bool sleepDisabled) {
        settings->lockSettingsWhileSleepDisabled.set(lockWhileSleepDisabled);
        settings->completelyDisableSleep.set(sleepDisabled);
        // Drains the queue so that a lock built next starts from settled settings.
        runtime.runUntilIdle();
    }
};

TEST_F(SettingsLockTest, LockedOnlyWhileBothSettingsAreOn) {
    struct Case {
        bool lockWhileSleepDisabled;
        bool sleepDisabled;
        bool locked;
    };
    const Case cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lockWhileSleepDisabled << c.sleepDisabled);
        set(c.lockWhileSleepDisabled, c.sleepDisabled);
        // Built anew for each case, so the result comes from the values found at construction and
        // not from a change.
        SettingsLock lock(*settings);
        EXPECT_EQ(lock.isLocked(), c.locked);
    }
}

TEST_F(SettingsLockTest, AnUnlockLastsUntilSleepDisablingNextChanges) {
    set(true, true);
    SettingsLock lock(*settings);
    std::vector<bool> reported;
    lock.onChange = [&](bool locked) { reported.push_back(locked); };
    lock.unlock();
    EXPECT_FALSE(lock.isLocked());
    // The other setting leaves the unlock alone.
    settings->lockSettingsWhileSleepDisabled.set(false);
    settings->lockSettingsWhileSleepDisabled.set(true);
    runtime.runUntilIdle();
    EXPECT_FALSE(lock.isLocked());
    // Off (no lock: the condition fails), then on again: locked again.
    settings->completelyDisableSleep.set(false);
    runtime.runUntilIdle();
    EXPECT_FALSE(lock.isLocked());
    settings->completelyDisableSleep.set(true);
    runtime.runUntilIdle();
    EXPECT_TRUE(lock.isLocked());
    // unlock() reported false and locking again reported true. Turning sleep disabling off added
    // nothing, as the lock was already open.
    EXPECT_EQ(reported, (std::vector{false, true}));
}

TEST_F(SettingsLockTest, OffAndOnAgainWithinOneTurnStillLocksAgain) {
    set(true, true);
    SettingsLock lock(*settings);
    lock.unlock();
    // A scheduled task turning it off and the popover turning it on before the queue runs.
    settings->completelyDisableSleep.set(false);
    // The value ends as it began, so comparing only the settled value would miss the change; each
    // write has to count.
    settings->completelyDisableSleep.set(true);
    runtime.runUntilIdle();
    EXPECT_TRUE(lock.isLocked());
    // The unlock itself has to be gone, not just outweighed.
    EXPECT_FALSE(lock.isUnlockedThisSession());
}

TEST_F(SettingsLockTest, WritingTheSameValueIsNoChange) {
    set(true, true);
    SettingsLock lock(*settings);
    lock.unlock();
    settings->completelyDisableSleep.set(true);
    runtime.runUntilIdle();
    EXPECT_FALSE(lock.isLocked());
}

TEST_F(SettingsLockTest, NothingIsStored) {
    set(true, true);
    {
        SettingsLock lock(*settings);
        lock.unlock();
    }
    // Same settings, new object: the first lock's unlock ended with it.
    SettingsLock next(*settings);
    EXPECT_TRUE(next.isLocked());
}

}  // namespace
