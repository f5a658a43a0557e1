#pragma once
// What the onboarding view shows for a state, without widgets: the step dots, the bottom bar's
// two buttons and what they do, the welcome features, the check step's rows, the preset cards
// and their selection, and the launch-at-login box's answer to a flip.
#include <QString>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/core/setting_enums.h"
#include "app/window/onboarding/onboarding_manager.h"

namespace voltaro::core {
class LaunchAtLoginService;
class SettingsManager;
}  // namespace voltaro::core

namespace voltaro::window {

// Dot i is filled (accent) up to and including the current step.
bool stepDotFilled(int dot, int currentStep);

enum class BottomBarAction { skip, back, forward, complete };

struct BottomBarButton {
    QString title;
    bool accent;  // AccentButtonStyle, else the platform's bordered button
    BottomBarAction action;
    bool operator==(const BottomBarButton&) const = default;
};

BottomBarButton leftButton(int currentStep);
BottomBarButton rightButton(int currentStep);
// Runs a bottom-bar action on the manager (the step stays within 0 to 3).
void perform(BottomBarAction action, OnboardingManager& manager);

struct SymbolRow {
    QString symbol;
    QString title;
    QString description;
};

const std::array<SymbolRow, 3>& welcomeFeatures();

enum class WarningTint { orange, yellow };

struct WarningRow {
    QString title;
    QString description;
    WarningTint tint;
};

// Only the two system flags count; low-power mode plays no part.
bool checkHasIssues(const SystemSettingsStatus& status);
// The charge-limit row first, then the optimised-charging row, each only when its flag is on.
std::vector<WarningRow> warningRows(const SystemSettingsStatus& status);

struct PresetCard {
    core::PopoverStylePreset preset;
    QString symbol;
    QString title;
    QString subtitle;
};

const std::array<PresetCard, 3>& presetCards();
bool presetSelected(core::PopoverStylePreset preset, const std::string& storedPreset);

// "开机自动启动" flipped to `on`: the service registers or removes the login item, and
// `autoLaunch` is stored only when it says it did. Otherwise the box returns to the stored value
// and the service's status text shows under it.
struct AutoLaunchOutcome {
    bool shownValue;
    std::optional<QString> statusText;
};
AutoLaunchOutcome setAutoLaunch(bool on, core::LaunchAtLoginService& service, core::SettingsManager& settings);

}  // namespace voltaro::window
