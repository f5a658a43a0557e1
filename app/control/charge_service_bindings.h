#pragma once
// Binds the charge engine to the application's services: the helper link over XPCClient, the
// battery link over BatteryService (held weakly), the notices over NotificationService and the
// platform's user-notification centre, and the application delegate's port of the service.
#include <memory>

#include "app/control/charge_service.h"
#include "app/core/app_components.h"

namespace voltaro {
class XPCClient;
}
namespace voltaro::core {
class NotificationService;
}
namespace voltaro::telemetry {
class AppleBatteryGaugingMonitor;
class BatteryService;
}  // namespace voltaro::telemetry

namespace voltaro::control {

// ChargeService.isNativeChargeLimitSupported: "hw.optional.arm64" = 1 (a failing read is false)
// and a system above 26.3, read on every call.
bool isNativeChargeLimitSupportedOnThisMachine();

// The battery service as the charge engine and the sleep service read it (held weakly).
std::shared_ptr<ChargeBatteryLink> makeBatteryChargeLink(
    const std::shared_ptr<telemetry::BatteryService>& batteryService);

// The gauging flag of the monitor; none without a monitor.
std::shared_ptr<ChargeGaugingLink> makeGaugingChargeLink(
    std::shared_ptr<telemetry::AppleBatteryGaugingMonitor> monitor);

// Without a gauging monitor the engine never defers for the system's calibration.
ChargeServiceLinks makeApplicationChargeLinks(XPCClient& xpcClient,
                                              const std::shared_ptr<telemetry::BatteryService>& batteryService,
                                              core::NotificationService& notifications,
                                              std::shared_ptr<telemetry::AppleBatteryGaugingMonitor> gauging = nullptr);

// init(batteryService:xpcClient:) of the application: the engine on the application's links,
// with AppleBatteryGaugingMonitor::shared() as its gauging flag.
std::shared_ptr<ChargeService> makeApplicationChargeService(
    platform::Runtime& runtime, const std::shared_ptr<telemetry::BatteryService>& batteryService, XPCClient& xpcClient);

// The delegate's view. Its shutdown asks for enableCharging() (when the stop-charge-control-on-
// quit setting is on) and then cleanup(); the port turns that pair into one quit with
// QuitCharging::AllowCharging, sent and waited for inside cleanup(), and into
// QuitCharging::KeepHolding when neither that request nor the application's settings store
// (SettingsManager::appInstance) asks for it.
std::shared_ptr<core::ChargeServicePort> makeChargeServicePort(std::shared_ptr<ChargeService> service);

}  // namespace voltaro::control
