#pragma once
// The menu-bar icon's state: the five flags the glyph is drawn from, the debouncer that holds a
// changed state back until it has stayed for its hold time (so the icon does not flicker), and
// the store that publishes the state the icon shows so the popover agrees with it.
//
// Only the status item resolves and writes the store; views read it. Main thread only. Times
// are the runtime's monotonic clock.
#include <optional>

#include "app/telemetry/battery_status.h"
#include "platform/clock.h"
#include "platform/published.h"

namespace voltaro::menubar {

struct MenuBarVisualState {
    bool isCharging = false;
    bool isPluggedIdle = false;
    bool isLowPower = false;  // the low-battery warning colour, not the system's low-power mode
    bool isDischarging = false;
    bool isSupplementing = false;

    bool dischargesOrSupplements() const { return isDischarging || isSupplementing; }
    bool operator==(const MenuBarVisualState&) const = default;
};

struct MenuBarIconStateDebouncer {
    double holdSeconds = 3.0;
    double dischargeHoldSeconds = 1.5;
    std::optional<MenuBarVisualState> displayed;
    std::optional<MenuBarVisualState> candidate;
    std::optional<platform::MonoTime> candidateSince;
    bool lastPopoverVisible = false;

    // The state to draw now for the raw state S seen at `now`.
    MenuBarVisualState resolve(const MenuBarVisualState& state, platform::MonoTime now, bool popoverVisible,
                               bool isSampleReady);
    // When the held candidate becomes due; none when nothing waits or it would be adopted at once.
    std::optional<platform::MonoTime> holdDeadline() const;

private:
    MenuBarVisualState adopt(const MenuBarVisualState& state);
};

class MenuBarVisualStateStore {
public:
    platform::Published<std::optional<MenuBarVisualState>> displayed;
    MenuBarIconStateDebouncer debouncer;

    // Copies the debouncer's displayed state into `displayed` when they differ (never
    // reassigns an equal value, so observers are not woken for nothing).
    void syncDisplayed();
    // The status the popover presents: while the icon still holds back a discharge it shows the
    // adapter carrying the whole load.
    telemetry::BatteryStatus visualStatus(const telemetry::BatteryStatus& status) const;
};

}  // namespace voltaro::menubar
