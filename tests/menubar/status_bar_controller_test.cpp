/*
 * Runs the status-item controller against fakes: battery readings, charge modes, notifications and
 * clicks go in, and the item's icon, text and tooltip, the panel's state and the services' call
 * counts are read back. Time moves only when a test advances it, so the one-second redraw limit,
 * the three-second icon hold and the delayed system check can be tested to their edges. Counts of
 * assignments, not just values, show whether a redraw really touched the item.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <limits>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/menubar/status_bar_controller.h"
#include "app/shell/app_delegate.h"
#include "platform/format.h"
#include "platform/notification_center.h"
#include "platform/qt/fake_status_item.h"
#include "platform/runtime.h"
#include "tests/menubar/status_bar_fixture.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"

using namespace voltaro::menubar;
using namespace voltaro::menubar::testing;
using voltaro::control::ChargeMode;
using voltaro::core::RightClickBehavior;
using voltaro::telemetry::BatteryStatus;

TEST_F(StatusBarControllerTest, TheFirstIconAndTextAreDrawnBeforeAnySubscription) {
    // Published before make(), so the reading is there for the very first draw.
    battery.published.set(reading(80));
    make();
    EXPECT_EQ(item->imageAssignments, 1);
    // The leading 95% does not follow the published level of 80; the level goes to the icon and
    // the tooltip.
    EXPECT_EQ(title(), "95%      42次      30.0°C      --");
    EXPECT_EQ(item->image().size(), QSize(54, 30));
    EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(panel->behavior(), PopoverBehavior::transient);
    EXPECT_TRUE(panel->animates());
}

TEST_F(StatusBarControllerTest, TheToolTipNamesTheLevelOnceThereIsASample) {
    make();
    EXPECT_EQ(item->toolTip(), "Voltaro");
    battery.published.set(reading(64.4));
    advance(2);
    EXPECT_EQ(item->toolTip(), QString::fromUtf8("Voltaro · 64%"));
    const int assignments = item->toolTipAssignments;
    // 64.4 and 64.3 both round to 64, so the text is equal and the item must be left alone. The
    // two-second advances get past the redraw limit.
    battery.published.set(reading(64.3));
    advance(2);
    EXPECT_EQ(item->toolTipAssignments, assignments);  // the same text is not set again
}

TEST_F(StatusBarControllerTest, ThreePublicationsInAThirdOfASecondRedrawNowAndOnceASecondLater) {
    makeSettled();
    int before = item->titleAssignments;
    battery.published.set(reading(80, 30));
    runtime.runUntilIdle();
    // The first reading after a quiet spell is drawn at once and starts a one-second window.
    EXPECT_EQ(item->titleAssignments, before + 1);
    advance(0.1);
    battery.published.set(reading(80, 31));
    advance(0.2);
    battery.published.set(reading(80, 32));
    runtime.runUntilIdle();
    // The readings at 0.1 s and 0.3 s fall inside the window, so they share one pending update and
    // the old text stays.
    EXPECT_TRUE(controller->hasPendingUpdate());
    EXPECT_NE(title().find("30.0°C"), std::string::npos);
    advance(0.69);  // 0.99 s after the first
    EXPECT_NE(title().find("30.0°C"), std::string::npos);
    // 0.1 + 0.2 + 0.69 + 0.01 makes one full second since the first redraw. The update then draws
    // the latest reading, 32; 31 is never shown, so three publications cost two assignments.
    advance(0.01);
    EXPECT_NE(title().find("32.0°C"), std::string::npos);
    EXPECT_EQ(item->titleAssignments, before + 2);
    EXPECT_FALSE(controller->hasPendingUpdate());
}

TEST_F(StatusBarControllerTest, WithThePanelShownEveryPublicationRedrawsAtOnce) {
    makeSettled();
    controller->togglePopover();
    ASSERT_TRUE(panel->visible);
    for (double t : {33.0, 34.0, 35.0}) {
        battery.published.set(reading(80, t));
        runtime.runUntilIdle();
        EXPECT_NE(title().find(platform::formatC("%.1f°C", t)), std::string::npos);
        EXPECT_FALSE(controller->hasPendingUpdate());
        // Far less than a second passes between readings, so with the panel hidden the second and
        // third would have been held back.
        advance(0.05);
    }
}

TEST_F(StatusBarControllerTest, TheTwentyFirstIconStateLeavesElevenInTheCache) {
    makeSettled();
    // The start-up icon already fills one slot, so the nineteen levels below bring the cache to
    // 20.
    ASSERT_EQ(controller->iconCacheSize(), 1u);
    for (int level = 1; level <= 19; ++level) {
        battery.published.set(reading(level));
        // Called directly so that each level is drawn at once; through publications alone the
        // redraw limit would merge them.
        controller->updateStatusItem();
    }
    EXPECT_EQ(controller->iconCacheSize(), 20u);
    battery.published.set(reading(20));
    controller->updateStatusItem();
    // The twenty-first state exceeds the limit of 20 and ten entries go, 21 - 10 = 11. The cache
    // is trimmed, not emptied.
    EXPECT_EQ(controller->iconCacheSize(), 11u);
}

TEST_F(StatusBarControllerTest, AnUnchangedRedrawReassignsNeitherImageNorText) {
    battery.published.set(reading(64));
    makeSettled();
    int images = item->imageAssignments, titles = item->titleAssignments;
    controller->updateStatusItem();
    controller->updateStatusItem();
    EXPECT_EQ(item->imageAssignments, images);
    EXPECT_EQ(item->titleAssignments, titles);
}

TEST_F(StatusBarControllerTest, TheTextIsPlainInEveryState) {
    charge.mode.set(ChargeMode::discharging);
    BatteryStatus s = reading(95);  // the health reading equals the charge text
    s.power = -15;
    makeSettled();
    battery.published.set(s);
    // Three seconds cover the hold on a changed icon state, so the discharging state is really the
    // displayed one when the colours are checked.
    advance(3);
    controller->updateStatusItem();
    ASSERT_TRUE(controller->visualStateStore().displayed.get()->isDischarging);
    for (const auto& run : item->title().runs) EXPECT_FALSE(run.colour) << run.text.toStdString();
}

TEST_F(StatusBarControllerTest, AHeldIconStateIsDrawnWhenItsHoldEndsWithoutANewPublication) {
    BatteryStatus idle = reading(80);
    idle.isPluggedIn = true;
    battery.published.set(idle);
    makeSettled();
    ASSERT_EQ(controller->visualStateStore().displayed.get(), (MenuBarVisualState{.isPluggedIdle = true}));
    BatteryStatus charging = idle;
    charging.isCharging = true;
    battery.published.set(charging);
    runtime.runUntilIdle();
    // The new state differs from the displayed one, so it is held and a timer is started for the
    // end of the hold.
    EXPECT_TRUE(controller->hasIconDebounceTimer());
    int images = item->imageAssignments;
    advance(2.9);
    EXPECT_EQ(controller->visualStateStore().displayed.get(), (MenuBarVisualState{.isPluggedIdle = true}));
    // 2.9 + 0.1 reaches the three seconds. Nothing is published in between, so the timer alone
    // must cause the redraw.
    advance(0.1);
    EXPECT_EQ(controller->visualStateStore().displayed.get(), (MenuBarVisualState{.isCharging = true}));
    EXPECT_EQ(item->imageAssignments, images + 1);
    EXPECT_FALSE(controller->hasIconDebounceTimer());
}

TEST_F(StatusBarControllerTest, SwitchingToDarkRebuildsTheIconOnceAndARepeatOnlyLogs) {
    // Logging has to be on before the changes, since the checks at the end read the log text.
    logger.setEnabled(true);
    battery.published.set(reading(70));
    makeSettled();
    int images = item->imageAssignments;
    dark = true;
    // Changing `dark` tells the controller nothing; the posted notification makes it look again.
    distributed.post({kThemeChangedNotification, "", {}});
    runtime.runUntilIdle();
    EXPECT_EQ(item->imageAssignments, images + 1);
    // One entry, not two: the icons drawn for the light bar are dropped when the appearance flips.
    EXPECT_EQ(controller->iconCacheSize(), 1u);
    distributed.post({kThemeChangedNotification, "", {}});
    runtime.runUntilIdle();
    EXPECT_EQ(item->imageAssignments, images + 1);
    std::string log = logText();
    EXPECT_NE(log.find("[MenuBar] 外观切换通知到达"), std::string::npos) << log;
    EXPECT_NE(log.find("[MenuBar] 菜单栏明暗变化：浅色→深色，重建图标"), std::string::npos) << log;
    EXPECT_NE(log.find("[MenuBar] 外观通知忽略：明暗未变（深色）"), std::string::npos) << log;
}

TEST_F(StatusBarControllerTest, ASpaceChangeRechecksTheAppearanceOnTheNextTurn) {
    logger.setEnabled(true);
    makeSettled();
    int images = item->imageAssignments;
    dark = true;
    // No theme notification is posted here, so the change of desktop by itself has to trigger the
    // check.
    workspace.changeSpace();
    runtime.runUntilIdle();
    EXPECT_EQ(item->imageAssignments, images + 1);
    std::string log = logText();
    EXPECT_NE(log.find("[MenuBar] 桌面切换通知到达"), std::string::npos) << log;
    EXPECT_NE(log.find("[MenuBar] 菜单栏明暗变化：浅色→深色，重建图标"), std::string::npos) << log;
}

TEST_F(StatusBarControllerTest, RightClicks) {
    makeSettled();
    // Expected calls for one right click in each charge mode. Limited is the one mode that asks
    // for enable; the rest ask for disable.
    struct Case {
        const char* name;
        ChargeMode mode;
        int enables, disables;
    } quick[] = {{"normal disables", ChargeMode::normal, 0, 1},
                 {"limited enables", ChargeMode::limited, 1, 0},
                 {"discharging disables", ChargeMode::discharging, 0, 1},
                 {"sailing disables", ChargeMode::sailing, 0, 1},
                 {"calibration disables", ChargeMode::calibration, 0, 1},
                 {"heat protection disables", ChargeMode::overheatProtect, 0, 1}};
    settings.rightClickBehavior.set(RightClickBehavior::quickToggle);
    for (const auto& c : quick) {
        SCOPED_TRACE(c.name);
        // The fake's counters add up over clicks, so they are cleared for each case.
        charge.enables = charge.disables = 0;
        charge.mode.set(c.mode);
        item->click(platform::qt::StatusItemButton::Right);
        EXPECT_EQ(charge.enables, c.enables);
        EXPECT_EQ(charge.disables, c.disables);
        EXPECT_FALSE(panel->visible);
    }

    settings.rightClickBehavior.set(RightClickBehavior::openMenu);
    item->click(platform::qt::StatusItemButton::Right);
    EXPECT_TRUE(panel->visible);
    // With openMenu a right click toggles, so the second one closes the panel.
    item->click(platform::qt::StatusItemButton::Right);
    EXPECT_FALSE(panel->visible);

    settings.rightClickBehavior.set(RightClickBehavior::showApp);
    int openSettings = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        voltaro::core::kOpenSettingsNotification, nullptr, nullptr, [&](const auto&) { ++openSettings; });
    item->click(platform::qt::StatusItemButton::Right);
    EXPECT_EQ(activations, 1);
    // Checked right after the click without draining the runtime, so the notification has to be
    // delivered within the click.
    EXPECT_EQ(openSettings, 1);
    EXPECT_FALSE(panel->visible);
}

TEST_F(StatusBarControllerTest, PresentingAndClosingTellTheServices) {
    makeSettled();
    item->setAnchorRect({1300, 876, 30, 24});
    item->click(platform::qt::StatusItemButton::Left);
    ASSERT_TRUE(panel->visible);
    EXPECT_EQ(panel->shownUnder.back(), QRectF(1300, 876, 30, 24));
    EXPECT_EQ(battery.begins, 1);
    EXPECT_EQ(battery.panelOpenCalls, std::vector<bool>{true});
    EXPECT_EQ(sampling.starts, 1);

    panel->delegate.popoverDidShow();
    // The test plays the panel's part and reports that it is shown. The begin counted at the click
    // is matched by an end only now, so the pair spans the opening.
    EXPECT_EQ(battery.ends, 1);
    advance(0.09);
    EXPECT_EQ(systemCheck.checks, 0);
    // 0.09 + 0.01 makes 0.1 s, the delay between the panel being shown and the system check.
    advance(0.01);
    EXPECT_EQ(systemCheck.checks, 1);

    // Both are set so that closing has something to clear; an edit or drag must not survive into
    // the next opening.
    settings.popoverEditMode.set(true);
    settings.draggingPopoverWidget.set("specs");
    item->click(platform::qt::StatusItemButton::Left);
    EXPECT_FALSE(panel->visible);
    EXPECT_EQ(battery.begins, 2);
    // Closing is paired like opening: the begin comes with the click, the end with this report.
    // Sampling stops and the edit state is checked after it.
    panel->delegate.popoverDidClose();
    EXPECT_EQ(battery.ends, 2);
    EXPECT_EQ(battery.panelOpenCalls, (std::vector<bool>{true, false}));
    EXPECT_EQ(sampling.stops, 1);
    EXPECT_FALSE(settings.popoverEditMode.get());
    EXPECT_FALSE(settings.draggingPopoverWidget.get());
}

TEST_F(StatusBarControllerTest, SettingsBindings) {
    makeSettled();
    ASSERT_FALSE(application.policies.empty());
    EXPECT_EQ(application.policies.back(), voltaro::core::ActivationPolicy::accessory);
    settings.showDockIcon.set(true);
    runtime.runUntilIdle();
    EXPECT_EQ(application.policies.back(), voltaro::core::ActivationPolicy::regular);

    settings.hideMenubarIcon.set(true);
    runtime.runUntilIdle();
    EXPECT_FALSE(item->isVisible());

    settings.popoverAnimationEnabled.set(false);
    runtime.runUntilIdle();
    EXPECT_FALSE(panel->animates());

    settings.draggingPopoverWidget.set("health");
    settings.popoverEditMode.set(true);
    runtime.runUntilIdle();
    // Entering edit mode keeps the dragged key; leaving it is what clears the key.
    EXPECT_EQ(settings.draggingPopoverWidget.get(), "health");
    settings.popoverEditMode.set(false);
    runtime.runUntilIdle();
    EXPECT_FALSE(settings.draggingPopoverWidget.get());
}

TEST_F(StatusBarControllerTest, ShowingTheNumberEmptiesTheCacheAndReachesTheGlyph) {
    battery.published.set(reading(100));
    makeSettled();
    QImage without = item->image();
    settings.showPercentageInIcon.set(true);
    advance(2);
    // The old icon was drawn without the number, so it is dropped and just the new one remains.
    EXPECT_EQ(controller->iconCacheSize(), 1u);
    EXPECT_NE(item->image(), without);
}

TEST_F(StatusBarControllerTest, ANonFiniteLevelAndHealthAreDrawnSafely) {
    // NaN fails every ordered comparison and has no defined conversion to an integer, so both
    // values need handling before they are compared or printed as whole numbers. Showing the
    // number in the icon sends the level through that path as well.
    BatteryStatus s = reading(std::numeric_limits<double>::quiet_NaN());
    s.healthPercentage = std::numeric_limits<double>::quiet_NaN();
    battery.published.set(s);
    settings.showPercentageInIcon.set(true);
    makeSettled();
    EXPECT_EQ(title().substr(0, 3), "--%");
    EXPECT_EQ(item->image().size(), QSize(54, 30));
    // An unknown level must not be taken for a low one.
    EXPECT_FALSE(controller->visualStateStore().displayed.get()->isLowPower);
}
