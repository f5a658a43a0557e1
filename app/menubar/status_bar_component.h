#pragma once
// The status item as the application delegate keeps it (core::StatusBarPort): the controller
// on the application's real battery and charge services and settings store, the platform's
// status item and appearance, the popover panel with its content (widget list, power-flow
// diagram, histories, the banners), and the system check, the per-application energy service
// and the update checker when given.
#include <memory>

#include "app/core/app_components.h"

namespace voltaro::control {
class ChargeService;
}
namespace voltaro::telemetry {
class BatteryService;
class HighPowerAppService;
class SystemCheckService;
}  // namespace voltaro::telemetry
namespace voltaro::updater {
class UpdateChecker;
}

namespace voltaro::menubar {

std::shared_ptr<core::StatusBarPort> makeStatusBarComponent(
    std::shared_ptr<telemetry::BatteryService> batteryService, std::shared_ptr<control::ChargeService> chargeService,
    std::shared_ptr<core::SettingsManager> settingsManager, core::ApplicationPort* application,
    std::shared_ptr<telemetry::SystemCheckService> systemCheck = nullptr,
    std::shared_ptr<telemetry::HighPowerAppService> highPowerApps = nullptr,
    std::shared_ptr<updater::UpdateChecker> updateChecker = nullptr);

}  // namespace voltaro::menubar
