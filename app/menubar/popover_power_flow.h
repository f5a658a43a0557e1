#pragma once
// The inputs the popover gives its power-flow diagram: the status as the menu-bar icon presents
// it (a discharge the icon still holds back shows the adapter carrying the load), the display
// pipeline's freshness and held flag, and the popover's fixed sizes.
#include "app/menubar/menu_bar_visual_state.h"
#include "app/telemetry/power_display.h"
#include "app/views/power_flow_sankey_model.h"

namespace voltaro::menubar {

views::PowerFlowSankeyModel::Inputs popoverPowerFlowInputs(const MenuBarVisualStateStore& visualState,
                                                           const telemetry::PowerDisplayState& display);

}  // namespace voltaro::menubar
