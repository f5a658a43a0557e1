/*
 * Drives the recogniser that turns raw presses, moves and releases into clicks, long presses and
 * pans, using a virtual clock for the one-second threshold. Its three callbacks append to one list
 * of strings, so each test compares both which events came and their order. Pan events carry the
 * horizontal distance from the press point, cut to a whole number.
 */
#include "app/window/flip_dock/flip_dock_gestures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime.h"

namespace {

using namespace std::chrono_literals;
using voltaro::window::FlipDockGestures;
using voltaro::window::PanState;

class FlipDockGesturesTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    std::vector<std::string> events;
    FlipDockGestures gestures{runtime.main(),
                              {[this] { events.push_back("click"); }, [this] { events.push_back("longPress"); },
                               [this](PanState state, QPointF t) {
                                   // Indexed by the enum's value, so this order must match the
                                   // order of the PanState enumerators.
                                   static const char* names[] = {"began", "changed", "ended", "cancelled"};
                                   events.push_back(std::string(names[int(state)]) + " " + std::to_string(int(t.x())));
                               }}};
};

TEST_F(FlipDockGesturesTest, APressHeldOneSecondIsALongPressAndNoClick) {
    gestures.press({10, 10});
    runtime.advance(999ms);
    EXPECT_TRUE(events.empty());
    runtime.advance(1ms);
    EXPECT_EQ(events, std::vector<std::string>{"longPress"});
    runtime.advance(5s);
    gestures.release({10, 10});
    EXPECT_EQ(events, std::vector<std::string>{"longPress"}) << "once, and its release is no click";
}

TEST_F(FlipDockGesturesTest, AShortPressIsAClick) {
    // Released 1 ms before the threshold and 1 point away, this is still a click; the 2 s
    // afterwards show that the release stopped the timer.
    gestures.press({10, 10});
    runtime.advance(999ms);
    gestures.release({11, 10});
    runtime.advance(2s);
    EXPECT_EQ(events, std::vector<std::string>{"click"});
}

TEST_F(FlipDockGesturesTest, ADragPansWithItsTranslationAndIsNeitherClickNorLongPress) {
    gestures.press({10, 10});
    gestures.move({12, 10});  // within the slop
    // The first move beyond the slop yields both "began" and "changed", each with the full 40 - 10
    // = 30; the slop is not subtracted.
    gestures.move({40, 12});
    gestures.move({-20, 12});
    runtime.advance(2s);
    gestures.release({-25, 12});
    EXPECT_EQ(events, (std::vector<std::string>{"began 30", "changed 30", "changed -30", "ended -35"}));
}

TEST_F(FlipDockGesturesTest, HoldingThenDraggingIsALongPressFollowedByAPan) {
    gestures.press({10, 10});
    runtime.advance(1s);
    // The long press leaves the pointer tracked, so one press can start edit mode and go on as a
    // drag from the same point.
    gestures.move({60, 10});
    gestures.release({70, 10});
    EXPECT_EQ(events, (std::vector<std::string>{"longPress", "began 50", "changed 50", "ended 60"}));
}

TEST_F(FlipDockGesturesTest, ALostPointerCancelsThePanAndThePress) {
    gestures.press({10, 10});
    gestures.move({30, 10});
    // A cancelled pan reports 0 instead of its last 20, and the press may no longer ripen into a
    // long press.
    gestures.cancel();
    runtime.advance(2s);
    EXPECT_EQ(events, (std::vector<std::string>{"began 20", "changed 20", "cancelled 0"}));
}

}  // namespace
