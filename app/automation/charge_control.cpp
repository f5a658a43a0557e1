#include "app/automation/charge_control.h"

#include "app/control/charge_service.h"

namespace voltaro::automation {

namespace {

// Holds the service for the length of one call sequence; a new one is made for each use.
class LiveChargeControl final : public ChargeControl {
public:
    explicit LiveChargeControl(std::shared_ptr<control::ChargeService> service) : m_service(std::move(service)) {}

    // Calibration, sailing, the power modes and the MagSafe LED are not in the engine yet.
    bool supports(ChargeOperation) const override { return false; }

    bool isControlAvailable() const override { return m_service->isControlAvailable.get(); }
    int chargeLimit() const override { return m_service->chargeLimit.get(); }
    bool isCalibrating() const override { return m_service->isCalibrating.get(); }
    std::optional<std::string> lastError() const override { return m_service->lastError.get(); }
    bool isUpdatingLowPowerMode() const override { return m_service->isUpdatingLowPowerMode.get(); }
    bool lowPowerSettingsAvailable() const override { return m_service->lowPowerSettingsAvailable.get(); }
    std::optional<std::string> lowPowerSettingsMessage() const override {
        return m_service->lowPowerSettingsMessage.get();
    }
    void whenLowPowerUpdateEnds(std::function<void()> f) override {
        if (!m_service->isUpdatingLowPowerMode.get()) return f();
        // The engine ends every request (reply or time-out), so this look-again ends too.
        std::weak_ptr<control::ChargeService> weak = m_service;
        platform::Runtime::current().main().postAfter(std::chrono::milliseconds(100), [weak, f = std::move(f)] {
            if (auto service = weak.lock()) LiveChargeControl(service).whenLowPowerUpdateEnds(f);
        });
    }

    void setChargeLimit(int value) override { m_service->setChargeLimit(value); }
    void enableCharging() override { m_service->enableCharging(); }
    void pauseChargingByUser() override { m_service->pauseChargingByUser(); }
    void activateFullCharge() override { m_service->activateFullCharge(); }
    void setAutoDischarge(bool enabled) override { m_service->setAutoDischarge(enabled); }
    void enableDischarge() override { m_service->enableDischarge(); }
    // Unsupported operations are refused by the callers before they get here.
    void startCalibration() override {}
    void enableSailingMode() override {}
    void disableSailingMode() override {}
    void enableLowPowerMode(Reply done) override { done(false, "低电量模式尚不可用"); }
    void disableLowPowerMode(Reply done) override { done(false, "低电量模式尚不可用"); }
    void setLowPowerMode(bool, bool) override {}
    void setMagSafeLEDMode(const std::string&) override {}
    void setHighPowerTargets(HighPowerFlags) override {}
    void applyHighPowerModeForCurrentSource() override {}

private:
    std::shared_ptr<control::ChargeService> m_service;
};

}  // namespace

std::shared_ptr<ChargeControl> liveChargeControl() {
    auto service = control::ChargeService::shared();
    if (!service) return nullptr;
    return std::make_shared<LiveChargeControl>(std::move(service));
}

}  // namespace voltaro::automation
