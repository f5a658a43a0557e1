// The MagSafe section on the whole charge path in one process, on virtual time: the simulated
// Mac, the real helper service and the real charge service, with the picker clicked as a user
// would and the LED read from the machine as `voltaro-sim ctl state` shows it.
#include <gtest/gtest.h>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/window/settings/appearance_view.h"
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

class MagSafeOnTheMachine : public ::testing::Test, protected voltaro::window::testing::WindowGround {
protected:
    std::unique_ptr<ChargeMachine> machine;
    PageTimer timer{runtime.main()};
    std::unique_ptr<QWidget> page;

    void SetUp() override {
        machine = std::make_unique<ChargeMachine>(runtime, sandbox.systemRoot() / "helper");
        machine->ctl({"plug", "96W"});
        machine->helper.start();
        machine->startApplication();
        ASSERT_TRUE(machine->advanceUntil([&] { return machine->xpc->isConnected.get(); }, 10s))
            << "the application never connected to the helper";
    }
    void TearDown() override {
        page.reset();
        machine.reset();
    }
    std::string ledMode() {
        auto result = machine->mac.ctl({"state"});
        auto state = platform::json::parse(result.standardOutput);
        if (!state) return "<no state>";
        return (*state)["adapter"]["led"].value("mode", std::string("<none>"));
    }
};

TEST_F(MagSafeOnTheMachine, OffStoresAlwaysOffAndTurnsTheLedOffThroughTheHelper) {
    const std::string before = ledMode();
    ASSERT_NE(before, "off");
    WindowServices s = services();
    s.chargeService = machine->charge;
    page.reset(makeWindowPages().build(PageContext{SidebarSection::other, s, environment, timer}));
    page->setPalette(windowPalette(false, QColor(0, 122, 255)));
    page->resize(720, 900);
    page->show();
    runtime.runUntilIdle();
    EXPECT_EQ(ledMode(), before) << "showing the page changes nothing";

    SegmentedPicker* picker = nullptr;
    for (QWidget* w : page->findChildren<QWidget*>("magsafePicker"))
        if ((picker = dynamic_cast<SegmentedPicker*>(w))) break;
    ASSERT_TRUE(picker);
    picker->segment(1)->click();
    EXPECT_EQ(platform::UserDefaults::standard().string("magsafeLEDMode"), "alwaysOff");
    EXPECT_TRUE(machine->advanceUntil([&] { return ledMode() == "off"; }, 5s)) << ledMode();
}

}  // namespace
