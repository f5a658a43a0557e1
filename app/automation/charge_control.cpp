/*
 * Adapts the process's charge service to the ChargeControl interface. liveChargeControl wraps the
 * shared handle in an adapter, whose calls read a current value of the service or forward a
 * request to it. The adapter shares ownership, so the service lives at least as long as a caller
 * keeps the adapter. The wait for a low power update to end drops that hold between looks and goes
 * through a weak handle.
 */
#include "app/automation/charge_control.h"

#include "app/control/charge_service.h"
#include "app/telemetry/battery_service.h"

namespace voltaro::automation {

namespace {

// Holds the service for the length of one call sequence; a new one is made for each use.
class LiveChargeControl final : public ChargeControl {
public:
    explicit LiveChargeControl(std::shared_ptr<control::ChargeService> service) : m_service(std::move(service)) {}

    bool supports(ChargeOperation) const override { return true; }

    bool isControlAvailable() const override { return m_service->isControlAvailable.get(); }
    int chargeLimit() const override { return m_service->chargeLimit.get(); }
    bool isCalibrating() const override { return m_service->isCalibrating.get(); }
    bool isSailingModeEnabled() const override { return m_service->isSailingModeEnabled.get(); }
    std::optional<std::string> lastError() const override { return m_service->lastError.get(); }
    // The engine tells the user it cannot discharge off mains; the battery service's reading is
    // what it goes by. Without a reading nothing is declined.
    std::optional<std::string> dischargeRefusal() const override {
        auto battery = telemetry::BatteryService::shared();
        if (!battery || battery->status.get().isPluggedIn) return std::nullopt;
        return std::string(kDischargeNeedsPowerText);
    }
    bool isUpdatingLowPowerMode() const override { return m_service->isUpdatingLowPowerMode.get(); }
    bool lowPowerSettingsAvailable() const override { return m_service->lowPowerSettingsAvailable.get(); }
    std::optional<std::string> lowPowerSettingsMessage() const override {
        return m_service->lowPowerSettingsMessage.get();
    }
    void whenLowPowerUpdateEnds(std::function<void()> f) override {
        // With no update under way, `f` runs before this method returns, on the caller's thread;
        // otherwise it runs from a later turn of the main queue.
        if (!m_service->isUpdatingLowPowerMode.get()) return f();
        // The engine ends every request (reply or time-out), so this look-again ends too.
        std::weak_ptr<control::ChargeService> weak = m_service;
        platform::Runtime::current().main().postAfter(std::chrono::milliseconds(100), [weak, f = std::move(f)] {
            // Asks again through a fresh adapter, so the wait is a chain of looks 100 ms apart: an
            // update that ends after 250 ms is noticed at the third look, about 300 ms in.
            if (auto service = weak.lock()) LiveChargeControl(service).whenLowPowerUpdateEnds(f);
        });
    }

    void setChargeLimit(int value) override { m_service->setChargeLimit(value); }
    void enableCharging() override { m_service->enableCharging(); }
    void pauseChargingByUser() override { m_service->pauseChargingByUser(); }
    void activateFullCharge() override { m_service->activateFullCharge(); }
    void setAutoDischarge(bool enabled) override { m_service->setAutoDischarge(enabled); }
    void enableDischarge() override { m_service->enableDischarge(); }
    void startCalibration() override { m_service->startCalibration(); }
    void enableSailingMode() override { m_service->enableSailingMode(); }
    void disableSailingMode() override { m_service->disableSailingMode(); }
    void enableLowPowerMode(Reply done) override { m_service->enableLowPowerMode(std::move(done)); }
    void disableLowPowerMode(Reply done) override { m_service->disableLowPowerMode(std::move(done)); }
    void setLowPowerMode(bool enabled, bool onBattery) override { m_service->setLowPowerMode(enabled, onBattery); }
    // A raw value the settings do not know changes nothing.
    void setMagSafeLEDMode(const std::string& rawMode) override {
        if (auto mode = core::fromRawValue<core::MagSafeLEDMode>(rawMode)) m_service->setMagSafeLEDMode(*mode);
    }
    void setHighPowerTargets(HighPowerFlags targets) override {
        // Both flags travel together, so a caller who wants to change one source must fill in the
        // other as well; a default HighPowerFlags passes false for both.
        m_service->setHighPowerMode(targets.battery, targets.adapter);
    }
    void applyHighPowerModeForCurrentSource() override { m_service->applyHighPowerModeForCurrentSource(); }

private:
    std::shared_ptr<control::ChargeService> m_service;
};

}  // namespace

std::shared_ptr<ChargeControl> liveChargeControl() {
    auto service = control::ChargeService::shared();
    // The adapter's methods use the handle without testing it, so an empty one has to stop here
    // and the caller has to test for null.
    if (!service) return nullptr;
    return std::make_shared<LiveChargeControl>(std::move(service));
}

}  // namespace voltaro::automation
