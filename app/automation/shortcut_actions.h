#pragma once
// The sixteen automation actions (twelve drive charge control, four read the battery), their
// choice lists and the ten App Shortcuts, as data and one runner. Each action runs wholly on the
// main queue against the live services, read afresh; a refusal is an ordinary text result with
// the refused status beside it. The intents socket and voltaro-shortcuts offer them from outside.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/automation/charge_control.h"
#include "app/core/setting_enums.h"

namespace voltaro::automation {

struct EntityCase {
    const char* rawValue;
    const char* title;
};

struct EnumEntity {
    const char* name;
    const char* typeName;
    std::vector<EntityCase> cases;
    // The case with exactly this raw value (case-sensitive).
    std::optional<std::size_t> caseIndex(std::string_view raw) const;
};

const EnumEntity& highPowerModePolicyEntity();
const EnumEntity& lowPowerModePolicyEntity();
const EnumEntity& magSafeLEDModeEntity();

struct ActionParameter {
    const char* name;  // "limit" or "mode"
    const char* title;
    const char* description;             // may be empty
    const EnumEntity* entity = nullptr;  // null: a whole number
    const char* defaultRaw = nullptr;    // null: no default
    const char* requestDialog = nullptr;
};

struct ActionDefinition {
    const char* typeName;
    const char* title;
    std::optional<ActionParameter> parameter;
};

// In the order the Shortcuts page lists them.
const std::vector<ActionDefinition>& allActions();
const ActionDefinition* findAction(std::string_view typeNameOrTitle);
// Why `mode` is no value of the action's choice list ("mode 须为以下之一: ..."), or none when it is
// one (or the action takes no choice). The client and the application refuse by the same words.
std::optional<std::string> modeRefusal(const ActionDefinition& action, std::string_view mode);

struct AppShortcutDefinition {
    const char* typeName;
    std::array<const char*, 2> phraseLiterals;  // each followed by the application's name
    const char* symbol;
};
inline constexpr const char* kApplicationName = "Voltaro";
const std::array<AppShortcutDefinition, 10>& appShortcuts();
std::string phrase(const AppShortcutDefinition& shortcut, int index);

// Refusal texts.
inline constexpr const char* kServiceNotReadyText = "服务未就绪，请先启动 Voltaro";
inline constexpr const char* kServiceNotReadyShortText = "服务未就绪";
inline constexpr const char* kLimitRequestText = "请设置充电限制百分比";

struct BatteryReading {
    double percentage = 0;
    double temperature = 0;
    bool isCharging = false;
    bool isPluggedIn = false;
};

// The process-wide handles the actions read, each at the moment of use.
struct ActionEnvironment {
    std::function<std::shared_ptr<ChargeControl>()> charge;
    // Absent while the battery service is not running.
    std::function<std::optional<BatteryReading>()> battery;
    // Writes the application's settings store (when set) and then the shared one.
    std::function<void(core::LowPowerModePolicy)> storeHighPowerPolicy;
    std::function<void(core::MagSafeLEDMode)> storeMagSafeMode;
};
// ChargeService::shared(), BatteryService::shared(), SettingsManager::appInstance() and shared().
ActionEnvironment liveActionEnvironment();

struct ActionRequest {
    std::string typeName;
    std::optional<std::int64_t> limit;
    std::optional<std::string> mode;  // a raw value of the action's entity
};

struct ActionResult {
    bool performed = false;
    std::string value;                  // the output value as text
    std::optional<std::string> dialog;  // the dialogue of a value-with-dialogue result
    // What a person reads: the dialogue, else the text value.
    const std::string& text() const { return dialog ? *dialog : value; }
};

// On the main queue only (the intents socket hops there and waits for the result).
ActionResult runAction(const ActionEnvironment& environment, const ActionRequest& request);

}  // namespace voltaro::automation
