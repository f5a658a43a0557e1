/*
 * Pins down the panel's decisions without creating a window: where it opens, how it resizes, which
 * events close it and when a click may open it. Placement and event rules are free functions,
 * checked against tables of facts and expected answers. Showing, closing and resizing go through a
 * MenuBarPanelState on virtual time, where a completion is accepted only while the generation
 * number it carries is still current. That state carries over within a test, so the order of calls
 * and clock advances matters.
 */
#include <gtest/gtest.h>

#include "app/menubar/menu_bar_panel_model.h"
#include "platform/runtime.h"

using namespace voltaro::menubar;

namespace {

const QRectF kVisible{0, 0, 1440, 876};  // a 1440 x 900 screen under a 24 pt menu bar

// Coordinates grow upwards, so the panel hangs below its anchor: y = 876 - 4 - 307 = 565, and x =
// 700 + 20 - 219 = 501 centres it. At the right edge 1430 - 219 = 1211 is pulled back to 1440 - 4
// - 438 = 998. On the narrow screen both margins cannot hold, and 300 - 4 - 438 = -142 stands
// although it runs off the left side.
TEST(PanelShowFrame, OpensUnderTheAnchorInsideTheVisibleFrame) {
    struct Case {
        const char* name;
        QRectF anchor;
        std::optional<QRectF> visible;
        QSizeF size;
        QRectF expected;
    } cases[] = {
        {"centred under the item", {700, 876, 40, 24}, kVisible, {438, 307}, {501, 565, 438, 307}},
        {"far right edge keeps 4 pt", {1420, 876, 20, 24}, kVisible, {438, 307}, {998, 565, 438, 307}},
        {"far left edge keeps 4 pt", {0, 876, 20, 24}, kVisible, {438, 307}, {4, 565, 438, 307}},
        {"anchor below the visible top", {700, 500, 40, 24}, kVisible, {438, 307}, {501, 189, 438, 307}},
        {"taller than the screen keeps its bottom", {700, 876, 40, 24}, kVisible, {438, 1000}, {501, 4, 438, 1000}},
        {"narrow screen: the right margin wins",
         {100, 476, 20, 24},
         QRectF(0, 0, 300, 476),
         {438, 307},
         {-142, 165, 438, 307}},
        {"no screen: 1440 x 900 at the origin", {1420, 900, 20, 1}, std::nullopt, {438, 307}, {998, 589, 438, 307}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panelShowFrame(c.anchor, c.visible, c.size), c.expected);
    }
}

class PanelStateTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    MenuBarPanelState state;
    QRectF frame{998, 565, 438, 307};

    // The old size and the frame both come from the tracked frame, and the target is stored back
    // as if the window were already there, even for an animated plan. Calls therefore build on
    // each other: after resizeTo(400), a second resizeTo(400) has nothing to change.
    ResizePlan resizeTo(double height, bool visible = true, bool animates = true) {
        ResizeRequest r{QSizeF(438, frame.height()), QSizeF(438, height), frame, kVisible, visible, animates};
        auto plan = state.resize(r, runtime.now());
        if (plan.kind != ResizePlan::Kind::unchanged) frame = plan.target;
        return plan;
    }
    void advance(double s) { runtime.advance(platform::seconds(s)); }
};

TEST_F(PanelStateTest, AStaleFadeOutDoesNotOrderTheWindowOut) {
    int shown = state.beginShow(runtime.now());
    EXPECT_TRUE(state.finishFadeIn(shown, true));
    EXPECT_EQ(state.phase(), MenuBarPanelState::Phase::shown);
    auto closing = state.beginClose(true);
    ASSERT_TRUE(closing);
    // Showing again supersedes the close's generation, so the fade-out that completes late is
    // refused; accepting it would hide a panel that is being shown.
    int reshown = state.beginShow(runtime.now());  // during the fade-out
    EXPECT_FALSE(state.finishFadeOut(*closing));
    EXPECT_TRUE(state.finishFadeIn(reshown, true));
    EXPECT_EQ(state.phase(), MenuBarPanelState::Phase::shown);
}

TEST_F(PanelStateTest, CloseWhileHiddenDoesNothingAndAStaleFadeInIsIgnored) {
    EXPECT_FALSE(state.beginClose(false));
    EXPECT_EQ(state.generation(), 0);
    int first = state.beginShow(runtime.now());
    auto closing = state.beginClose(true);
    // The close began after this fade-in, which makes the fade-in's completion stale, while the
    // close's own is still current and leads to hidden.
    EXPECT_FALSE(state.finishFadeIn(first, true));
    EXPECT_TRUE(state.finishFadeOut(*closing));
    EXPECT_EQ(state.phase(), MenuBarPanelState::Phase::hidden);
    int again = state.beginShow(runtime.now());
    EXPECT_FALSE(state.finishFadeIn(again, false));  // the window went away meanwhile
}

TEST_F(PanelStateTest, ResizeDecisions) {
    state.beginShow(runtime.now());
    advance(0.2);
    EXPECT_EQ(resizeTo(400).kind, ResizePlan::Kind::immediate) << "within 0.35 s of opening";
    advance(1);
    EXPECT_EQ(resizeTo(400).kind, ResizePlan::Kind::unchanged) << "same size twice";
    auto small = resizeTo(401.5);
    EXPECT_EQ(small.kind, ResizePlan::Kind::immediate) << "1.5 pt";
    EXPECT_DOUBLE_EQ(small.target.y() + small.target.height(), 565 + 307) << "top edge fixed";
    advance(1);
    // By now the opening is 2.2 s back and the last resize 1 s back, and the panel grows by 98.5
    // pt, so neither timing nor size stands against animating.
    auto grow = resizeTo(500);
    EXPECT_EQ(grow.kind, ResizePlan::Kind::animated);
    EXPECT_EQ(grow.target, QRectF(998, 872 - 500, 438, 500));
    // Kept because the next resize outdates this generation: its completion is then refused
    // although 300 is far from the 520 wanted.
    int animated = state.resizeGeneration();
    advance(0.05);
    auto second = resizeTo(520);
    EXPECT_EQ(second.kind, ResizePlan::Kind::immediate) << "0.05 s after the previous";
    EXPECT_DOUBLE_EQ(second.target.y() + second.target.height(), 872);
    // The first animation's completion must not snap the frame back.
    EXPECT_FALSE(state.finishResize(animated, 300, 520));
    advance(1);
    auto third = resizeTo(600);
    ASSERT_EQ(third.kind, ResizePlan::Kind::animated);
    // True tells the caller to put the frame on its target: 10 pt short of 600 needs that, 0.4 pt
    // short does not.
    EXPECT_TRUE(state.finishResize(state.resizeGeneration(), 590, 600));
    EXPECT_FALSE(state.finishResize(state.resizeGeneration(), 599.6, 600));
}

// Both changes are large and 1 s clear of the opening and of each other, so what rules out an
// animation is the flag passed in: animates in the first step, visible in the second.
TEST_F(PanelStateTest, AnimationOffOrHiddenResizesAtOnce) {
    state.beginShow(runtime.now());
    advance(1);
    EXPECT_EQ(resizeTo(500, true, false).kind, ResizePlan::Kind::immediate);
    advance(1);
    auto hidden = resizeTo(300, false, true);
    EXPECT_EQ(hidden.kind, ResizePlan::Kind::immediate);
}

TEST_F(PanelStateTest, AnAnimatedTargetStaysFourPointsAboveTheVisibleBottom) {
    state.beginShow(runtime.now());
    advance(1);
    // With the top held at 872 the bottom would land at 872 - 1000 = -128; the bottom margin takes
    // precedence and lifts y to 4.
    auto plan = resizeTo(1000);
    ASSERT_EQ(plan.kind, ResizePlan::Kind::animated);
    EXPECT_EQ(plan.target.y(), 4);
}

// Fields a row omits keep their defaults. A press that closes the panel is still passed on, so the
// window under it receives it, whereas a closing Escape is consumed. Application-defined behaviour
// suppresses the close on a press but not on Escape. In the second row the anchor flag is true
// without a window, and that alone must be enough to pass the press on.
TEST(LocalEventAction, TheEventTable) {
    using Type = LocalEventFacts::Type;
    using enum LocalEventAction;
    struct Case {
        const char* name;
        LocalEventFacts facts;
        LocalEventAction expected;
    } cases[] = {
        {"press on the status item", {.type = Type::leftMouseDown, .hasWindow = true, .isAnchorWindow = true}, passOn},
        {"press with no window and no anchor window", {.type = Type::leftMouseDown, .isAnchorWindow = true}, passOn},
        {"press in a normal window", {.type = Type::leftMouseDown, .hasWindow = true}, closeAndPassOn},
        {"right press with no window", {.type = Type::rightMouseDown}, closeAndPassOn},
        {"press in the panel",
         {.type = Type::leftMouseDown, .hasWindow = true, .isPanelWindow = true, .windowLevel = 101},
         passOn},
        {"press in a window above the panel",
         {.type = Type::leftMouseDown, .hasWindow = true, .windowLevel = 101},
         passOn},
        {"press outside, application-defined",
         {.type = Type::leftMouseDown, .hasWindow = true, .behavior = PopoverBehavior::applicationDefined},
         passOn},
        {"escape in the panel",
         {.type = Type::keyDown, .hasWindow = true, .isPanelWindow = true, .windowLevel = 101, .isEscape = true},
         closeAndConsume},
        {"escape, application-defined",
         {.type = Type::keyDown,
          .hasWindow = true,
          .isPanelWindow = true,
          .windowLevel = 101,
          .isEscape = true,
          .behavior = PopoverBehavior::applicationDefined},
         closeAndConsume},
        {"escape aimed at a window at the panel's level",
         {.type = Type::keyDown, .hasWindow = true, .windowLevel = 101, .isEscape = true},
         passOn},
        {"escape aimed at a normal window",
         {.type = Type::keyDown, .hasWindow = true, .isEscape = true},
         closeAndConsume},
        {"another key in the panel", {.type = Type::keyDown, .hasWindow = true, .isPanelWindow = true}, passOn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(localEventAction(c.facts), c.expected);
    }
}

TEST(OutsideEvents, OtherApplicationsMenusAndActivations) {
    EXPECT_TRUE(closesOnOutsideEvent(PopoverBehavior::transient));
    EXPECT_TRUE(closesOnOutsideEvent(PopoverBehavior::semitransient));
    EXPECT_FALSE(closesOnOutsideEvent(PopoverBehavior::applicationDefined));
    // Activation closes the panel only for a known application other than this one: 4242 against
    // 100 does, 100 against 100 does not.
    EXPECT_TRUE(closesOnActivation(PopoverBehavior::transient, 4242, 100));
    EXPECT_FALSE(closesOnActivation(PopoverBehavior::transient, 100, 100)) << "this application itself";
    EXPECT_FALSE(closesOnActivation(PopoverBehavior::transient, std::nullopt, 100)) << "no application entry";
    EXPECT_FALSE(closesOnActivation(PopoverBehavior::applicationDefined, 4242, 100));
}

TEST(ItemClick, TheHostsOwnPressDoesNotReopenWhatItClosed) {
    struct Case {
        const char* name;
        std::optional<double> sinceOutsidePressClose;
        bool outsidePresses;
        bool opens;
    } cases[] = {
        {"never closed by an outside press", std::nullopt, true, true},
        {"the same press", 0.0, true, false},
        {"just inside the guard", 0.29, true, false},
        {"at the guard", 0.3, true, true},
        {"after the guard", 0.31, true, true},
        {"our own item's presses are local", 0.0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(itemClickOpensPanel(c.sinceOutsidePressClose, c.outsidePresses, 0.3), c.opens);
    }
}

}  // namespace
