// The "菜单栏" and "翻盖" pages and the other page's menu-bar, helper and look sections,
// offscreen on the real settings store in a sandbox on virtual time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "app/views/switch_toggle.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/settings/flip_dock_section.h"
#include "app/window/settings/menubar_sections.h"
#include "app/window/settings/menubar_settings_view.h"
#include "app/window/settings/popover_settings_view.h"
#include "app/window/settings/settings_controls.h"
#include "app/window/widgets/toggle_row.h"
#include "app/window/window_pages.h"
#include "platform/notification_center.h"
#include "tests/control/charge_test_support.h"
#include "tests/window/window_fixture.h"

using namespace voltaro;
using namespace voltaro::window;
using namespace voltaro::window::settings;

namespace {

using voltaro::window::testing::childNamed;

// Reports the missing object name as a failure at this point, so the log says which chip was
// sought, and still returns null to the caller.
PillButton* chipNamed(const std::vector<PillButton*>& chips, const QString& objectName) {
    for (auto* chip : chips)
        if (chip->objectName() == objectName) return chip;
    ADD_FAILURE() << objectName.toStdString();
    return nullptr;
}

// Fixture for pages on one settings store. The published battery, calibration, threshold, sailing
// and limit values belong to the fixture and are handed to the menu-bar page by address, so a test
// drives the page by setting them and then letting the runtime settle.
class SettingsPagesTest : public ::testing::Test, protected voltaro::window::testing::WindowGround {
protected:
    PageTimer timer{runtime.main()};
    platform::Published<telemetry::BatteryStatus> battery;
    platform::Published<control::CalibrationPhase> calibration{control::CalibrationPhase::idle};
    platform::Published<double> threshold{38.0};
    platform::Published<bool> sailing{false};
    platform::Published<int> limit{80};
    // Stays null unless a derived fixture creates a service. It is read while the other page is
    // being built, so it has to be set before otherPage() is called.
    std::shared_ptr<control::ChargeService> charge;
    // Declared last so that it is destroyed first, before the published values the shown pages
    // point to.
    voltaro::window::testing::ShownPages pages{runtime};

    // The last argument picks the chip arrangement: the flow layout by default, the adaptive grid
    // when it is false.
    MenuBarSettingsView& menuBarPage(bool chipFlow = true) {
        auto* page =
            new MenuBarSettingsView(*settings, {&battery, &calibration, &threshold, &sailing, &limit}, icons, chipFlow);
        return show(page);
    }
    PopoverSettingsView& popoverPage() { return show(new PopoverSettingsView(*settings, icons)); }
    // Goes through the window's page registry instead of the constructor, so the registration and
    // the wiring of the services are exercised too. The cast checks that the section yields the
    // expected view.
    AppearanceView& otherPage() {
        WindowServices s = services();
        s.chargeService = charge;
        auto* page = dynamic_cast<AppearanceView*>(
            makeWindowPages().build(PageContext{SidebarSection::other, s, environment, timer}));
        EXPECT_TRUE(page);
        return show(page);
    }
    template <class P>
    P& show(P* page) {
        return pages.show(page);
    }
    void settle() { runtime.runUntilIdle(); }
    // Clicks the switch inside the row, as a user would. The assertion leaves just this function
    // when the row is null, so the calling test goes on after the failure.
    static void flip(ToggleRow* row) {
        ASSERT_TRUE(row);
        row->toggle()->click();
    }
    // Delivers the drag enter and the drop straight to the widget, with no real drag loop or
    // pointer. Events sent this way are handled before the call returns, so the MIME data may live
    // on the stack.
    static void sendDragEnter(QWidget* target, const QString& text) {
        QMimeData mime;
        mime.setText(text);
        QDragEnterEvent enter(QPoint(2, 2), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(2, 2), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }
};

TEST_F(SettingsPagesTest, TheWindowRegistersBothPages) {
    // The pages are built from the registry and destroyed at the end of each turn without being
    // shown.
    for (SidebarSection section : {SidebarSection::flipDock, SidebarSection::menuBar}) {
        std::unique_ptr<QWidget> page(makeWindowPages().build(PageContext{section, services(), environment, timer}));
        EXPECT_TRUE(dynamic_cast<PopoverSettingsView*>(page.get()) || dynamic_cast<MenuBarSettingsView*>(page.get()));
    }
}

TEST_F(SettingsPagesTest, ThePreviewReadsTheBatteryAndFollowsItsPublications) {
    MenuBarSettingsView& page = menuBarPage();
    EXPECT_EQ(page.windowTitle(), "菜单栏");
    telemetry::BatteryStatus s;
    // A temperature of 0 lies below the bound for showing one, so the chip must be missing
    // although its setting is on. The later 31.24 makes it appear with one decimal.
    s.temperature = 0;
    s.healthPercentage = 87.4;
    battery.set(s);
    settle();
    EXPECT_EQ(page.previewChip("temp"), nullptr);
    s.temperature = 31.24;
    battery.set(s);
    settle();
    ASSERT_TRUE(page.previewChip("temp"));
    EXPECT_EQ(page.previewChip("temp")->text(), "31.2°");
    EXPECT_EQ(page.previewChip("maxCapacity")->text(), "容量 87%");
    EXPECT_EQ(page.emptyPreviewLabel()->isVisible(), false);
}

TEST_F(SettingsPagesTest, ChipsInvertTheirFlagsAndClearAllEmptiesThePreview) {
    MenuBarSettingsView& page = menuBarPage();
    PillButton* voltage = chipNamed(page.catalogueChips(), "showVoltage");
    ASSERT_TRUE(voltage);
    telemetry::BatteryStatus s;
    s.voltage = 12.6;
    battery.set(s);
    settle();
    // Voltage starts switched off, so the click turns it on, and the chip appears without the page
    // being rebuilt.
    voltage->click();
    settle();
    EXPECT_TRUE(settings->showVoltage.get());
    EXPECT_TRUE(platform::UserDefaults::standard().boolean("showVoltage"));
    ASSERT_TRUE(page.previewChip("voltage"));
    EXPECT_EQ(page.previewChip("voltage")->text(), "12.60V");

    // "macOS 条件" and "低于 20% 变红" add nothing to the preview.
    auto before = page.shownItems();
    chipNamed(page.catalogueChips(), "showMacOSStatus")->click();
    settle();
    // This click switches the low-power colour off. The check after the clear depends on it, since
    // clearing must leave the colour setting as it finds it.
    chipNamed(page.catalogueChips(), "lowPowerColorEnabled")->click();
    settle();
    EXPECT_EQ(page.shownItems(), before);

    page.clearButton()->click();
    settle();
    EXPECT_TRUE(page.shownItems().empty());
    EXPECT_TRUE(page.emptyPreviewLabel()->isVisible());
    EXPECT_EQ(page.previewChip("voltage"), nullptr);
    EXPECT_FALSE(settings->lowPowerColorEnabled.get());  // kept as it was

    // Resetting does not undo the clear; it writes the page's own defaults, which leave percentage
    // as the single item.
    page.resetButton()->click();
    settle();
    ASSERT_EQ(page.shownItems().size(), 1u);
    EXPECT_EQ(page.shownItems()[0].id, "percentage");
}

// The strip's gap is the spacing setting (at least 2) on every change of it, with the readings
// unchanged; chips that a clear removes are hidden at once, before they are deleted.
TEST_F(SettingsPagesTest, ThePreviewGapFollowsTheSpacingAndClearedChipsLeaveAtOnce) {
    telemetry::BatteryStatus s;
    s.temperature = 31.2;
    battery.set(s);
    settle();
    MenuBarSettingsView& page = menuBarPage();
    // Measures the free space between the right edge of the first chip and the left edge of its
    // neighbour. The layout is activated first, since the positions may be out of date after a
    // change of spacing. A missing chip gives -1, which no expected gap equals.
    auto gap = [&] {
        page.previewStrip()->layout()->activate();
        PreviewChip* first = page.previewChip("maxCapacity");
        PreviewChip* second = page.previewChip("cycles");
        EXPECT_TRUE(first && second);
        return first && second ? second->x() - (first->x() + first->width()) : -1;
    };
    EXPECT_EQ(gap(), 6);
    // Each pair holds the slider value and the gap drawn for it. 0 and 1 are stored as chosen but
    // drawn as 2, so the lower limit applies to the strip and not to the setting.
    for (auto [value, expected] : {std::pair{20, 20}, {0, 2}, {1, 2}, {9, 9}}) {
        page.spacingSlider()->setValue(value);
        settle();
        EXPECT_EQ(settings->menuBarItemSpacing.get(), value);
        EXPECT_EQ(gap(), expected) << "spacing " << value;
    }

    page.clearButton()->click();
    settle();
    // The chips have no meta-object of their own: found by type, not by qobject_cast.
    int removed = 0;
    for (QWidget* child : page.previewStrip()->findChildren<QWidget*>()) {
        if (!dynamic_cast<PreviewChip*>(child)) continue;
        // Counted so that the loop cannot pass by finding no chips: some must still exist as
        // children, and each of those must be hidden.
        ++removed;
        EXPECT_FALSE(child->isVisible()) << child->objectName().toStdString() << " still drawn";
    }
    EXPECT_GT(removed, 0) << "the removed chips await their deletion";
    EXPECT_TRUE(page.emptyPreviewLabel()->isVisible());
}

// The two flags are moved to opposite corners. With no Dock icon the warning shows even though the
// menu-bar icon is visible, and with a Dock icon it stays away even though the menu-bar icon is
// hidden.
TEST_F(SettingsPagesTest, TheDockWarningFollowsTheDockIconAlone) {
    MenuBarSettingsView& page = menuBarPage();
    settings->showDockIcon.set(false);
    settle();
    settings->hideMenubarIcon.set(false);
    settle();
    EXPECT_TRUE(page.dockWarning()->isVisible());
    settings->showDockIcon.set(true);
    settle();
    settings->hideMenubarIcon.set(true);
    settle();
    EXPECT_FALSE(page.dockWarning()->isVisible());
}

TEST_F(SettingsPagesTest, ADragOntoTheLeftNeighbourRewritesTheOrderAndADropClearsTheMark) {
    MenuBarSettingsView& page = menuBarPage();
    telemetry::BatteryStatus s;
    s.temperature = 30;
    battery.set(s);
    settle();
    ASSERT_EQ(page.shownItems().size(), 4u);  // maxCapacity, cycles, temp, time
    PreviewChip* cycles = page.previewChip("cycles");
    // Marks the chip as dragged without a mouse. The mark, and not the text carried by the drag,
    // tells the page which item to move.
    page.beginDrag("temp");
    settle();
    EXPECT_EQ(page.draggingItemID.get(), "temp");
    sendDragEnter(cycles, "temp");
    settle();
    // The order was maxCapacity, cycles, temp, time. Taking temp out and putting it back before
    // cycles gives this list, which is stored with every shown id, not just the moved one.
    EXPECT_EQ(settings->menubarItemOrder.get(), (std::vector<std::string>{"maxCapacity", "temp", "cycles", "time"}));
    EXPECT_EQ(page.draggingItemID.get(), std::nullopt);
    EXPECT_EQ(page.shownItems()[1].id, "temp");
    // The same chip widgets stand in the new order.
    EXPECT_EQ(page.previewChip("cycles"), cycles);
    EXPECT_LT(page.previewChip("temp")->x(), cycles->x());

    // Text from elsewhere is accepted and changes nothing.
    auto order = settings->menubarItemOrder.get();
    // No drag was begun on this page, so there is no marked item and the reorder has nothing to
    // store, even though the target is a valid chip.
    sendDragEnter(page.previewChip("time"), "hello");
    settle();
    EXPECT_EQ(settings->menubarItemOrder.get(), order);
    EXPECT_EQ(page.draggingItemID.get(), std::nullopt);
}

TEST_F(SettingsPagesTest, StatusChipsShowTheChargeStateWithTheirTooltips) {
    MenuBarSettingsView& page = menuBarPage();
    const auto& chips = page.statusChipButtons();
    ASSERT_EQ(chips.size(), 4u);
    // The limit is still the fixture's 80 here, so the fourth chip begins inactive and its tooltip
    // says so. Raising it to 100 switches both the check mark and the tooltip.
    EXPECT_EQ(chips[3]->toolTip(), "当前未启用（在对应页面开启）");
    limit.set(100);
    settle();
    EXPECT_TRUE(chips[3]->isChecked());
    EXPECT_EQ(chips[3]->toolTip(), "当前生效中");
    chips[3]->click();  // read-only
    EXPECT_TRUE(chips[3]->isChecked());
    telemetry::BatteryStatus s;
    // Exactly the fixture's threshold of 38, which already counts as too warm.
    s.temperature = 38;
    battery.set(s);
    settle();
    EXPECT_TRUE(chips[1]->isChecked());
    calibration.set(control::CalibrationPhase::completed);
    settle();
    EXPECT_TRUE(chips[0]->isChecked());
}

TEST_F(SettingsPagesTest, TheIntervalRowShowsAtLeastTwoAndTheSlidersWriteRounded) {
    // Stored before the page is built, to show that opening the page lifts the displayed value to
    // 2 while the stored 1 stays.
    settings->updateInterval.set(1);
    settle();
    MenuBarSettingsView& page = menuBarPage();
    EXPECT_EQ(page.intervalValue()->text(), "2 秒");
    EXPECT_EQ(page.intervalSlider()->value(), 2);
    EXPECT_EQ(settings->updateInterval.get(), 1);
    settings->updateInterval.set(45);
    settle();
    EXPECT_EQ(page.intervalValue()->text(), "45 秒");
    // The slider stops at its upper end of 20, while the label beside it still gives the stored
    // 45.
    EXPECT_EQ(page.intervalSlider()->value(), 20);
    page.intervalSlider()->setValue(7);
    settle();
    EXPECT_EQ(settings->updateInterval.get(), 7);
    EXPECT_EQ(page.spacingSlider()->value(), 6);
    page.spacingSlider()->setValue(0);
    settle();
    // The slider may store 0, although the preview strip does not draw a gap that small.
    EXPECT_EQ(settings->menuBarItemSpacing.get(), 0);
}

TEST_F(SettingsPagesTest, BelowMacOS13TheChipsStandInTheAdaptiveGrid) {
    // False asks for the grid that stands in for the flow layout.
    MenuBarSettingsView& page = menuBarPage(false);
    PillButton* first = page.catalogueChips()[0];
    PillButton* second = page.catalogueChips()[1];
    ASSERT_EQ(first->parentWidget(), second->parentWidget());
    EXPECT_EQ(first->y(), second->y());
    // A cell of at least 120 plus the gap of 8 puts the second chip 128 or more to the right of
    // the first, however short its text is.
    EXPECT_GE(second->x() - first->x(), 128);  // cells of at least 120 and 8 apart
}

TEST_F(SettingsPagesTest, PresetCardsFollowTheStoredPresetAndApplyTheirSwitches) {
    PopoverSettingsView& page = popoverPage();
    EXPECT_EQ(page.windowTitle(), "翻盖");
    // With no preset stored, none of the cards may look chosen, and the notice stays hidden until
    // a card is pressed.
    for (auto p : {core::PopoverStylePreset::minimalist, core::PopoverStylePreset::powerUser,
                   core::PopoverStylePreset::healthFocused})
        EXPECT_FALSE(page.presetCard(p)->isSelected());
    EXPECT_FALSE(page.notice()->isVisible());

    // The temperature graph and the animation lie outside what a preset writes. They are set by
    // hand so that the checks after the click can show them unchanged.
    settings->popoverShowTempGraph.set(true);
    settle();
    settings->popoverAnimationEnabled.set(false);
    settle();
    page.presetCard(core::PopoverStylePreset::healthFocused)->click();
    settle();
    EXPECT_TRUE(settings->showHealthInPopover.get());
    EXPECT_FALSE(settings->showSpecsInPopover.get());
    EXPECT_FALSE(settings->showHighUsageInPopover.get());
    EXPECT_FALSE(settings->showPortsInPopover.get());
    EXPECT_FALSE(settings->showLevelGraphInPopover.get());
    EXPECT_EQ(settings->popoverStylePreset.get(), "healthFocused");
    EXPECT_TRUE(page.presetCard(core::PopoverStylePreset::healthFocused)->isSelected());
    EXPECT_TRUE(page.notice()->isVisible());
    EXPECT_EQ(page.notice()->text(), "已套用「关注健康」，可在下方小工具目录里继续微调");
    // Row 0 stands for the specs and row 2 for the health widget, so the rows follow the settings
    // the preset has just written.
    EXPECT_FALSE(page.widgetRow(0)->isOn());
    EXPECT_TRUE(page.widgetRow(2)->isOn());
    EXPECT_TRUE(settings->popoverShowTempGraph.get());  // switches 5 to 8 untouched
    EXPECT_FALSE(settings->popoverAnimationEnabled.get());

    // A hand change keeps the preset highlighted; pressing it again applies it again.
    flip(page.widgetRow(0));
    settle();
    EXPECT_TRUE(settings->showSpecsInPopover.get());
    EXPECT_TRUE(page.presetCard(core::PopoverStylePreset::healthFocused)->isSelected());
    page.presetCard(core::PopoverStylePreset::healthFocused)->click();
    settle();
    EXPECT_FALSE(settings->showSpecsInPopover.get());

    // A preset stored elsewhere shows here too.
    settings->popoverStylePreset.set("powerUser");
    settle();
    EXPECT_TRUE(page.presetCard(core::PopoverStylePreset::powerUser)->isSelected());
    EXPECT_FALSE(page.presetCard(core::PopoverStylePreset::healthFocused)->isSelected());
    EXPECT_TRUE(page.findChild<QWidget*>("powerFlowLock"));
}

TEST_F(SettingsPagesTest, TheFlipDockCardShowsItsControlsWhileEnabledAndBothCopiesAgree) {
    PopoverSettingsView& popover = popoverPage();
    AppearanceView& other = otherPage();
    // Two separate sections on two pages share one settings object. The switch is flipped in one
    // and read in the other, so agreement has to come through the setting.
    FlipDockSection* a = popover.flipDock();
    auto* b = childNamed<FlipDockSection>(other, "flipDockSection");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->enabledControls()->isVisible());
    flip(b->enabledRow());
    settle();
    EXPECT_TRUE(settings->flipDockEnabled.get());
    EXPECT_TRUE(a->enabledRow()->isOn());
    EXPECT_TRUE(a->enabledControls()->isVisible());

    int writes = 0;
    // The first delivery, which carries the current value, is dropped, so the count covers just
    // later writes. The subscription is kept in a variable so that it lasts through the click.
    auto counting = settings->flipDockPositionOffset.sink([&](const double&) { ++writes; }, {.dropFirst = true});
    a->resetButton()->click();
    settle();
    EXPECT_EQ(writes, 1);  // 0 is written even when the offset is already 0
    EXPECT_TRUE(platform::UserDefaults::standard().contains("flipDockPositionOffset"));
    EXPECT_EQ(platform::UserDefaults::standard().doubleValue("flipDockPositionOffset"), 0.0);

    int posts = 0;
    // Starts as a non-null pointer, so the later check for null can pass only if the observer ran
    // and took over the notification's object.
    const void* object = &posts;
    std::optional<platform::Dictionary> info;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(kTestFlipDockAnimation, nullptr, nullptr,
                                                                              [&](const platform::Notification& n) {
                                                                                  ++posts;
                                                                                  object = n.object;
                                                                                  info = n.userInfo;
                                                                              });
    b->previewButton()->click();
    settle();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(object, nullptr);
    // The user info must be present but empty, which is different from a notification sent without
    // any.
    EXPECT_TRUE(info && info->empty());
}

TEST_F(SettingsPagesTest, EveryDisplayRowWritesItsKey) {
    AppearanceView& page = otherPage();
    for (const char* key :
         {"showPercentageInIcon", "lowPowerColorEnabled", "showMaxCapacity", "showMacOSCapacity", "showMacOSStatus",
          "showCycleCount", "showTemperature", "showTimeRemaining", "showCurrent", "showVoltage", "showPower",
          "showSystemLoad", "showAdapterInfo", "showChargeLimitStatus", "showSailingStatus", "showCalibrationStatus"}) {
        SCOPED_TRACE(key);
        auto* row = childNamed<ToggleRow>(page, key);
        if (!row) continue;
        // The expected value is the opposite of what the row showed before the click, so the test
        // does not depend on the default of each key.
        bool before = row->isOn();
        flip(row);
        settle();
        EXPECT_EQ(platform::UserDefaults::standard().boolean(key), !before);
    }
    // "设计容量 (mAh)" is the flag of the menu-bar page's "macOS 条件".
    EXPECT_EQ(childNamed<ToggleRow>(page, "showMacOSStatus")->titleLabel()->text(), "设计容量 (mAh)");
}

// One flag is shown by a row on one page and by a chip on the other, and both pages are open
// together. The row switches it off and the chip switches it on again, so each direction of the
// update is tested.
TEST_F(SettingsPagesTest, TheTwoPagesShowTheSameFlagsAtOnce) {
    AppearanceView& other = otherPage();
    MenuBarSettingsView& menuBar = menuBarPage();
    ToggleRow* row = childNamed<ToggleRow>(other, "showMaxCapacity");
    PillButton* chip = chipNamed(menuBar.catalogueChips(), "showMaxCapacity");
    ASSERT_TRUE(row && chip);
    flip(row);
    settle();
    EXPECT_FALSE(settings->showMaxCapacity.get());
    EXPECT_EQ(menuBar.previewChip("maxCapacity"), nullptr);
    chip->click();
    settle();
    EXPECT_TRUE(row->isOn());
    EXPECT_TRUE(menuBar.previewChip("maxCapacity"));
}

TEST_F(SettingsPagesTest, LayoutAndRightClickSectionsBindTheirSettings) {
    settings->rightClickBehavior.set(core::RightClickBehavior::showApp);
    settle();
    // Writes a value the setting does not know directly into the store, past the settings object,
    // as a damaged or foreign file would hold it.
    ASSERT_TRUE(
        platform::UserDefaults::standard().set("rightClickBehavior", platform::Value(std::string("bogus"))).ok());
    settle();
    // A new settings object has to be made to read the bad value, and before the page is built,
    // because the page takes the settings it is given then. The picker must fall back to its first
    // option.
    settings = std::make_shared<core::SettingsManager>(platform::UserDefaults::kStandardDomain, logger);
    settings->updateInterval.set(45);
    settle();
    AppearanceView& page = otherPage();
    auto* picker = childNamed<SegmentedPicker>(page, "rightClickPicker");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->selected(), 0);
    EXPECT_EQ(childNamed<QLabel>(page, "rightClickDescription")->text(), "右键点击时打开下拉菜单，与左键行为相同");
    picker->segment(1)->click();
    settle();
    EXPECT_EQ(settings->rightClickBehavior.get(), core::RightClickBehavior::quickToggle);
    EXPECT_EQ(childNamed<QLabel>(page, "rightClickDescription")->text(), "右键点击时快速切换充电限制开关");

    EXPECT_EQ(childNamed<QLabel>(page, "updateIntervalValue")->text(), "45 秒");
    // This slider reaches 45, while the one on the menu-bar page stops at 20 for the same setting.
    EXPECT_EQ(childNamed<QSlider>(page, "updateInterval")->value(), 45);
    // The two spacing settings differ by a few letters and are separate: this slider writes
    // menuItemSpacing, and menuBarItemSpacing must keep its 6.
    childNamed<QSlider>(page, "menuItemSpacing")->setValue(12);
    settle();
    EXPECT_EQ(childNamed<QLabel>(page, "menuItemSpacingValue")->text(), "12 pt");
    EXPECT_EQ(settings->menuItemSpacing.get(), 12.0);
    EXPECT_EQ(settings->menuBarItemSpacing.get(), 6);  // only the menu-bar page's spacing reaches the item
}

TEST_F(SettingsPagesTest, AccentSwatchesHighlightTheStoredChoiceWhichSurvivesARestart) {
    AppearanceView& page = otherPage();
    auto* blue = childNamed<QAbstractButton>(page, "蓝色");
    ASSERT_TRUE(blue);
    blue->click();
    settle();
    EXPECT_EQ(settings->accentColorChoice.get(), core::AccentColorChoice::blue);
    // A second settings object on the same domain stands in for the next start, so the colour must
    // come from the store and not from the first object's memory.
    core::SettingsManager again(platform::UserDefaults::kStandardDomain, logger);
    EXPECT_EQ(again.accentColorChoice.get(), core::AccentColorChoice::blue);
}

// Adds a charge service on fakes to the page fixture, so that the requests reaching the helper can
// be read as strings. SetUp creates the service before a test builds its page.
class MagSafeSectionTest : public SettingsPagesTest {
protected:
    std::shared_ptr<control::testing::FakeHelper> helper = std::make_shared<control::testing::FakeHelper>(runtime);
    void SetUp() override {
        control::ChargeServiceLinks links;
        links.helper = helper;
        links.battery = std::make_shared<control::testing::FakeBattery>();
        links.gauging = std::make_shared<control::testing::FakeGauging>();
        links.notices = std::make_shared<control::testing::FakeNotices>();
        links.facts.systemMajorVersion = 14;
        charge = control::ChargeService::create(runtime, platform::UserDefaults::standard(), std::move(links));
        helper->setConnected(true);
        runtime.runUntilIdle();
        // Connecting may already have caused calls to the helper. They are thrown away so that a
        // test sees just those caused by the page.
        helper->takeCalls();
    }
    // Lets pending work finish, then returns the LED requests made since the last reading. Other
    // calls taken at the same time are dropped, so a test that needs them cannot get them
    // afterwards.
    std::vector<std::string> ledCalls() {
        runtime.runUntilIdle();
        std::vector<std::string> out;
        for (auto& call : helper->takeCalls())
            if (call.rfind("setMagSafeLEDMode", 0) == 0) out.push_back(call);
        return out;
    }
};

TEST_F(MagSafeSectionTest, OnlyADifferentModeGoesToTheHelperOnce) {
    // Stored before the page exists, so the picker opens on index 2, and opening it must not send
    // the mode to the helper again.
    settings->magsafeLEDMode.set(core::MagSafeLEDMode::alwaysOn);
    settle();
    AppearanceView& page = otherPage();
    EXPECT_TRUE(ledCalls().empty());  // nothing on first show
    auto* picker = childNamed<SegmentedPicker>(page, "magsafePicker");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->selected(), 2);
    picker->segment(1)->click();
    settle();
    EXPECT_EQ(platform::UserDefaults::standard().string("magsafeLEDMode"), "alwaysOff");
    EXPECT_EQ(childNamed<QLabel>(page, "magsafeDescription")->text(), "始终关闭指示灯");
    EXPECT_EQ(ledCalls(), (std::vector<std::string>{"setMagSafeLEDMode:alwaysOff"}));
    // Neither pressing the chosen segment again nor writing the same value may cause a second
    // request. The list was emptied by the previous reading, so a repeat would show up here.
    picker->segment(1)->click();
    settle();
    settings->magsafeLEDMode.set(core::MagSafeLEDMode::alwaysOff);  // a same-value write
    EXPECT_TRUE(ledCalls().empty());
}

// The helper section on services the test answers.
class ScriptedHelperServices final : public HelperSectionServices {
public:
    // Shared between the test and the services object the page uses. The test can therefore change
    // the answers, read the calls and complete requests without reaching into the page.
    struct State {
        bool installed = false, connected = false, approval = false;
        std::vector<Completion> pending;
        std::vector<std::string> calls;
        std::function<void()> changed;
    };
    explicit ScriptedHelperServices(std::shared_ptr<State> state) : m(std::move(state)) {}
    bool isInstalled() const override { return m->installed; }
    bool isConnected() const override { return m->connected; }
    std::string daemonStatusText() const override { return m->approval ? "待批准" : "未注册"; }
    bool approvalPending() const override { return m->approval; }
    // Holds one callback, so a second observer would replace the first. The returned handle
    // captures the shared state and not this object, so cancelling still works after the services
    // are gone.
    platform::Cancellable observe(std::function<void()> changed) override {
        m->changed = std::move(changed);
        return platform::Cancellable([s = m] { s->changed = nullptr; });
    }
    void install(Completion done) override { m->calls.push_back("install"), m->pending.push_back(std::move(done)); }
    void installWithAdmin(Completion done) override {
        m->calls.push_back("admin"), m->pending.push_back(std::move(done));
    }
    void uninstall(Completion done) override { m->calls.push_back("uninstall"), m->pending.push_back(std::move(done)); }
    void openLoginItemsSettings() override { m->calls.push_back("open"); }

private:
    std::shared_ptr<State> m;
};

class HelperSectionTest : public SettingsPagesTest {
protected:
    std::shared_ptr<ScriptedHelperServices::State> state = std::make_shared<ScriptedHelperServices::State>();
    void SetUp() override {
        // Has to be in place before a test builds the page, which gets its services from this
        // factory. Each object made this way refers to the same state.
        setHelperSectionServicesFactory(
            [s = state](const WindowServices&) { return std::make_unique<ScriptedHelperServices>(s); });
    }
    // The factory is set for the whole process, so it is put back here; otherwise later tests
    // would get these scripted answers.
    void TearDown() override { setHelperSectionServicesFactory(nullptr); }
    // Finds hidden buttons as well, which the tests need in order to check that a button exists
    // but is not visible.
    static QPushButton* button(QWidget& page, const char* title) {
        for (auto* b : page.findChildren<QPushButton*>())
            if (b->text() == title) return b;
        return nullptr;
    }
};

TEST_F(HelperSectionTest, ButtonsByStateAndASecondPressWhileBusyDoesNothing) {
    // Not installed with an approval pending is the state that offers both ways to install and the
    // system settings together.
    state->approval = true;
    AppearanceView& page = otherPage();
    EXPECT_TRUE(button(page, "安装")->isVisible());
    EXPECT_TRUE(button(page, "用管理员密码安装")->isVisible());
    EXPECT_TRUE(button(page, "打开系统设置")->isVisible());
    EXPECT_FALSE(button(page, "卸载帮助程序")->isVisible());
    EXPECT_TRUE(childNamed<QLabel>(page, "helperNote")->isVisible());
    EXPECT_EQ(childNamed<QLabel>(page, "helperStatusTitle")->text(), "帮助程序未安装");
    EXPECT_TRUE(childNamed<QLabel>(page, "helperHint")->text().contains("<code>"));

    // Opening the settings is not a request that keeps the section busy, so the administrator
    // install after it still goes through.
    button(page, "打开系统设置")->click();
    settle();
    button(page, "用管理员密码安装")->click();
    settle();
    EXPECT_EQ(childNamed<QLabel>(page, "helperMessage")->text(), "正在请求管理员授权…");
    EXPECT_FALSE(button(page, "安装")->isEnabled());
    // A real mouse press on the button while the request is running. The list below must still
    // hold a single "admin".
    QTest::mouseClick(button(page, "用管理员密码安装"), Qt::LeftButton);
    settle();
    EXPECT_EQ(state->calls, (std::vector<std::string>{"open", "admin"}));

    state->installed = state->connected = true;
    state->pending[0](true, "已通过管理员权限安装并启动 Helper");
    settle();
    // The state's flags are plain fields, so the page learns of the change when the test calls the
    // observer. The result message must survive that refresh.
    state->changed();
    settle();
    runtime.runUntilIdle();
    EXPECT_EQ(childNamed<QLabel>(page, "helperMessage")->text(), "已通过管理员权限安装并启动 Helper");
    EXPECT_EQ(childNamed<QLabel>(page, "helperStatusDetail")->text(), "已连接：放电与 SMC 充电控制可用");
    EXPECT_TRUE(button(page, "卸载帮助程序")->isEnabled());
    EXPECT_FALSE(button(page, "安装")->isVisible());
}

TEST_F(HelperSectionTest, TheRemovalAlertAsksFirstAndCancelCallsNothing) {
    state->installed = true;
    AppearanceView& page = otherPage();
    // Opens the question and does nothing more; the services are called when the confirm button in
    // the alert is pressed.
    button(page, "卸载帮助程序")->click();
    settle();
    auto* alert = page.findChild<QMessageBox*>("uninstallHelperAlert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QString::fromUtf8(kUninstallAlertTitle)) << "the question in the body";
    EXPECT_EQ(alert->informativeText(), QString::fromUtf8(kUninstallAlertMessage));
    EXPECT_EQ(alert->defaultButton(), childNamed<QPushButton>(*alert, "uninstallCancel")) << "Return cancels";
    EXPECT_EQ(page.state().showUninstallConfirmation.get(), true);
    childNamed<QPushButton>(*alert, "uninstallCancel")->click();
    settle();
    EXPECT_TRUE(state->calls.empty());
    EXPECT_FALSE(page.state().showUninstallConfirmation.get());
    runtime.runUntilIdle();
    // Lets the work left over from the closed alert run, in the runtime and in Qt's own queue,
    // before the same alert is opened and looked up by name again.
    QApplication::processEvents();

    button(page, "卸载帮助程序")->click();
    settle();
    alert = page.findChild<QMessageBox*>("uninstallHelperAlert");
    ASSERT_TRUE(alert);
    childNamed<QPushButton>(*alert, "uninstallConfirm")->click();
    settle();
    EXPECT_EQ(state->calls, (std::vector<std::string>{"uninstall"}));
    EXPECT_EQ(childNamed<QLabel>(page, "helperMessage")->text(), "正在卸载（可能需要一次管理员授权）…");
    // The state changes before the completion, and the observer is called last, so the section
    // moves to the box for a missing helper while the message of the removal stays.
    state->installed = false;
    state->pending[0](true, "Helper 已卸载（含 /Library 部署与日志）");
    settle();
    state->changed();
    settle();
    EXPECT_EQ(childNamed<QLabel>(page, "helperMessage")->text(), "Helper 已卸载（含 /Library 部署与日志）");
    EXPECT_EQ(childNamed<QLabel>(page, "helperStatusTitle")->text(), "帮助程序未安装");
}

}  // namespace

namespace {

TEST_F(SettingsPagesTest, APresetShowsOrHidesThePopoversCards) {
    using core::PopoverWidgetKey;
    PopoverSettingsView& page = popoverPage();
    const PopoverWidgetKey keys[] = {PopoverWidgetKey::specs, PopoverWidgetKey::highUsage, PopoverWidgetKey::health,
                                     PopoverWidgetKey::ports, PopoverWidgetKey::levelGraph};
    // The preset that turns the five cards on goes first, so the second one has something to turn
    // off and cannot pass on values that were off already.
    page.presetCard(core::PopoverStylePreset::powerUser)->click();
    settle();
    for (auto key : keys) EXPECT_TRUE(core::isEnabled(key, *settings)) << int(key);
    page.presetCard(core::PopoverStylePreset::minimalist)->click();
    settle();
    for (auto key : keys) EXPECT_FALSE(core::isEnabled(key, *settings)) << int(key);
    EXPECT_EQ(page.notice()->text(), "已套用「极简主义」，可在下方小工具目录里继续微调");
}

}  // namespace
