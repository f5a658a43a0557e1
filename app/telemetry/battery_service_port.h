#pragma once
// The battery service as the application delegate sees it (core::BatteryServicePort), and the
// application's way of building it: on the installed platform backends, with the instantaneous
// power loop installed (the privileged helper as its fallback) and the status enrichment (ports,
// breakdown, supplying flag). The delegate creates it at its
// battery-service step, starts it after the other services exist and stops it at termination.
#include <memory>

#include "app/core/app_components.h"
#include "app/telemetry/battery_service.h"
#include "app/telemetry/instant_power_loop.h"

namespace voltaro::telemetry {

class BatteryServiceAppPort final : public core::BatteryServicePort {
public:
    explicit BatteryServiceAppPort(std::shared_ptr<BatteryService> service) : m_service(std::move(service)) {}

    void start() override { m_service->start(); }
    void stop() override { m_service->stop(); }
    platform::Cancellable sinkStatus(std::function<void(double percentage, bool isCharging)> handler) override;

    const std::shared_ptr<BatteryService>& service() const { return m_service; }

private:
    std::shared_ptr<BatteryService> m_service;
};

// The application's battery service: Runtime::current(), the installed registry and power
// events, the shared SMC reader with the helper fallback, and the given charge-control link
// (neutral until charge control provides it).
std::shared_ptr<BatteryService> makeApplicationBatteryService(InstantPowerLoop::HelperFallback helperFallback,
                                                              ChargeControlLink chargeControl = {});

}  // namespace voltaro::telemetry
