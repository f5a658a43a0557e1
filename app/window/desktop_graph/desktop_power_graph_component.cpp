/*
 * Bundles the desktop graph's controller with the platform objects it refers to and hands out both
 * as one shared port.
 */
#include "app/window/desktop_graph/desktop_power_graph_component.h"

#include "app/telemetry/battery_service_port.h"
#include "app/window/desktop_graph/desktop_power_graph_controller.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "platform/workspace.h"

namespace voltaro::window {

namespace {

// Yields null for a port of another type or one without a service, and the controller then opens
// the panel without samples.
DesktopPowerGraphController::WattsHistory* wattsHistoryOf(core::BatteryServicePort& port) {
    auto* application = dynamic_cast<telemetry::BatteryServiceAppPort*>(&port);
    return application && application->service() ? &application->service()->wattsHistory : nullptr;
}

struct GraphPieces {
    platform::qt::IconProvider icons;
    platform::qt::AppearanceProvider appearance{platform::workspace(), platform::Runtime::current().main()};
    platform::qt::ScreenModel screens{platform::workspace(), platform::Runtime::current().main()};
};

// Declaration order matters: the controller borrows from pieces, so pieces is built first and
// destroyed last.
struct GraphHolder {
    GraphPieces pieces;
    DesktopPowerGraphController controller{{pieces.screens, pieces.icons, &pieces.appearance, &wattsHistoryOf, {}}};
};

}  // namespace

std::shared_ptr<core::DesktopPowerGraphPort> makeDesktopPowerGraphComponent() {
    auto holder = std::make_shared<GraphHolder>();
    // The aliasing constructor points at the controller but shares ownership of the whole holder.
    return std::shared_ptr<core::DesktopPowerGraphPort>(holder, &holder->controller);
}

}  // namespace voltaro::window
