#pragma once
// The "菜单栏" page's rules without a display: the preview's items with their texts and order,
// the live reorder of a drag entering a chip, the catalogue of switches, the read-only status
// chips, the page's own reset and clear, and the two slider bindings.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/control/charge_service.h"
#include "app/core/settings_manager.h"
#include "app/telemetry/battery_status.h"

namespace voltaro::window::settings {

using BoolSetting = core::Setting<bool> core::SettingsManager::*;

// The preview's items: in catalogue order those whose switch is on and whose reading is there
// (strict comparisons, so NaN hides an item), then in the stored user order.
std::vector<core::MenubarSegment> selectedMenubarItems(const telemetry::BatteryStatus& status,
                                                       const core::SettingsManager& settings);

// What a drag entering the chip `target` stores: the shown ids with the dragged one moved
// immediately before the target. None when nothing is to change (no drag, the chip itself, an
// id that is not shown).
std::optional<std::vector<std::string>> reorderForDropEntered(const std::vector<std::string>& shownIds,
                                                              const std::optional<std::string>& draggingId,
                                                              const std::string& targetId);

struct CatalogueChip {
    std::string_view symbol;
    std::string_view label;
    BoolSetting flag;
};
struct CatalogueGroup {
    std::string_view title;
    std::vector<CatalogueChip> chips;
};
// The four switch groups in page order ("状态" is the status chips').
const std::vector<CatalogueGroup>& menubarCatalogue();
inline constexpr const char* kStatusGroupTitle = "状态";

struct StatusChip {
    std::string_view label;
    std::string_view symbol;
    bool active = false;
};
struct StatusChipInputs {
    control::CalibrationPhase calibrationPhase = control::CalibrationPhase::idle;
    double temperature = 0;
    double overheatThreshold = 38.0;
    bool sailing = false;
    int chargeLimit = 80;
};
std::array<StatusChip, 4> statusChips(const StatusChipInputs& inputs);
inline constexpr const char* kStatusChipActiveHelp = "当前生效中";
inline constexpr const char* kStatusChipInactiveHelp = "当前未启用（在对应页面开启）";

// The page's own values, not the store's reset: percentage and low-power colour on, the other
// items off, spacing 6.
void resetMenubarItems(core::SettingsManager& settings);
// Every item switch off; the low-power colour, spacing and order stay.
void clearMenubarItems(core::SettingsManager& settings);

// Slider bindings. Rounding is half away from zero.
std::int64_t roundedSliderValue(double value);
// The interval row reads max(2, stored).
std::int64_t intervalRowValue(std::int64_t stored);

// The "其他" page's layout sliders: "%.0f pt" of the spacing, "%lld 秒" of the interval, which
// is written truncated towards zero.
std::string menuItemSpacingText(double spacing);
std::string updateIntervalText(std::int64_t seconds);
std::int64_t truncatedSliderValue(double value);

struct RightClickOption {
    core::RightClickBehavior behavior;
    std::string_view label;
    std::string_view description;
};
const std::array<RightClickOption, 3>& rightClickOptions();
const RightClickOption& rightClickOption(core::RightClickBehavior behavior);

struct MagSafeOption {
    core::MagSafeLEDMode mode;
    std::string_view label;
    std::string_view description;
};
const std::array<MagSafeOption, 3>& magsafeOptions();
const MagSafeOption& magsafeOption(core::MagSafeLEDMode mode);

}  // namespace voltaro::window::settings
