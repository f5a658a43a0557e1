#pragma once
// The rules of the popover's widget list, its edit panel and its banners, as pure functions:
// which cards show and in what order, the layout signature that keys the list's animation,
// the system-check filter, the chips of the edit panel, the power-mode row, and the helper
// banner's texts and buttons. The widgets (popover_widget_list.h) paint what these decide.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/setting_enums.h"

namespace voltaro::menubar {

using core::PopoverWidgetKey;

// Shown on the remove button's help and on the edit panel's chips.
std::string widgetDisplayName(PopoverWidgetKey key);
// The edit panel chip's symbol.
std::string widgetChipSymbol(PopoverWidgetKey key);

// What the list reads to decide its cards.
struct WidgetListState {
    std::vector<std::string> order;                   // normalizedPopoverWidgetOrder()
    std::function<bool(PopoverWidgetKey)> isEnabled;  // the key's stored flag
    bool editMode = false;
    bool hasConnectedPorts = false;  // over powerDisplay.status.typeCPorts
};

bool shouldDisplayWidget(PopoverWidgetKey key, const WidgetListState& state);
// The cards in list order: each stored string that parses and is displayable.
std::vector<PopoverWidgetKey> displayedWidgets(const WidgetListState& state);

// "<top app ids>|<displayed keys>|<update banner flag>".
std::string popoverLayoutSignature(const std::vector<std::string>& topRankedAppIDs,
                                   const std::vector<PopoverWidgetKey>& displayed, bool updateReadyToInstall,
                                   bool silentNoticeDismissed);

// One item of a system check, as the list filters it.
struct SystemCheckItem {
    std::string title;
    bool isWarning = false;
    bool operator==(const SystemCheckItem&) const = default;
};
inline constexpr const char* kChargeLimitCheckTitle = "充电上限";
// The items the banner considers: "充电上限" is dropped only while native control is ready.
std::vector<SystemCheckItem> filteredSystemCheckItems(const std::vector<SystemCheckItem>& items,
                                                      bool nativeControlReady);
bool hasWarnings(const std::vector<SystemCheckItem>& items);

// Whether the staged-update banner shows, and its text.
bool showsUpdateBanner(bool readyToInstall, bool dismissed, const std::optional<std::string>& version);
std::string updateBannerText(const std::string& version);

// The edit panel's two rows, in their fixed order.
struct EditRow {
    const char* title;
    std::vector<PopoverWidgetKey> keys;
};
const std::array<EditRow, 2>& editRows();
// The chips of a row: its keys whose flag is off, in the row's order.
std::vector<PopoverWidgetKey> chipsFor(const EditRow& row, const std::function<bool(PopoverWidgetKey)>& isEnabled);
std::string chipHelp(PopoverWidgetKey key, bool enabled);
std::string removeButtonHelp(PopoverWidgetKey key);

// The power-mode row shows the system's low-power state; a click asks for the opposite of
// what is shown, so the click always changes what the user sees.
struct PowerModeRow {
    std::string statusText;
    bool on = false;
};
PowerModeRow powerModeRow(bool systemLowPowerMode);
enum class PowerModeAction { enable, disable };
PowerModeAction powerModeAction(bool systemLowPowerMode);

// The helper-daemon setup banner.
enum class HelperBannerButton { retry, reinstall, install, installWithAdmin, openSettings };
struct HelperBannerInputs {
    bool installed = false;
    std::string daemonStatusText;
    bool serviceManagementAvailable = false;  // macOS 13 or later
    int serviceManagementStatus = 0;          // 2: requires approval
};
struct HelperBannerModel {
    std::string text;
    std::vector<HelperBannerButton> buttons;
};
HelperBannerModel helperBanner(const HelperBannerInputs& inputs);
std::string helperBannerButtonTitle(HelperBannerButton button);

}  // namespace voltaro::menubar
