// The popover's window on virtual time (offscreen, animation off): another application's press
// closes it and is remembered, so the item's host reporting that same press as a click does not
// reopen it; without a compositor the window is clipped to its rounded shape; a closed window
// gives back its native window.
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <algorithm>
#include <QImage>
#include <QWindow>

#include "app/menubar/menu_bar_panel.h"
#include "platform/qt/event_monitor.h"
#include "platform/qt/screen_model.h"
#include "tests/menubar/status_bar_fixture.h"

using namespace voltaro::menubar;
using namespace voltaro::menubar::testing;

namespace {

using namespace std::chrono_literals;

// Goes in through the global monitor's delivery and names no target window. The tests run the
// runtime until idle afterwards, before they look at the panel.
void pressInAnotherApplication() {
    platform::qt::MonitoredEvent press;
    press.type = platform::qt::MonitoredEventType::LeftMouseDown;
    press.position = {200, 600};
    platform::qt::deliverGlobalPress(press);
}

// A plain function, because the option and the test table hold a bare function pointer rather than
// a callable with state.
bool notComposited() {
    return false;
}

class MenuBarPanelTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget exists; the panels are built in the
    // test bodies, which run after this.
    void SetUp() override { voltaro::testing::guiApplication(); }

    platform::VirtualRuntime runtime;
    FakeWorkspace workspace;
    // Built from the workspace and the runtime's main queue, so it has to be declared after both;
    // members are destroyed in reverse order.
    platform::qt::ScreenModel screens{workspace, runtime.main()};

    // Animation is off by default so that show and close take effect without waiting for Qt's
    // animations, which run on real time and not on the virtual clock. A test that wants them
    // turns them on again. The panel refers to fixture members, so it must not outlive the
    // fixture.
    std::unique_ptr<MenuBarPanel> makePanel(MenuBarPanel::Options options = {}) {
        auto panel = std::make_unique<MenuBarPanel>(runtime, screens, workspace, options);
        panel->setAnimates(false);
        return panel;
    }
};

TEST_F(MenuBarPanelTest, AnOutsidePressClosesThePanelAndIsRemembered) {
    auto panel = makePanel();
    panel->show({1300, 876, 30, 24}, nullptr);
    ASSERT_TRUE(panel->isVisible());
    runtime.advance(platform::seconds(1));
    // Taken 1 s after the show, so the remembered time cannot be mistaken for the time of opening.
    // The later close comes another second on, so a close that overwrote the value would also be
    // noticed.
    const platform::MonoTime pressedAt = runtime.now();
    pressInAnotherApplication();
    runtime.runUntilIdle();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->outsidePressCloseAt(), std::optional(pressedAt));

    // A close of its own (Escape, the item) is no outside press: the time stays the press's.
    runtime.advance(platform::seconds(1));
    panel->show({1300, 876, 30, 24}, nullptr);
    panel->performClose();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->outsidePressCloseAt(), std::optional(pressedAt));
}

TEST_F(MenuBarPanelTest, AnApplicationDefinedPanelIgnoresOutsidePresses) {
    auto panel = makePanel();
    panel->setBehavior(PopoverBehavior::applicationDefined);
    panel->show({1300, 876, 30, 24}, nullptr);
    pressInAnotherApplication();
    runtime.runUntilIdle();
    EXPECT_TRUE(panel->isVisible());
    // An ignored press leaves no time behind either; a recorded one could make the item swallow a
    // later click.
    EXPECT_FALSE(panel->outsidePressCloseAt());
}

// The content grows, and shrinks again before the growth has finished animating (edit mode
// ended at once): the window ends at the content's last size, not at the growth's target.
TEST_F(MenuBarPanelTest, AResizeRightAfterAnAnimatedOneEndsAtTheLastSize) {
    auto panel = makePanel();
    panel->setAnimates(true);
    panel->setContentSize({438, 309});
    panel->show({1300, 876, 30, 24}, nullptr);
    // Looks the animations up afresh on each call, so those created or deleted in between are
    // counted correctly. The search covers only objects parented below the panel.
    auto animating = [&] {
        const auto animations = panel->findChildren<QAbstractAnimation*>();
        return std::any_of(animations.begin(), animations.end(),
                           [](auto* a) { return a->state() == QAbstractAnimation::Running; });
    };
    // Two clocks are at work: the virtual second gets past the 0.35 s after opening in which
    // resizes are immediate, and the spin then waits in real time for the opening animation to
    // end.
    runtime.advance(platform::seconds(1));
    ASSERT_TRUE(voltaro::testing::spinUntil([&] { return !animating(); }, 5s));
    panel->setContentSize({438, 500});  // animated
    ASSERT_TRUE(animating()) << "the growth did not animate";
    // The virtual clock has not moved since the growth began, so the gap is 0 s. The change of 191
    // pt would otherwise be large enough to animate.
    panel->setContentSize({438, 309});  // within 0.12 s of the last: at once
    // Once nothing animates any more, the window has the last size.
    ASSERT_TRUE(voltaro::testing::spinUntil([&] { return !animating(); }, 5s));
    ASSERT_TRUE(panel->windowFrame());
    EXPECT_EQ(panel->windowFrame()->height(), 309);
}

// The null function pointer in the second row leaves the panel to its own check, which finds the
// offscreen platform composited.
TEST_F(MenuBarPanelTest, WithoutACompositorTheWindowIsClippedToItsRoundedShape) {
    struct Case {
        const char* name;
        bool (*composited)();
        bool masked;
    } cases[] = {{"no compositor", &notComposited, true}, {"offscreen composites", nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto panel = makePanel({.windowsAreComposited = c.composited});
        panel->show({1300, 876, 30, 24}, nullptr);
        KeyPanel* window = panel->window();
        EXPECT_EQ(window->isMaskedToShape(), c.masked);
        // A widget without a mask reports an empty region, so emptiness is the exact opposite of
        // being masked.
        EXPECT_EQ(window->mask().isEmpty(), !c.masked);
        if (!c.masked) continue;
        const QRegion mask = window->mask();
        // The points sit just inside the bounding rectangle: near a corner they fall outside the
        // rounding, at the middle of an edge inside the shape. Together they tell a rounded mask
        // from both a full rectangle and an overly small one.
        EXPECT_FALSE(mask.contains(QPoint(2, 2))) << "top-left corner";
        EXPECT_FALSE(mask.contains(QPoint(window->width() - 3, window->height() - 3))) << "bottom-right corner";
        EXPECT_TRUE(mask.contains(QPoint(window->width() / 2, 1))) << "the top edge's middle";
        EXPECT_TRUE(mask.contains(QPoint(1, window->height() / 2))) << "the left edge's middle";
        // The mask follows a new size.
        window->resize(438, 500);
        // 497 is 500 - 3, the same corner offset at the new height. No event loop runs after the
        // resize, so the mask has to be updated within it.
        EXPECT_FALSE(window->mask().contains(QPoint(window->width() - 3, 497)));
        EXPECT_TRUE(window->mask().contains(QPoint(219, 497)));
    }
}

TEST_F(MenuBarPanelTest, AClosedPanelGivesBackItsNativeWindowAndTheNextShowMakesItAgain) {
    auto panel = makePanel({.windowsAreComposited = &notComposited});
    KeyPanel* window = panel->window();
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        panel->show({1300, 876, 30, 24}, nullptr);
        ASSERT_TRUE(panel->isVisible());
        ASSERT_NE(window->windowHandle(), nullptr);
        EXPECT_TRUE(window->windowHandle()->isVisible());
        EXPECT_TRUE(window->isMaskedToShape());
        EXPECT_FALSE(window->mask().isEmpty());
        panel->performClose();
        runtime.runUntilIdle();
        EXPECT_FALSE(panel->isVisible());
        // No native window is left, so no backing store of the window's size either.
        EXPECT_EQ(window->windowHandle(), nullptr);
        EXPECT_FALSE(window->testAttribute(Qt::WA_WState_Created));
    }
}

class ReopenGuardTest : public StatusBarControllerTest {
protected:
    FakeWorkspace panelWorkspace;
    platform::qt::ScreenModel screens{panelWorkspace, runtime.main()};
    // Not owned: ownership moves on through the factory's return value. It shows that the factory
    // ran and a real panel is in use.
    MenuBarPanel* realPanel = nullptr;

    // The base set-up comes first, since the steps after it use what it prepares. The factory must
    // be in place before makeSettled, by whose end the panel has been made. The raw pointer is
    // taken before the move, which leaves the local one null.
    void SetUp() override {
        StatusBarControllerTest::SetUp();
        settings.popoverAnimationEnabled.set(false);
        panelFactory = [this] {
            auto made = std::make_unique<MenuBarPanel>(runtime, screens, panelWorkspace, MenuBarPanel::Options{});
            realPanel = made.get();
            return std::unique_ptr<PopoverPanel>(std::move(made));
        };
        makeSettled();
    }
};

TEST_F(ReopenGuardTest, TheHostsClickRightAfterAnOutsidePressCloseDoesNotReopen) {
    struct Case {
        const char* name;
        bool outsidePresses;  // the StatusNotifierItem: the host draws the item
        platform::qt::StatusItemButton button;
        voltaro::core::RightClickBehavior rightClick;
        double after;
        bool reopens;
    } cases[] = {
        {"bus, 0.29 s", true, platform::qt::StatusItemButton::Left, voltaro::core::RightClickBehavior::openMenu, 0.29,
         false},
        {"bus, 0.31 s", true, platform::qt::StatusItemButton::Left, voltaro::core::RightClickBehavior::openMenu, 0.31,
         true},
        {"bus, right click opening the menu, 0.29 s", true, platform::qt::StatusItemButton::Right,
         voltaro::core::RightClickBehavior::openMenu, 0.29, false},
        {"strip, 0.29 s", false, platform::qt::StatusItemButton::Left, voltaro::core::RightClickBehavior::openMenu,
         0.29, true},
        {"strip, at once", false, platform::qt::StatusItemButton::Left, voltaro::core::RightClickBehavior::openMenu,
         0.0, true},
    };
    ASSERT_NE(realPanel, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        item->setPressesArriveAsOutsidePresses(c.outsidePresses);
        settings.rightClickBehavior.set(c.rightClick);
        // Each row opens the panel by a click, closes it by an outside press and clicks again
        // after the given delay. On the bus 0.29 s falls inside the 0.3 s guard and 0.31 s outside
        // it; on the strip the guard does not apply, so even 0.0 s reopens.
        item->click(platform::qt::StatusItemButton::Left);
        runtime.runUntilIdle();
        ASSERT_TRUE(controller->isPopoverVisible());
        advance(2);
        pressInAnotherApplication();
        runtime.runUntilIdle();
        ASSERT_FALSE(controller->isPopoverVisible());
        advance(c.after);
        item->click(c.button);
        runtime.runUntilIdle();
        EXPECT_EQ(controller->isPopoverVisible(), c.reopens);
        // The next row's first click must find the panel closed, or it would close it instead of
        // opening it.
        if (controller->isPopoverVisible()) controller->closePopover();
        runtime.runUntilIdle();
        // Moves past the guard: without it, the click opening the second row would come 0.29 s
        // after this row's press and be swallowed.
        advance(2);
    }
    // Inside the guard a panel that opened some other way still closes on the click.
    item->setPressesArriveAsOutsidePresses(true);
    item->click(platform::qt::StatusItemButton::Left);
    runtime.runUntilIdle();
    advance(2);
    pressInAnotherApplication();
    runtime.runUntilIdle();
    advance(0.1);
    // Opening directly is not subject to the guard, even 0.1 s after the press.
    controller->presentPopover();
    ASSERT_TRUE(controller->isPopoverVisible());
    advance(0.1);
    // This click comes 0.2 s after the press, still within the guard, which blocks opening but not
    // closing.
    item->click(platform::qt::StatusItemButton::Left);
    runtime.runUntilIdle();
    EXPECT_FALSE(controller->isPopoverVisible());
}

}  // namespace
