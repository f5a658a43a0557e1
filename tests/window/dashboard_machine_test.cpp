// The dashboard page from its factory on the real battery service against the real voltaro-sim
// daemon: plugging a 96 W adapter and setting the level and temperature reach the level header,
// the temperature card, the battery table and the chips with the next refresh. Waits poll
// against deadlines.
#include <gtest/gtest.h>

#include <QLabel>

#include "app/views/ui_fonts.h"
#include "app/window/dashboard/dashboard_cards.h"
#include "app/window/dashboard/dashboard_view.h"
#include "platform/format.h"
#include "tests/window/daemon_page_fixture.h"

using namespace voltaro;
using namespace voltaro::window;
using namespace std::chrono_literals;

namespace {

using DashboardMachineTest = voltaro::window::testing::PageOnTheDaemon;

QString rowValue(const SpecTableCard* card, const QString& label) {
    for (const auto& [l, v] : card->shownRows())
        if (l == label) return v;
    return "<missing>";
}

TEST_F(DashboardMachineTest, PlugLevelAndTemperatureReachTheCardsWithinOneRefresh) {
    startUnplugged();
    auto* view = openPage<DashboardView>(SidebarSection::dashboard, makeDashboardPage);
    ASSERT_TRUE(view);

    drive({"plug", "96"});
    drive({"set", "level", "64"});
    drive({"set", "temp", "33"});
    // One refresh of the service.
    battery->refreshNow();
    // The refresh of the unplugged machine may still be on its way: wait for the plugged one.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return battery->status.get().isPluggedIn && view->specCard(2)->shownRows().size() == 4 &&
                   rowValue(view->specCard(2), "功率:").endsWith(" 96 W");
        },
        5s))
        << "the adapter table never showed the adapter:\n"
        << simulator->log();
    loop.runOnce(20ms);

    const auto& status = battery->status.get();
    EXPECT_TRUE(status.isPluggedIn);
    EXPECT_NEAR(status.percentage, 64, 0.6);
    QStringList level = view->chartCard(DashboardChartKind::level)->headerTexts();
    EXPECT_TRUE(level.contains(QString::fromStdString(platform::formatC("%.0f%%", status.percentage))))
        << level.join("|").toStdString();
    EXPECT_TRUE(level.contains("battery.100.bolt"));
    QStringList temperature = view->chartCard(DashboardChartKind::temperature)->headerTexts();
    EXPECT_NEAR(status.temperature, 33, 0.5);
    EXPECT_TRUE(temperature.contains(QString::fromStdString(platform::formatC("%.1f°C", status.temperature))))
        << temperature.join("|").toStdString();
    EXPECT_EQ(rowValue(view->specCard(0), "电压:"),
              QString::fromStdString(platform::formatC("%.2f V", status.voltage)));
    EXPECT_EQ(rowValue(view->specCard(0), "电池充电:"), QString::number(status.currentCapacity) + " mAh");
    EXPECT_TRUE(rowValue(view->specCard(2), "功率:").endsWith(" 96 W"))
        << rowValue(view->specCard(2), "功率:").toStdString();

    const auto& display = battery->powerDisplay.get();
    auto chips = view->powerFlowCard()->shownChips();
    ASSERT_EQ(chips.size(), 7u);
    EXPECT_EQ(chips[0].first, "电源适配器");
    QString adapterChip = display.status.hasLivePowerTelemetry && display.status.isPluggedIn
                              ? QString::fromStdString(platform::formatC("%.1f W", display.status.adapterInputPower))
                              : QString("—");
    EXPECT_EQ(chips[0].second, adapterChip);
    EXPECT_TRUE(display.status.isPluggedIn);
}

}  // namespace
