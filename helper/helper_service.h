#pragma once
// HelperService: the helper's implementation of HelperProtocol. Each handler is called on its
// connection's queue, hops to the main queue (the helper's one state queue), does its work
// there and replies once; the optimised-charging methods reply from the charging client's
// completion. Every outcome is a reply with the documented texts, never an error frame.
//
// Values from the client are checked before anything is written: raw SMC writes reach only the
// keys the helper manages, limits are clamped, LED modes are matched exactly.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "helper/call_lanes.h"
#include "helper/helper_protocol.h"
#include "helper/power_behavior_controller.h"
#include "helper/smc_controller.h"
#include "platform/darwin_notify.h"
#include "platform/runtime.h"

namespace voltaro::helper {

class HelperService final : public HelperProtocol {
public:
    // `exitProcess` ends the helper after an uninstall (the program stops its loop and exits 0).
    HelperService(platform::Runtime& runtime, SMCController& smc, PowerBehaviorController& power,
                  platform::DarwinNotify& darwinNotify, std::function<void()> exitProcess);
    ~HelperService() override;

    // How long a call of the system charging client may take before the reply gives up.
    static constexpr platform::Duration kChargingClientTimeout = std::chrono::seconds(4);

    void ping(helper_method::ping::Reply reply) override;
    void getHelperVersion(helper_method::getHelperVersion::Reply reply) override;
    void getBatteryData(helper_method::getBatteryData::Reply reply) override;
    void enableCharging(helper_method::enableCharging::Reply reply) override;
    void disableCharging(helper_method::disableCharging::Reply reply) override;
    void enableDischarge(std::optional<std::int64_t> floorPercent,
                         helper_method::enableDischarge::Reply reply) override;
    void disableDischarge(helper_method::disableDischarge::Reply reply) override;
    void readSMCKey(std::string key, helper_method::readSMCKey::Reply reply) override;
    void writeSMCKey(std::string key, Data value, helper_method::writeSMCKey::Reply reply) override;
    void enableLowPowerMode(helper_method::enableLowPowerMode::Reply reply) override;
    void disableLowPowerMode(helper_method::disableLowPowerMode::Reply reply) override;
    void uninstallHelper(helper_method::uninstallHelper::Reply reply) override;
    void setMagSafeLEDMode(std::string mode, helper_method::setMagSafeLEDMode::Reply reply) override;
    void configureSleepBehavior(bool stopChargingOnSleep, bool preventSleepAboveLimit, std::int64_t chargeLimit,
                                helper_method::configureSleepBehavior::Reply reply) override;
    void getSleepPreventionStatus(helper_method::getSleepPreventionStatus::Reply reply) override;
    void getChargingState(helper_method::getChargingState::Reply reply) override;
    void getLowPowerModeStatus(helper_method::getLowPowerModeStatus::Reply reply) override;
    void setLowPowerMode(bool enabled, bool onBattery, helper_method::setLowPowerMode::Reply reply) override;
    void getLowPowerModeSettings(helper_method::getLowPowerModeSettings::Reply reply) override;
    void setNativeChargeLimit(std::int64_t limit, helper_method::setNativeChargeLimit::Reply reply) override;
    void clearNativeChargeLimit(helper_method::clearNativeChargeLimit::Reply reply) override;
    void getNativeChargeLimit(helper_method::getNativeChargeLimit::Reply reply) override;
    void setSystemSmartCharging(bool enabled, helper_method::setSystemSmartCharging::Reply reply) override;
    void getSystemSmartChargingState(helper_method::getSystemSmartChargingState::Reply reply) override;
    void readInstantPowerTelemetry(helper_method::readInstantPowerTelemetry::Reply reply) override;
    void postDarwinNotification(std::string name, helper_method::postDarwinNotification::Reply reply) override;
    void setClamshellSleepDisabled(bool disabled, helper_method::setClamshellSleepDisabled::Reply reply) override;
    void getClamshellSleepDisabled(helper_method::getClamshellSleepDisabled::Reply reply) override;
    void restoreOriginalSMCValues(helper_method::restoreOriginalSMCValues::Reply reply) override;

    // No client is connected any more: nothing would end a forced discharge, so end it here.
    // Call on the main queue.
    void endForcedDischargeWithoutClient();

    // The JSON text of getBatteryDataWithReply: for a reading.
    static std::string batteryDataJson(const SMCBatteryData& data);

    // Where the methods' main-queue work waits: each connection's calls in a lane of their own.
    CallLanes& callLanes() { return m_lanes; }

private:
    void onMain(std::function<void()> work);
    bool ensureSMCConnection();
    bool isManagedKey(const std::string& key);
    bool endDischargeBeforeCharging();
    void performUninstall();
    // Runs one charging-client operation with the time-out; `finish` gets none when it ran out.
    template <class T>
    void boundedChargingCall(std::function<void(std::function<void(platform::Result<T>)>)> start,
                             std::function<void(std::optional<platform::Result<T>>)> finish);

    platform::Runtime& m_runtime;
    SMCController& m_smc;
    PowerBehaviorController& m_power;
    platform::DarwinNotify& m_darwinNotify;
    std::function<void()> m_exitProcess;
    bool m_smcConnected = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    CallLanes m_lanes{m_runtime.main()};
};

}  // namespace voltaro::helper
