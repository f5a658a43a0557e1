#pragma once
// The software-update section as a pure derivation: from the settings store and the updater's
// published state, which rows show, their texts and enabled states, and the one status element
// of the phase. UpdateSectionSource is what the section reads and calls of an updater, so a test
// can stand in for the real one.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/updater/update_release.h"
#include "platform/published.h"
#include "platform/value.h"

namespace voltaro::updater {
class UpdateChecker;
}

namespace voltaro::window::settings {

struct UpdateSectionSource {
    platform::Published<std::string>& currentVersion;
    platform::Published<bool>& isChecking;
    platform::Published<bool>& isDownloading;
    platform::Published<std::optional<std::string>>& error;
    platform::Published<updater::UpdatePhase>& phase;
    platform::Published<std::optional<platform::Date>>& lastCheckDate;
    // The four operations; each started by one button.
    std::function<void()> checkForUpdates;
    std::function<void()> downloadCurrentUpdate;
    std::function<void()> skipCurrentUpdate;
    std::function<void()> installAndRelaunchNow;
};

// The real updater's state and operations.
UpdateSectionSource updateSectionSource(updater::UpdateChecker& checker);

struct UpdateInterval {
    std::string_view label;
    std::int64_t seconds;
};
inline constexpr std::array<UpdateInterval, 3> kUpdateIntervals{{
    {"每天", 86400},
    {"每周", 604800},
    {"每月", 2592000},
}};
// The entry of a stored interval; none for a value that matches none.
std::optional<std::size_t> updateIntervalIndex(std::int64_t seconds);

enum class UpdateStatusElement { none, offerCard, downloadBlock, verificationLine, readyCard, upToDateLine };

struct UpdateSectionInputs {
    bool automaticallyCheckForUpdates = true;
    bool automaticallyInstallUpdates = true;
    std::int64_t updateCheckInterval = 86400;
    // The checker's date when it has one, else the settings copy.
    std::optional<platform::Date> lastCheckDate;
    std::string currentVersion;
    bool isChecking = false;
    bool isDownloading = false;
    std::optional<std::string> error;
    updater::UpdatePhase phase = updater::phase::Idle{};
};

struct UpdateSectionModel {
    bool intervalRowShown = false;
    std::optional<std::size_t> intervalIndex;
    std::string currentVersion;
    std::string lastCheckText;
    std::string checkButtonText;
    bool checkSpinning = false;
    bool checkEnabled = true;
    std::optional<std::string> errorLine;
    UpdateStatusElement element = UpdateStatusElement::none;
    // Of the offered or staged release.
    std::string releaseVersion;  // "v" + version
    std::optional<std::string> notes;
    std::string downloadTitle;
    std::string percentText;
    double progress = 0;
    std::string verificationText;
    std::string readyNote;
};

// "13%" for 0.125: the nearest integer, halves away from zero.
std::string updatePercentText(double progress);
// "从未检查", else the medium date and short time in the user's locale.
std::string lastCheckText(const std::optional<platform::Date>& date);
UpdateSectionModel deriveUpdateSection(const UpdateSectionInputs& inputs);

// The diagnostic-log section's usage line, in the C locale.
std::string logUsageText(std::int64_t bytes, int files);

}  // namespace voltaro::window::settings
