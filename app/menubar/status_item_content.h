#pragma once
// The status item's content as pure functions of a reading and the settings: the raw icon
// state with the adapter test, the icon cache key, and the text segments of the chosen
// readings. The controller (status_bar_controller.h) debounces, draws and applies them.
#include <optional>
#include <string>
#include <vector>

#include "app/control/charge_service.h"
#include "app/core/settings_manager.h"
#include "app/menubar/menu_bar_icon_renderer.h"
#include "app/menubar/menu_bar_visual_state.h"
#include "app/telemetry/battery_status.h"

namespace voltaro::menubar {

struct CandidateIconState {
    MenuBarVisualState state;
    bool isAdapterPresent = false;  // not debounced: the glyph's plug follows it at once
};

// The raw icon state of a reading under a charge mode. In `limited` mode an adapter input
// above 5.0 V counts as plugged in (the charge limit holds the battery, the adapter carries the
// load).
CandidateIconState candidateIconState(const telemetry::BatteryStatus& status, control::ChargeMode mode,
                                      bool lowPowerColorEnabled);

// "glyph_iOS_<n>_<eight flags>"; a non-finite level gives "nan" for n.
std::string iconCacheKey(double percentage, const MenuBarVisualState& resolved, bool isAdapterPresent,
                         bool menuBarIsDark, bool showPercentageInIcon);

// The (id, text) pairs of the readings switched on, in the user's order.
std::vector<core::MenubarSegment> menuBarExtraSegments(const telemetry::BatteryStatus& status,
                                                       const core::SettingsManager& settings);
// The texts joined by `spacing` spaces, at least one.
std::string joinSegments(const std::vector<core::MenubarSegment>& segments, std::int64_t spacing);
// The item's tooltip: the name and the level ("Voltaro · 86%"), which the glyph alone shows
// where a host draws it too small to read; the name alone before the first sample.
std::string statusItemToolTip(const telemetry::BatteryStatus& status);

}  // namespace voltaro::menubar
