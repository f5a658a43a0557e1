// The settings pages' effect on the status item: the real controller on recording stand-ins,
// the pages on its settings store, on virtual time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>

#include "app/menubar/menu_bar_content_model.h"
#include "app/views/switch_toggle.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/settings/menubar_settings_view.h"
#include "app/window/settings/settings_controls.h"
#include "app/window/widgets/toggle_row.h"
#include "app/window/window_pages.h"
#include "tests/menubar/status_bar_fixture.h"
#include "tests/window/page_platform.h"
#include "tests/window/window_fixture.h"

using namespace voltaro;
using namespace voltaro::window;
using namespace voltaro::window::settings;

namespace {

using window::testing::childNamed;

// The pages and the status item's controller share the base fixture's settings, so a click on a
// page reaches the item through the store alone. Members are destroyed in reverse order: the shown
// pages go first, before the timer, platform and shell they were built with.
class SettingsStatusItemTest : public menubar::testing::StatusBarControllerTest {
protected:
    window::testing::ShellWorkspace shell;
    window::testing::PagePlatform pagePlatform{runtime, shell};
    PageTimer timer{runtime.main()};
    window::testing::ShownPages pages{runtime};

    // The fixture's store, shared with the pages without owning it.
    std::shared_ptr<core::SettingsManager> store() { return {std::shared_ptr<void>(), &settings}; }

    // Built through the window's page table, as the shots do, and cast to reach the concrete view.
    AppearanceView& otherPage() {
        WindowServices s;
        s.settingsManager = store();
        auto* page = dynamic_cast<AppearanceView*>(
            makeWindowPages().build(PageContext{SidebarSection::other, s, pagePlatform.environment, timer}));
        EXPECT_TRUE(page);
        return show(page);
    }
    // Made directly, with the fixture's battery as its source, so the preview chips and the item's
    // text draw on the same reading.
    MenuBarSettingsView& menuBarPage() {
        return show(new MenuBarSettingsView(settings, {&battery.published}, pagePlatform.icons));
    }
    template <class P>
    P& show(P* page) {
        return pages.show(page);
    }
    // The next redraw of the status item.
    void redraw() {
        // Pending setting changes are delivered first; the update then rebuilds the text from them
        // without waiting for a timer.
        runtime.runUntilIdle();
        controller->updateStatusItem();
    }
};

TEST_F(SettingsStatusItemTest, MaximumCapacityOffLeavesTheItemsTextAndItsChipAtOnce) {
    battery.published.set(menubar::testing::reading(80));
    makeSettled();
    // The charge is 80, so "95%" in the text can only be the maximum capacity.
    ASSERT_NE(title().find("95%"), std::string::npos);
    AppearanceView& other = otherPage();
    MenuBarSettingsView& menuBar = menuBarPage();
    ToggleRow* row = childNamed<ToggleRow>(other, "showMaxCapacity");
    ASSERT_TRUE(row);
    row->toggle()->click();
    redraw();
    EXPECT_EQ(title().find("95%"), std::string::npos) << title();
    EXPECT_EQ(menuBar.previewChip("maxCapacity"), nullptr);
    // Switched back on from the other page: the row on the first page must follow, which shows
    // that both listen to the store.
    childNamed<PillButton>(menuBar, "showMaxCapacity")->click();
    redraw();
    EXPECT_TRUE(row->isOn());
    // rfind with position 0 matches only at the very start, so this checks the place as well as
    // the presence.
    EXPECT_EQ(title().rfind("95%", 0), 0u) << title();  // back at its place, first
}

TEST_F(SettingsStatusItemTest, QuickToggleThenARightClickInNormalModeDisablesCharging) {
    makeSettled();
    AppearanceView& other = otherPage();
    auto* picker = childNamed<SegmentedPicker>(other, "rightClickPicker");
    ASSERT_TRUE(picker);
    // Segments count from 0, so this picks the second one.
    picker->segment(1)->click();
    runtime.runUntilIdle();
    // The right click acts on the current mode: from normal it must disable charging once and
    // enable nothing.
    charge.mode.set(control::ChargeMode::normal);
    item->click(platform::qt::StatusItemButton::Right);
    EXPECT_EQ(charge.disables, 1);
    EXPECT_EQ(charge.enables, 0);
}

TEST_F(SettingsStatusItemTest, DraggingAChipOntoItsLeftNeighbourReordersTheItemsText) {
    battery.published.set(menubar::testing::reading(80, 30));
    makeSettled();
    const std::string before = title();
    // Cycles must start out left of temperature, or the drag would prove nothing.
    ASSERT_LT(before.find("42次"), before.find("30.0°C"));
    MenuBarSettingsView& page = menuBarPage();
    // Starts the drag on the page directly, then sends the enter and drop events to the chip by
    // hand, so no real pointer drag is needed. The events only point to the mime data, which must
    // outlive both.
    page.beginDrag("temp");
    QMimeData mime;
    mime.setText("temp");
    QDragEnterEvent enter(QPoint(2, 2), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page.previewChip("cycles"), &enter);
    QDropEvent drop(QPointF(2, 2), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page.previewChip("cycles"), &drop);
    // The drop itself has to write the new order to the user defaults, before any redraw.
    EXPECT_EQ(platform::UserDefaults::standard().array("menubarItemOrder").has_value(), true);
    redraw();
    EXPECT_GT(title().find("42次"), title().find("30.0°C")) << title();
}

}  // namespace

namespace {

TEST_F(SettingsStatusItemTest, BlueTintsThePopoverAndTheDashboardAndSurvivesARestart) {
    makeSettled();
    AppearanceView& other = otherPage();
    auto* blue = childNamed<QAbstractButton>(other, "蓝色");
    ASSERT_TRUE(blue);
    blue->click();
    runtime.runUntilIdle();
    const QColor standardBlue = platform::qt::AppearanceProvider::colorForAccent("blue");
    // Red is passed as the other colour, so a blue result can come only from the stored choice;
    // both values of the last flag must give it.
    EXPECT_EQ(menubar::popoverTint(settings.accentColorChoice.get(), QColor(Qt::red), false).rgb(), standardBlue.rgb());
    EXPECT_EQ(menubar::popoverTint(settings.accentColorChoice.get(), QColor(Qt::red), true).rgb(), standardBlue.rgb());
    // A second manager on the same defaults domain stands for the restart: it can know the choice
    // only if the first one wrote it out.
    core::SettingsManager relaunched(platform::UserDefaults::kStandardDomain, logger);
    EXPECT_EQ(relaunched.accentColorChoice.get(), core::AccentColorChoice::blue);
}

}  // namespace
