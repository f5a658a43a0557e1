// The MagSafe section on the whole charge path in one process, on virtual time: the simulated
// Mac, the real helper service and the real charge service, with the picker clicked as a user
// would and the LED read from the machine as `voltaro-sim ctl state` shows it.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/settings/maintenance_sections.h"
#include "app/window/settings/settings_controls.h"
#include "app/window/widgets/window_palette.h"
#include "app/window/window_pages.h"
#include "platform/json.h"
#include "tests/control/charge_machine_harness.h"
#include "tests/window/window_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace voltaro::window;
using namespace voltaro::window::settings;
using voltaro::control::testing::ChargeMachine;

// Fixture that starts the simulated Mac, the helper and the application in SetUp. Each test builds
// its page afterwards, since the page's services must carry the machine's charge service.
class MagSafeOnTheMachine : public ::testing::Test, protected voltaro::window::testing::WindowGround {
protected:
    std::unique_ptr<ChargeMachine> machine;
    PageTimer timer{runtime.main()};
    std::unique_ptr<QWidget> page;

    void SetUp() override {
        machine = std::make_unique<ChargeMachine>(runtime, sandbox.systemRoot() / "helper");
        // The adapter is plugged in before the helper and the application start, so both find it
        // present.
        machine->ctl({"plug", "96W"});
        machine->helper.start();
        machine->startApplication();
        // The picker's LED request travels through the helper, so a test may begin only once the
        // link is up. The 10 s run on the virtual clock.
        ASSERT_TRUE(machine->advanceUntil([&] { return machine->xpc->isConnected.get(); }, 10s))
            << "the application never connected to the helper";
    }
    void TearDown() override {
        // The page was given the machine's charge service, so it is destroyed before the machine.
        page.reset();
        machine.reset();
    }
    // Unreadable state and an absent mode come back as marker strings. Neither equals "off", so a
    // poll that waits for "off" goes on instead of passing by mistake.
    std::string ledMode() {
        auto result = machine->mac.ctl({"state"});
        auto state = platform::json::parse(result.standardOutput);
        if (!state) return "<no state>";
        return (*state)["adapter"]["led"].value("mode", std::string("<none>"));
    }
};

TEST_F(MagSafeOnTheMachine, OffStoresAlwaysOffAndTurnsTheLedOffThroughTheHelper) {
    const std::string before = ledMode();
    // If the LED were off already, the final check would pass without the click having done
    // anything.
    ASSERT_NE(before, "off");
    WindowServices s = services();
    s.chargeService = machine->charge;
    page.reset(makeWindowPages().build(PageContext{SidebarSection::other, s, environment, timer}));
    page->setPalette(windowPalette(false, QColor(0, 122, 255)));
    page->resize(720, 900);
    page->show();
    runtime.runUntilIdle();
    EXPECT_EQ(ledMode(), before) << "showing the page changes nothing";

    auto* picker = voltaro::window::testing::childNamed<SegmentedPicker>(*page, "magsafePicker");
    ASSERT_TRUE(picker);
    picker->segment(1)->click();
    // The preference is checked straight after the click, while the LED needs time to run, because
    // the command still has to pass through the charge service and the helper.
    EXPECT_EQ(platform::UserDefaults::standard().string("magsafeLEDMode"), "alwaysOff");
    EXPECT_TRUE(machine->advanceUntil([&] { return ledMode() == "off"; }, 5s)) << ledMode();
}

// The whole text must match. That keeps "恢复默认设置" on the page apart from "恢复默认" in the
// confirmation, which is its prefix.
QPushButton* buttonNamed(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// "恢复默认" resets the preferences and leaves the machine's state: the charge limit and the
// LED mode the charge service and the helper hold, and every key the settings pages keep, read
// the same from the file at the next start, and the charge service made then holds the limit.
TEST_F(MagSafeOnTheMachine, ResetLeavesTheChargeLimitTheLedModeAndTheKeptKeysForTheNextStart) {
    WindowServices s = services();
    s.chargeService = machine->charge;
    page.reset(makeWindowPages().build(PageContext{SidebarSection::other, s, environment, timer}));
    page->resize(720, 900);
    page->show();
    runtime.runUntilIdle();
    auto* picker = voltaro::window::testing::childNamed<SegmentedPicker>(*page, "magsafePicker");
    ASSERT_TRUE(picker);
    picker->segment(1)->click();
    ASSERT_TRUE(machine->advanceUntil([&] { return ledMode() == "off"; }, 5s)) << ledMode();
    // The limit is set in the charge service here and in the settings object below, since the
    // reset must leave it at 90 for both.
    machine->charge->setChargeLimit(90);
    ASSERT_TRUE(machine->advanceUntil([&] { return machine->charge->chargeLimit.get() == 90; }, 5s));
    settings->chargeLimit = 90;
    settings->disableSystemOptimisedCharging = true;
    settings->menuBarItemSpacing = 9;
    settings->showAdapterPower = true;
    settings->popoverStylePreset = std::string("minimalist");
    settings->showHighUsageInPopover = false;
    settings->popoverAnimationEnabled = false;
    // This is the one value below that the reset has to change. Its return to false proves that
    // the reset ran, so the kept values mean something.
    settings->showDockIcon = true;
    runtime.runUntilIdle();

    auto& view = static_cast<AppearanceView&>(*page);
    QPushButton* reset = buttonNamed(page.get(), "恢复默认设置");
    ASSERT_TRUE(reset);
    reset->click();
    runtime.runUntilIdle();
    // The first click just opens the confirmation; nothing is reset until its own button, looked
    // up inside it, is pressed.
    ASSERT_TRUE(resetConfirmation(view));
    QPushButton* confirm = buttonNamed(resetConfirmation(view), "恢复默认");
    ASSERT_TRUE(confirm);
    confirm->click();
    runtime.runUntilIdle();
    ASSERT_FALSE(settings->showDockIcon.get()) << "the preferences were reset";
    // The condition is never true, so this lets the full 2 s pass. An LED command sent late by the
    // reset would show in the next check.
    machine->advanceUntil([] { return false; }, 2s);
    EXPECT_EQ(ledMode(), "off") << "the LED stays as the user set it";
    EXPECT_EQ(machine->charge->chargeLimit.get(), 90);

    // The next start reads the file afresh.
    platform::UserDefaults next(platform::UserDefaults::kStandardDomain);
    EXPECT_EQ(next.integer("chargeLimit"), 90);
    EXPECT_EQ(next.string("magsafeLEDMode"), std::optional<std::string>("alwaysOff"));
    EXPECT_TRUE(next.boolean("disableSystemOptimisedCharging"));
    EXPECT_EQ(next.integer("menuBarItemSpacing"), 9);
    EXPECT_TRUE(next.boolean("showAdapterPower"));
    EXPECT_EQ(next.string("popoverStylePreset"), std::optional<std::string>("minimalist"));
    EXPECT_FALSE(next.boolean("showHighUsageInPopover"));
    EXPECT_FALSE(next.boolean("popoverAnimationEnabled"));
    EXPECT_FALSE(next.boolean("showDockIcon"));
    // The new service is built on the freshly read store and asked for its limit before any time
    // runs, so 90 has to come from what was stored.
    auto restarted = voltaro::control::ChargeService::create(
        runtime, next,
        voltaro::control::makeApplicationChargeLinks(*machine->xpc, machine->battery, *machine->notifications,
                                                     machine->gauging));
    EXPECT_EQ(restarted->chargeLimit.get(), 90) << "the charge service of the next start holds the limit";
}

}  // namespace
