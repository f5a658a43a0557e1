/*
 * Builds the diagram's inputs afresh on each call: the raw status first goes through the visual
 * state store, while the freshness and the held flag are copied as they are.
 */
#include "app/menubar/popover_power_flow.h"

namespace voltaro::menubar {

views::PowerFlowSankeyModel::Inputs popoverPowerFlowInputs(const MenuBarVisualStateStore& visualState,
                                                           const telemetry::PowerDisplayState& display) {
    views::PowerFlowSankeyModel::Inputs inputs;
    inputs.status = visualState.visualStatus(display.status);
    inputs.freshness = display.freshness;
    inputs.breakdownHeld = display.breakdownHeld;
    inputs.size = {212, 44, 164, 8};
    inputs.visibleWatts = 0.1;
    return inputs;
}

}  // namespace voltaro::menubar
