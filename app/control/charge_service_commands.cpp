// ChargeService: the charge commands (limit, top-up, discharge to the limit, the below-80 %
// permission, the sleep pause, and the helper's install and removal).
#include <algorithm>

#include "app/control/charge_service.h"
#include "platform/format.h"

namespace voltaro::control {

// The lowest limit that counts as a real one: setChargeLimit remembers only limits from here up as
// the way back from a full charge, and exitFullCharge raises the remembered limit to it. On the
// system-limit path the below-80 permission has no effect.
int ChargeService::effectiveMinLimit() const {
    if (isNativeChargeLimitSupported()) return 80;
    return allowChargeLimitsBelow80.get() ? 20 : 80;
}

// Limit changes from the full-charge methods and the permission switch all pass through here. A
// request for 70 on the system-limit path becomes 80 with a notice; a request for 10 on the other
// path, with the permission on, becomes 20 without one.
void ChargeService::setChargeLimit(int value) {
    clearUserChoice();
    ++m_nativeIntentVersion;
    refreshBatteryStatusForTargetUpdate();
    const int clamped = std::clamp(value, 20, 100);
    if (value <= 99 && isHighPowerModeActive.get()) isHighPowerModeActive = false;

    const bool native = isNativeChargeLimitSupported();
    const bool belowRange = native ? value < 80 : (value < 80 && !allowChargeLimitsBelow80.get());
    int newLimit = clamped;
    if (belowRange) {
        newLimit = 80;
        const std::string text = native ? kNativeRangeNotice : kBelow80Notice;
        // Logged only when the text changes, so repeated requests below the range do not fill the
        // log.
        if (nativeLimitNotice.get() != text) log(text);
        nativeLimitNotice = text;
    } else if (nativeLimitNotice.get()) {
        nativeLimitNotice = std::nullopt;
    }
    if (native && newLimit != m_lastAppliedNativeLimit && !isNativeBoostActive.get()) m_pendingNativeTarget = newLimit;

    const int current = chargeLimit.get();
    if (newLimit != current) {
        if (isNativeBoostActive.get()) endNativeBoostBookkeeping();
        // Going from 85 to 100 stores 85 for exitFullCharge. A current limit outside the allowed
        // range leaves the earlier stored value in place.
        if (newLimit == 100 && current >= effectiveMinLimit() && current <= 99) {
            fullChargeRestoreLimit = current;
            writeDefault("fullChargeRestoreLimit", current);
        }
        chargeLimit = newLimit;
        writeDefault("chargeLimit", newLimit);
    }
    // While the link is disabled and auto discharge is off, checkNormalChargeControl returns early
    // on the system-limit path, so a new limit below 100 would have no effect.
    if (newLimit <= 99 && isNativeLinkDisabled.get()) setNativeLinkDisabled(false);
    if (newLimit != current && isSailingModeEnabled.get() && newLimit != sailingUpperLimit.get()) {
        setSailingUpperLimit(newLimit);
    }
    // Runs even when the limit is unchanged, because the user choice cleared at the top can alter
    // the decision.
    checkChargeControl();
}

// On the main thread the reading is renewed at once, so the decision that follows can use it. The
// asynchronous reading is limited to one per 500 ms: of calls at 0, 300 and 600 ms, the one at 300
// asks for none.
void ChargeService::refreshBatteryStatusForTargetUpdate() {
    if (!m_links.battery || !m_links.battery->isAvailable()) return;
    if (m_runtime.main().isCurrent()) m_links.battery->refreshNow();
    const auto now = m_runtime.now();
    if (m_lastLimitRefreshAt && now - *m_lastLimitRefreshAt < std::chrono::milliseconds(500)) return;
    m_lastLimitRefreshAt = now;
    m_links.battery->refreshBatteryStatus();
}

void ChargeService::setAutoDischarge(bool enabled) {
    if (enabled == autoDischargeEnabled.get()) return;
    if (enabled) {
        // A limit of 100 has to be left before the switch goes on, since checkNormalChargeControl
        // turns auto discharge off again at that limit.
        if (chargeLimit.get() >= 100) {
            log(platform::formatC("开启放电模式：互斥退出充满（还原至 %d%%）", fullChargeRestoreLimit.get()));
            exitFullCharge();
        }
        if (isHighPowerModeActive.get()) isHighPowerModeActive = false;
    }
    if (enabled) clearUserChoice();  // a discharge the user asks for ends the pause
    autoDischargeEnabled = enabled;
    writeDefault("autoDischargeEnabled", enabled);
    checkChargeControl();
}

void ChargeService::setAllowChargeLimitsBelow80(bool allowed) {
    if (allowed == allowChargeLimitsBelow80.get()) return;
    allowChargeLimitsBelow80 = allowed;
    writeDefault("allowChargeLimitsBelow80", allowed);
    log(std::string("低于 80% 充电限制: ") + (allowed ? "已开启" : "已关闭"));
    // The permission is already off here, so a limit of 60 moves up to 80. setChargeLimit ends
    // with its own control check.
    if (!allowed && chargeLimit.get() <= 79) return setChargeLimit(80);
    checkChargeControl();
}

void ChargeService::toggleFullCharge() {
    if (chargeLimit.get() >= 100) return exitFullCharge();
    activateFullCharge();
}

void ChargeService::activateFullCharge() {
    if (chargeLimit.get() >= 100) return clearUserChoice();
    if (m_links.notices) {
        const bool hasBattery = m_links.battery && m_links.battery->isAvailable();
        // Being unplugged takes precedence over a calibration, so at most one notice goes out.
        // Neither condition stops the top-up.
        if (hasBattery && !isPluggedInNow()) {
            m_links.notices->topUpWhileUnplugged();
        } else if (isCalibrating.get()) {
            m_links.notices->topUpWhileCalibration();
        }
    }
    setChargeLimit(100);
}

void ChargeService::exitFullCharge() {
    // The cap of 99 ensures the result is below full: a stored 100 gives 99, and a stored 60
    // without the permission gives 80.
    setChargeLimit(std::min(std::max(fullChargeRestoreLimit.get(), effectiveMinLimit()), 99));
}

// The sleep pause holds until wake: a write the engine had queued is dropped, and no decision
// in between switches charging on. The charge inhibit is used on both paths, since the system
// limit cannot hold a battery below 80 %.
void ChargeService::applySleepChargeInhibit(bool sleeping) {
    if (sleeping) {
        // A calibration or discharge carries on through sleep, and no pause is recorded for it.
        if (isCalibrating.get() || isDischarging.get()) return;
        m_debounceWorkItem.cancel();
        m_sleepPause = true;
        // With charging already off the pause still stands, but wake will not switch charging on.
        if (!isChargingEnabled.get()) return;
        m_sleepInhibitPreviouslyCharging = true;
        holdChargingForIntent();
        return;
    }
    endSleepPause();
    if (!m_sleepInhibitPreviouslyCharging) return;
    // Cleared before charging resumes, so a second wake call does nothing more.
    m_sleepInhibitPreviouslyCharging = false;
    performEnableCharging();
}

void ChargeService::endSleepPause() {
    m_sleepPause = false;
}

bool ChargeService::isPrivilegedHelperInstalled() const {
    const auto& helper = *m_links.helper;
    return helper.isConnected() || helper.isLibraryHelperDeployed() || helper.isHelperInstalled();
}

void ChargeService::installPrivilegedHelper(ChargeHelperLink::InstallHandler completion) {
    m_links.helper->installHelper(std::move(completion));
}

void ChargeService::installPrivilegedHelperWithAdmin(ChargeHelperLink::InstallHandler completion) {
    m_links.helper->installHelperWithAdminPrivileges(std::move(completion));
}

void ChargeService::uninstallPrivilegedHelper(ChargeHelperLink::InstallHandler completion) {
    // The callbacks capture the executor and not the service, so the answer does not depend on the
    // service still existing; the executor must outlive them.
    platform::Executor* main = &m_runtime.main();
    if (m_links.facts.systemMajorVersion < 13) {
        // Posted rather than called directly, so the refusal reaches the caller through the main
        // queue just as the helper's answer does.
        main->post([completion] {
            if (completion) completion(false, "卸载特权助手需要 macOS 13 或更高版本");
        });
        return;
    }
    m_links.helper->unregisterHelper([main, completion](bool success, std::string message) {
        main->post([completion, success, message = std::move(message)] {
            if (completion) completion(success, message);
        });
    });
}

}  // namespace voltaro::control
