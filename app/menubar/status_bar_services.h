#pragma once
// What the status item uses of the services, as narrow ports: the battery reading and the
// popover's presentation calls, the charge mode with the two charging switches, the
// system-settings check, the per-application energy sampling and the updater. The application
// hands adapters over its real services (status_bar_service_adapters.h); a service that is not
// built yet is given as its neutral form below, which publishes nothing and does nothing.
#include <optional>
#include <string>

#include "app/control/charge_service.h"
#include "app/telemetry/battery_status.h"
#include "platform/published.h"

namespace voltaro::menubar {

class MenuBarBatterySource {
public:
    virtual ~MenuBarBatterySource() = default;
    virtual platform::Published<telemetry::BatteryStatus>& status() = 0;
    virtual void setPanelOpen(bool open) = 0;
    virtual void beginPresentationTransition() = 0;
    virtual void endPresentationTransition() = 0;
};

class MenuBarChargeControl {
public:
    virtual ~MenuBarChargeControl() = default;
    virtual platform::Published<control::ChargeMode>& chargeMode() = 0;
    virtual void enableCharging() = 0;
    virtual void disableCharging() = 0;
};

// The result of one check of the system's own charging settings, as the popover shows it.
struct SystemCheckSummary {
    bool hasWarnings = false;
    std::string warningSummary;
    bool operator==(const SystemCheckSummary&) const = default;
};

class SystemCheckSource {
public:
    virtual ~SystemCheckSource() = default;
    virtual platform::Published<std::optional<SystemCheckSummary>>& checkResult() = 0;
    virtual void performCheck() = 0;
};

class HighPowerAppSampling {
public:
    virtual ~HighPowerAppSampling() = default;
    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
};

class UpdateInstalling {
public:
    virtual ~UpdateInstalling() = default;
    virtual void installAndRelaunchNow() = 0;
};

// Neutral forms, until the services they stand for exist.
class NeutralSystemCheck final : public SystemCheckSource {
public:
    platform::Published<std::optional<SystemCheckSummary>>& checkResult() override { return m_result; }
    void performCheck() override {}

private:
    platform::Published<std::optional<SystemCheckSummary>> m_result;
};

class NeutralHighPowerAppSampling final : public HighPowerAppSampling {
public:
    void startMonitoring() override {}
    void stopMonitoring() override {}
};

class NeutralUpdateInstalling final : public UpdateInstalling {
public:
    void installAndRelaunchNow() override {}
};

}  // namespace voltaro::menubar
