#pragma once
// What the scheduled tasks and the automation actions ask of charge control, read afresh at
// every call. The application's binding (liveChargeControl) goes through ChargeService::shared();
// tests put a recording one in its place.
//
// An operation a binding does not offer answers `supports()` with false; callers refuse those
// runs instead of reporting a change that never happened. The live binding offers them all.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace voltaro::automation {

enum class ChargeOperation {
    startCalibration,
    sailingMode,
    lowPowerMode,
    perSourceLowPowerMode,
    magSafeLED,
    highPowerMode,
};

struct HighPowerFlags {
    bool battery = false;
    bool adapter = false;
};

class ChargeControl {
public:
    // (success, failure text) of a request the helper answers.
    using Reply = std::function<void(bool, std::string)>;

    virtual ~ChargeControl() = default;
    virtual bool supports(ChargeOperation operation) const = 0;

    virtual bool isControlAvailable() const = 0;
    virtual int chargeLimit() const = 0;
    virtual bool isCalibrating() const = 0;
    virtual bool isSailingModeEnabled() const = 0;
    // Why the engine declines a forced discharge now (it is on battery), or none.
    virtual std::optional<std::string> dischargeRefusal() const = 0;
    virtual std::optional<std::string> lastError() const = 0;
    virtual bool isUpdatingLowPowerMode() const = 0;
    virtual bool lowPowerSettingsAvailable() const = 0;
    virtual std::optional<std::string> lowPowerSettingsMessage() const = 0;
    // Runs `f` once on the main queue after isUpdatingLowPowerMode has fallen (at once if clear).
    virtual void whenLowPowerUpdateEnds(std::function<void()> f) = 0;

    virtual void setChargeLimit(int value) = 0;
    virtual void enableCharging() = 0;
    virtual void pauseChargingByUser() = 0;
    virtual void activateFullCharge() = 0;
    virtual void setAutoDischarge(bool enabled) = 0;
    virtual void enableDischarge() = 0;
    virtual void startCalibration() = 0;
    virtual void enableSailingMode() = 0;
    virtual void disableSailingMode() = 0;
    virtual void enableLowPowerMode(Reply done) = 0;
    virtual void disableLowPowerMode(Reply done) = 0;
    virtual void setLowPowerMode(bool enabled, bool onBattery) = 0;
    virtual void setMagSafeLEDMode(const std::string& rawMode) = 0;
    virtual void setHighPowerTargets(HighPowerFlags targets) = 0;
    virtual void applyHighPowerModeForCurrentSource() = 0;
};

// The engine's own words for a discharge asked for on battery (its notice's text).
inline constexpr const char* kDischargeNeedsPowerText = "当前未连接电源，电池已在自行放电。连接电源后再使用放电模式。";

// The process's charge service as a ChargeControl; null while ChargeService::shared() is empty.
// Each call reads the handle anew.
std::shared_ptr<ChargeControl> liveChargeControl();

}  // namespace voltaro::automation
