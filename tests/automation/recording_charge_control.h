/*
 * Implements the charge control interface in memory, so a test can set the public fields, run
 * automation against the object and then compare `calls`. Queries answer from those fields and
 * leave no record, while commands append their name and arguments and in part change what a later
 * query returns. Low-power work is the part that stays open: replies and waiting callbacks are
 * stored until the test settles them. Nothing is locked, so the test and the code it drives must
 * not use the object at the same time.
 */
#pragma once
// A charge control for tests: records every call in order and answers from settable state, with
// the engine's rules that matter to automation (a limit below 80 becomes 80 unless allowed).
#include <string>
#include <vector>

#include "app/automation/charge_control.h"

namespace voltaro::test {

class RecordingChargeControl final : public automation::ChargeControl {
public:
    bool available = true;
    bool supportsAll = true;
    bool allowBelow80 = false;
    int limit = 80;
    // When false, startCalibration is still recorded but isCalibrating stays false, as with an
    // engine that did not start.
    bool calibrationStarts = true;
    bool calibrating = false;
    bool sailingStarts = true;
    bool sailing = false;
    // No command sets or clears this; it holds what the test puts there.
    std::optional<std::string> error;
    // On battery the engine declines a forced discharge with its notice.
    bool pluggedIn = true;
    bool updatingLowPower = false;
    bool lowPowerAvailable = true;
    std::optional<std::string> lowPowerMessage;
    // Low-power replies wait here until the test answers them.
    std::vector<Reply> pendingReplies;
    // Filled only while updatingLowPower is true and emptied by finishLowPowerUpdate.
    std::vector<std::function<void()>> waitingForLowPower;
    std::vector<std::string> calls;

    bool supports(automation::ChargeOperation) const override { return supportsAll; }
    bool isControlAvailable() const override { return available; }
    int chargeLimit() const override { return limit; }
    bool isCalibrating() const override { return calibrating; }
    bool isSailingModeEnabled() const override { return sailing; }
    std::optional<std::string> lastError() const override { return error; }
    std::optional<std::string> dischargeRefusal() const override {
        if (pluggedIn) return std::nullopt;
        return std::string(automation::kDischargeNeedsPowerText);
    }
    bool isUpdatingLowPowerMode() const override { return updatingLowPower; }
    bool lowPowerSettingsAvailable() const override { return lowPowerAvailable; }
    std::optional<std::string> lowPowerSettingsMessage() const override { return lowPowerMessage; }
    void whenLowPowerUpdateEnds(std::function<void()> f) override {
        // With no update under way the callback runs at once, inside this call.
        if (!updatingLowPower) return f();
        waitingForLowPower.push_back(std::move(f));
    }
    void finishLowPowerUpdate() {
        updatingLowPower = false;
        // The flag is cleared and the list moved out before any callback runs. A callback that
        // asks to wait again is then served at once, and one that starts a new update can add to
        // the list without disturbing this loop.
        auto waiting = std::move(waitingForLowPower);
        for (auto& f : waiting) f();
    }

    void setChargeLimit(int value) override {
        // The value is recorded as asked for, before the rules below change it.
        calls.push_back("setChargeLimit(" + std::to_string(value) + ")");
        // With the defaults 10 becomes 20 and then 80, and 120 becomes 100; with allowBelow80 set,
        // 10 stays at 20.
        const int clamped = value < 20 ? 20 : value > 100 ? 100 : value;
        limit = clamped < 80 && !allowBelow80 ? 80 : clamped;
    }
    void enableCharging() override { calls.push_back("enableCharging"); }
    void pauseChargingByUser() override { calls.push_back("pauseChargingByUser"); }
    void activateFullCharge() override {
        calls.push_back("activateFullCharge");
        limit = 100;
    }
    void setAutoDischarge(bool enabled) override {
        calls.push_back(std::string("setAutoDischarge(") + (enabled ? "true" : "false") + ")");
    }
    void enableDischarge() override { calls.push_back("enableDischarge"); }
    void startCalibration() override {
        calls.push_back("startCalibration");
        calibrating = calibrationStarts;
    }
    void enableSailingMode() override {
        calls.push_back("enableSailingMode");
        // A mode already on stays on, even when sailingStarts is false.
        sailing = sailing || sailingStarts;
    }
    void disableSailingMode() override {
        calls.push_back("disableSailingMode");
        sailing = false;
    }
    void enableLowPowerMode(Reply done) override {
        calls.push_back("enableLowPowerMode");
        // The reply is not called here, so the caller sees a request still in progress until the
        // test answers it.
        pendingReplies.push_back(std::move(done));
    }
    void disableLowPowerMode(Reply done) override {
        calls.push_back("disableLowPowerMode");
        pendingReplies.push_back(std::move(done));
    }
    void setLowPowerMode(bool enabled, bool onBattery) override {
        calls.push_back(std::string("setLowPowerMode(") + (enabled ? "true" : "false") + "," +
                        (onBattery ? "battery" : "adapter") + ")");
        // Takes no reply; the update lasts until finishLowPowerUpdate is called.
        updatingLowPower = true;
    }
    void setMagSafeLEDMode(const std::string& mode) override { calls.push_back("setMagSafeLEDMode(" + mode + ")"); }
    void setHighPowerTargets(automation::HighPowerFlags t) override {
        calls.push_back(std::string("highPowerTargets(") + (t.battery ? "on" : "off") + "," +
                        (t.adapter ? "on" : "off") + ")");
    }
    void applyHighPowerModeForCurrentSource() override { calls.push_back("applyHighPowerModeForCurrentSource"); }
};

}  // namespace voltaro::test
