#pragma once
// The status item as the application delegate keeps it (core::StatusBarPort): the controller
// on the application's real battery and charge services and settings store, the platform's
// status item and appearance, the popover panel with its (still empty) content, the system
// check when one is given, and neutral stand-ins for the services not built yet
// (per-application energy, updater).
#include <memory>

#include "app/core/app_components.h"

namespace voltaro::control {
class ChargeService;
}
namespace voltaro::telemetry {
class BatteryService;
class SystemCheckService;
}  // namespace voltaro::telemetry

namespace voltaro::menubar {

std::shared_ptr<core::StatusBarPort> makeStatusBarComponent(
    std::shared_ptr<telemetry::BatteryService> batteryService, std::shared_ptr<control::ChargeService> chargeService,
    std::shared_ptr<core::SettingsManager> settingsManager, core::ApplicationPort* application,
    std::shared_ptr<telemetry::SystemCheckService> systemCheck = nullptr);

}  // namespace voltaro::menubar
