// The charge page from its factory on the real battery service against the real voltaro-sim
// daemon, as the application runs it: the cards in order, and the adapter and the temperature
// set with `voltaro-sim ctl` reaching the cards with the next refresh. Waits poll against
// deadlines.
#include <gtest/gtest.h>

#include <QLayout>

#include "app/telemetry/battery_service.h"
#include "app/window/care/battery_care_view.h"
#include "app/window/care/calibration_card.h"
#include "app/window/care/care_controls.h"
#include "app/window/care/heat_protection_card.h"
#include "app/window/window_pages.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "platform/workspace.h"
#include "tests/support/battery_daemon_fixture.h"
#include "tests/support/gui_application.h"

namespace voltaro::window {
namespace {

using namespace std::chrono_literals;

class CareOnTheDaemon : public voltaro::testing::BatteryDaemonTest {
protected:
    void SetUp() override {
        voltaro::testing::guiApplication();
        BatteryDaemonTest::SetUp();
    }
};

TEST_F(CareOnTheDaemon, ChargePageShowsItsCardsAndFollowsTheAdapterAndTheTemperature) {
    battery = telemetry::BatteryService::create(*runtime, platform::iokit::registry(), platform::powerEvents());
    battery->start();
    ctl({"unplug"});
    battery->refreshNow();

    WindowServices services;
    services.batteryService = battery;
    platform::qt::IconProvider icons;
    platform::qt::AppearanceProvider appearance(platform::workspace(), runtime->main());
    platform::qt::ScreenModel screens(platform::workspace(), runtime->main());
    PageEnvironment environment{*runtime, icons, appearance, screens};
    PageTimer timer(runtime->main());
    std::unique_ptr<QWidget> page(
        makeWindowPages().build(PageContext{SidebarSection::chargeControl, services, environment, timer}));
    auto* view = dynamic_cast<BatteryCareView*>(page.get());
    ASSERT_TRUE(view);
    view->resize(800, 680);
    view->show();
    loop.runOnce(20ms);

    EXPECT_EQ(view->windowTitle(), "电池保养");
    auto* column = view->column()->layout();
    std::vector<QWidget*> shown;
    for (int i = 0; i < column->count(); ++i)
        if (auto* w = column->itemAt(i)->widget()) shown.push_back(w);
    const auto table = careCardSlots(BatteryCareFocus::charge);
    ASSERT_EQ(shown.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(shown[i], view->slot(table[i].card)) << i;

    auto* calibration = dynamic_cast<CalibrationCard*>(view->card(CareCardKind::calibration));
    auto* heat = dynamic_cast<HeatProtectionCard*>(view->card(CareCardKind::overheatProtection));
    ASSERT_TRUE(calibration && heat);
    ASSERT_TRUE(pumpUntil([&] { return calibration->powerNote()->isVisible(); }, 5s)) << "unplugged: the note shows";

    ctl({"plug", "96"});
    ctl({"set", "temp", "36.4"});
    battery->refreshNow();
    ASSERT_TRUE(pumpUntil([&] { return !calibration->powerNote()->isVisible(); }, 5s))
        << "the adapter never reached the card:\n"
        << simulator->log();
    ASSERT_TRUE(pumpUntil([&] { return heat->temperatureText()->text() == "当前温度：36.4 °C"; }, 5s))
        << heat->temperatureText()->text().toStdString();
    // No charge service: the defaults grade it, 38 and 35.
    EXPECT_EQ(heat->stateRow()->label()->text(), "温度偏高");
    page.reset();
}

}  // namespace
}  // namespace voltaro::window
