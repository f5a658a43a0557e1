/*
 * Checks when the page timer ticks, on a virtual clock so that no test waits in real time. The
 * five-second period begins with the first subscription, and a handler ticks until its token is
 * cancelled or the timer is destroyed. Pausing stops the ticks, and resuming starts a whole new
 * period.
 */
#include "app/window/page_timer.h"

#include <gtest/gtest.h>

#include "platform/runtime.h"

namespace {

using platform::seconds;
using voltaro::window::PageTimer;

class PageTimerTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
};

TEST_F(PageTimerTest, FiresEveryFiveSecondsFromTheFirstSubscription) {
    PageTimer timer(runtime.main());
    EXPECT_FALSE(timer.isRunning());
    // Had the period begun at construction, a tick would come 3 seconds after subscribing, at
    // second 10, and the zero below would fail.
    runtime.advance(seconds(7));
    int ticks = 0;
    auto token = timer.subscribe([&] { ++ticks; });
    EXPECT_TRUE(timer.isRunning());
    runtime.advance(seconds(4.9));
    EXPECT_EQ(ticks, 0);
    runtime.advance(seconds(0.1));
    EXPECT_EQ(ticks, 1);
    runtime.advance(seconds(10));
    // Ten more seconds bring the ticks at 10 and 15 seconds after subscribing.
    EXPECT_EQ(ticks, 3);
}

TEST_F(PageTimerTest, EveryHandlerTicksUntilItsTokenGoes) {
    PageTimer timer(runtime.main());
    int first = 0, second = 0;
    auto a = timer.subscribe([&] { ++first; });
    auto b = timer.subscribe([&] { ++second; });
    runtime.advance(seconds(5));
    a.cancel();
    runtime.advance(seconds(5));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

TEST_F(PageTimerTest, StopsWithTheTimerEvenWhileATokenLives) {
    int ticks = 0;
    platform::Cancellable token;
    {
        // The inner scope destroys the timer while the token outside it lives on.
        PageTimer timer(runtime.main());
        token = timer.subscribe([&] { ++ticks; });
        runtime.advance(seconds(5));
    }
    runtime.advance(seconds(20));
    EXPECT_EQ(ticks, 1);
    token.cancel();  // after the timer: harmless
}

TEST_F(PageTimerTest, AHandlerMayCancelItselfWhileTicking) {
    PageTimer timer(runtime.main());
    int ticks = 0;
    platform::Cancellable token;
    // The handler captures `token` by reference, so it must be declared first. It is assigned by
    // the time the clock moves and the handler runs.
    token = timer.subscribe([&] {
        ++ticks;
        token.cancel();
    });
    // Three periods pass, but the cancel inside the first tick leaves the count at 1.
    runtime.advance(seconds(15));
    EXPECT_EQ(ticks, 1);
}

// Off screen (the window closed, minimised or covered) the page's timer stands still; back on
// screen it ticks a whole period later.
TEST_F(PageTimerTest, APausedTimerTicksNothingAndStartsItsPeriodAgainWhenResumed) {
    PageTimer timer(runtime.main());
    int ticks = 0;
    auto token = timer.subscribe([&] { ++ticks; });
    runtime.advance(seconds(5));
    ASSERT_EQ(ticks, 1);
    timer.setPaused(true);
    EXPECT_FALSE(timer.isRunning());
    // Twelve periods' worth of time; none of these ticks is made up for after resuming.
    runtime.advance(seconds(60));
    EXPECT_EQ(ticks, 1) << "a paused timer ticked";
    timer.setPaused(false);
    EXPECT_TRUE(timer.isRunning());
    runtime.advance(seconds(4.9));
    EXPECT_EQ(ticks, 1);
    runtime.advance(seconds(0.1));
    EXPECT_EQ(ticks, 2);
    // A page built while the window is off screen waits for it too.
    PageTimer later(runtime.main());
    later.setPaused(true);
    int laterTicks = 0;
    auto laterToken = later.subscribe([&] { ++laterTicks; });
    EXPECT_FALSE(later.isRunning());
    runtime.advance(seconds(10));
    EXPECT_EQ(laterTicks, 0);
}

}  // namespace
