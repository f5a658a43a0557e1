/*
 * Passes a hand-filled display state through the input builder and checks that status, freshness
 * and the held breakdown arrive unchanged, together with the diagram's sizes and its 0.1 watt
 * threshold.
 */
#include "app/menubar/popover_power_flow.h"

#include <gtest/gtest.h>

namespace voltaro::menubar {
namespace {

TEST(PopoverPowerFlowTest, DiagramTakesTheDisplayPipelineAndThePopoverSizes) {
    MenuBarVisualStateStore store;
    telemetry::PowerDisplayState display;
    display.status.isPluggedIn = true;
    display.status.adapterInputPower = 17;
    display.freshness = telemetry::PowerDataFreshness::held;
    display.breakdownHeld = true;
    const auto inputs = popoverPowerFlowInputs(store, display);
    EXPECT_TRUE(inputs.status.isPluggedIn);
    EXPECT_EQ(inputs.status.adapterInputPower, 17);
    EXPECT_EQ(inputs.freshness, telemetry::PowerDataFreshness::held);
    EXPECT_TRUE(inputs.breakdownHeld);
    // No size is set above, so these figures do not come from the display state.
    EXPECT_EQ(inputs.size.height, 212);
    EXPECT_EQ(inputs.size.nodeWidth, 44);
    EXPECT_EQ(inputs.size.nodeHeight, 164);
    EXPECT_EQ(inputs.size.gap, 8);
    EXPECT_EQ(inputs.visibleWatts, 0.1);
}

}  // namespace
}  // namespace voltaro::menubar
