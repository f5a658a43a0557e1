/*
 * Narrows the battery service's status stream to charge level and charging flag, and assembles the
 * service by letting the power loop, the energy baseline reset and the enrichment add to one set
 * of steps.
 */
#include "app/telemetry/battery_service_port.h"

#include "app/telemetry/ioreport_energy_reader.h"
#include "app/telemetry/status_enrichment.h"
#include "platform/backends.h"

namespace voltaro::telemetry {

platform::Cancellable BatteryServiceAppPort::sinkStatus(
    std::function<void(double percentage, bool isCharging)> handler) {
    // The handler is moved into the sink's closure, so anything it refers to must outlive the
    // subscription.
    return m_service->status.sink(
        [handler = std::move(handler)](const BatteryStatus& status) { handler(status.percentage, status.isCharging); });
}

std::shared_ptr<BatteryService> makeApplicationBatteryService(InstantPowerLoop::HelperFallback helperFallback,
                                                              ChargeControlLink chargeControl) {
    BatteryService::Options options;
    options.chargeControl = std::move(chargeControl);
    auto loop = InstantPowerLoop::create(InstantPowerReader::shared(), std::move(helperFallback));
    // The three installers must run before create(), because options, with the steps they fill, is
    // moved away there.
    loop->install(options.steps);
    installEnergyBaselineReset(options.steps, IOReportEnergyReader::shared());
    StatusEnrichment::install(options.steps, StatusEnrichment::forApplication(platform::Runtime::current().clock()));
    return BatteryService::create(platform::Runtime::current(), platform::iokit::registry(), platform::powerEvents(),
                                  std::move(options));
}

}  // namespace voltaro::telemetry
