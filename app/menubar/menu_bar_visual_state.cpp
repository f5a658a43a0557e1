/*
 * Steadies the menu bar icon by showing a changed state only after it has lasted for a hold time.
 * resolve() takes each new reading and returns the state to show, keeping a differing one as the
 * candidate until its hold has passed. holdDeadline() tells when that will be, and syncDisplayed()
 * copies the result into the store's own value, so it belongs after resolve(). While a discharge
 * is still held back, visualStatus() adjusts the figures to agree with the icon.
 */
#include "app/menubar/menu_bar_visual_state.h"

namespace voltaro::menubar {

MenuBarVisualState MenuBarIconStateDebouncer::adopt(const MenuBarVisualState& state) {
    displayed = state;
    candidate.reset();
    candidateSince.reset();
    return state;
}

MenuBarVisualState MenuBarIconStateDebouncer::resolve(const MenuBarVisualState& state, platform::MonoTime now,
                                                      bool popoverVisible, bool isSampleReady) {
    lastPopoverVisible = popoverVisible;
    // Nothing counts as settled before the first real reading, which is adopted at once.
    if (!displayed) return isSampleReady ? adopt(state) : state;

    double hold = holdSeconds;
    if (popoverVisible) {
        // With the popover open, a state that neither discharges nor supplements is adopted at
        // once; the others wait for their own hold.
        if (!state.dischargesOrSupplements()) return adopt(state);
        hold = dischargeHoldSeconds;
    }
    if (hold <= 0) return adopt(state);
    // The warning colour goes without delay; setting it is held like any other change.
    if (displayed->isLowPower && !state.isLowPower) return adopt(state);
    // A return to the shown state drops the candidate, so a brief flicker earns no credit towards
    // the next change.
    if (state == *displayed) {
        candidate.reset();
        candidateSince.reset();
        return *displayed;
    }
    // Any difference from the candidate restarts the clock. With a hold of 2 s, a state first seen
    // at 10 s is still held at 11 s and adopted by a call at 12 s.
    if (!candidate || *candidate != state) {
        candidate = state;
        candidateSince = now;
        return *displayed;
    }
    if (!candidateSince) return *displayed;
    if (platform::toSeconds(now - *candidateSince) < hold) return *displayed;
    return adopt(state);
}

// Chooses the hold by the same rules as resolve(), with the popover visibility of its last call,
// and the two must stay in step. Empty means there is nothing to wait for.
std::optional<platform::MonoTime> MenuBarIconStateDebouncer::holdDeadline() const {
    if (!candidate || !candidateSince) return std::nullopt;
    double hold = holdSeconds;
    if (lastPopoverVisible) {
        if (!candidate->dischargesOrSupplements()) return std::nullopt;
        hold = dischargeHoldSeconds;
    }
    if (hold <= 0) return std::nullopt;
    return *candidateSince + platform::seconds(hold);
}

void MenuBarVisualStateStore::syncDisplayed() {
    if (displayed.get() != debouncer.displayed) displayed.set(debouncer.displayed);
}

namespace {

bool showsBatteryFeedingSystem(const telemetry::BatteryStatus& status) {
    if (status.hasLivePowerTelemetry) {
        // Readings within 0.5 of zero are too small to decide, so the status flag does: -0.6
        // counts as feeding the system, -0.4 only if the flag says so.
        if (status.batteryChargePower > 0.5) return false;
        if (status.batteryChargePower < -0.5) return true;
        return status.isBatterySupplyingSystem;
    }
    if (status.power < -0.5) return true;
    return status.isBatterySupplyingSystem;
}

}  // namespace

telemetry::BatteryStatus MenuBarVisualStateStore::visualStatus(const telemetry::BatteryStatus& status) const {
    const auto& candidate = debouncer.candidate;
    if (!candidate || !candidate->dischargesOrSupplements()) return status;
    if (displayed.get() && displayed.get()->dischargesOrSupplements()) return status;
    if (!showsBatteryFeedingSystem(status)) return status;
    telemetry::BatteryStatus shown = status;
    shown.isBatterySupplyingSystem = false;
    if (status.hasLivePowerTelemetry) {
        // The load is set to what the adapter delivers so the figures still balance: adapter 60,
        // load 65 and battery -5 become 60, 60 and 0.
        shown.systemLoadPower = status.adapterInputPower;
        shown.batteryChargePower = 0;
    } else {
        shown.amperage = 0;
        shown.power = 0;
    }
    return shown;
}

}  // namespace voltaro::menubar
