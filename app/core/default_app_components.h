#pragma once
// The application's real components. Each later subsystem adds its make function here, over
// an adapter of its real class; the components hold the real objects, so a later component
// (the status item, the main window) is given the real services made before it.
#include <memory>

#include "app/control/charge_service_bindings.h"
#include "app/control/xpc_client.h"
#include "app/core/app_components.h"
#include "app/menubar/status_bar_component.h"
#include "app/telemetry/battery_service_port.h"
#include "app/telemetry/high_power_app_service.h"
#include "app/telemetry/system_check_service.h"
#include "platform/backends.h"

namespace voltaro::core {

class DefaultAppComponents final : public AppComponents {
public:
    explicit DefaultAppComponents(ApplicationPort* application) : m_application(application) {}

    ApplicationPort* application() override { return m_application; }

    // The battery service on the installed backends; the 1 s loop falls back to the helper.
    std::shared_ptr<BatteryServicePort> makeBatteryService() override {
        auto fallback =
            telemetry::InstantPowerLoop::helperFallback([] { return XPCClient::shared().getRemoteProxy(); });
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
    // The menu-bar item on the real battery and charge services.
    std::shared_ptr<StatusBarPort> makeStatusBarController(const std::shared_ptr<SettingsManager>& settings) override {
        return menubar::makeStatusBarComponent(batteryService(), m_chargeService, settings, m_application,
                                               m_systemCheckService);
    }
    // The per-application energy service on the store and the installed workspace.
    std::shared_ptr<void> makeHighPowerAppService(const std::shared_ptr<SettingsManager>& settings) override {
        if (!settings) return nullptr;
        m_highPowerAppService =
            telemetry::HighPowerAppService::create(platform::Runtime::current(), *settings, platform::workspace());
        return m_highPowerAppService;
    }
    std::shared_ptr<telemetry::HighPowerAppService> highPowerAppService() const { return m_highPowerAppService; }
    // The system check on the detector and the installed workspace; its first check starts now.
    std::shared_ptr<SystemCheckPort> makeSystemCheckService() override {
        struct Port final : SystemCheckPort {
            std::shared_ptr<telemetry::SystemCheckService> service;
            void setNativeLimitOwnershipProvider(std::function<bool()> provider) override {
                service->setNativeLimitOwnershipProvider(std::move(provider));
            }
        };
        auto port = std::make_shared<Port>();
        port->service = m_systemCheckService = telemetry::SystemCheckService::create(platform::Runtime::current());
        return port;
    }
    std::shared_ptr<telemetry::SystemCheckService> systemCheckService() const { return m_systemCheckService; }

private:
    ApplicationPort* m_application;
    std::shared_ptr<telemetry::BatteryServiceAppPort> m_batteryService;
    std::shared_ptr<control::ChargeService> m_chargeService;
    std::shared_ptr<telemetry::HighPowerAppService> m_highPowerAppService;
    std::shared_ptr<telemetry::SystemCheckService> m_systemCheckService;
};

}  // namespace voltaro::core
