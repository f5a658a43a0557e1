#pragma once
// The application's real components. Each later subsystem adds its make function here, over
// an adapter of its real class; the components hold the real objects, so a later component
// (the status item, the main window) is given the real services made before it.
#include <memory>

#include "app/automation/automation_services.h"
#include "app/control/charge_service_bindings.h"
#include "app/control/xpc_client.h"
#include "app/core/app_components.h"
#include "app/menubar/status_bar_component.h"
#include "app/telemetry/battery_service_port.h"

namespace voltaro::core {

class DefaultAppComponents final : public AppComponents {
public:
    explicit DefaultAppComponents(ApplicationPort* application) : m_application(application) {}

    ApplicationPort* application() override { return m_application; }

    // The battery service on the installed backends; the 1 s loop falls back to the helper.
    std::shared_ptr<BatteryServicePort> makeBatteryService() override {
        auto fallback = telemetry::InstantPowerLoop::helperFallback([] { return XPCClient::shared().getRemoteProxy(); });
        m_batteryService = std::make_shared<telemetry::BatteryServiceAppPort>(
            telemetry::makeApplicationBatteryService(std::move(fallback)));
        return m_batteryService;
    }
    std::shared_ptr<telemetry::BatteryService> batteryService() const {
        return m_batteryService ? m_batteryService->service() : nullptr;
    }
    // The charge service on the battery service and XPCClient.shared; it connects to the helper.
    std::shared_ptr<ChargeServicePort> makeChargeService() override {
        m_chargeService =
            control::makeApplicationChargeService(platform::Runtime::current(), batteryService(), XPCClient::shared());
        return control::makeChargeServicePort(m_chargeService);
    }
    std::shared_ptr<control::ChargeService> chargeService() const { return m_chargeService; }
    // The task scheduler and the intents socket, on the services made before them.
    std::shared_ptr<void> makeTaskScheduler(const std::shared_ptr<SettingsManager>& settings) override {
        return automation::makeAutomationServices(platform::Runtime::current(), settings);
    }
    // The menu-bar item on the real battery and charge services.
    std::shared_ptr<StatusBarPort> makeStatusBarController(const std::shared_ptr<SettingsManager>& settings) override {
        return menubar::makeStatusBarComponent(batteryService(), m_chargeService, settings, m_application);
    }

private:
    ApplicationPort* m_application;
    std::shared_ptr<telemetry::BatteryServiceAppPort> m_batteryService;
    std::shared_ptr<control::ChargeService> m_chargeService;
};

}  // namespace voltaro::core
