// The charge page from its factory on the real battery service against the real voltaro-sim
// daemon, as the application runs it: the cards in order, and the adapter and the temperature
// set with `voltaro-sim ctl` reaching the cards with the next refresh. Waits poll against
// deadlines.
#include <gtest/gtest.h>

#include <QLayout>

#include "app/window/care/battery_care_view.h"
#include "app/window/care/calibration_card.h"
#include "app/window/care/care_controls.h"
#include "app/window/care/heat_protection_card.h"
#include "app/window/window_pages.h"
#include "tests/window/daemon_page_fixture.h"

namespace voltaro::window {
namespace {

using namespace std::chrono_literals;
using CareOnTheDaemon = testing::PageOnTheDaemon;

TEST_F(CareOnTheDaemon, ChargePageShowsItsCardsAndFollowsTheAdapterAndTheTemperature) {
    startUnplugged();
    auto* view = openPage<BatteryCareView>(SidebarSection::chargeControl,
                                           [](const PageContext& context) { return makeWindowPages().build(context); });
    ASSERT_TRUE(view);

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

    drive({"plug", "96"});
    drive({"set", "temp", "36.4"});
    battery->refreshNow();
    ASSERT_TRUE(pumpUntil([&] { return !calibration->powerNote()->isVisible(); }, 5s))
        << "the adapter never reached the card:\n"
        << simulator->log();
    ASSERT_TRUE(pumpUntil([&] { return heat->temperatureText()->text() == "当前温度：36.4 °C"; }, 5s))
        << heat->temperatureText()->text().toStdString();
    // No charge service: the defaults grade it, 38 and 35.
    EXPECT_EQ(heat->stateRow()->label()->text(), "温度偏高");
}

}  // namespace
}  // namespace voltaro::window
