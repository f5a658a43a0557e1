#pragma once
// OnboardingManager: the state of the first-run onboarding: whether it is to be on screen, the
// step shown, the last system-settings check and whether it was completed (now or in an earlier
// run, stored as the Bool "hasCompletedOnboarding"; a missing key reads false). Completing and
// skipping are the same and final. One process-wide instance (shared()); tests make their own
// over their own sources. Main thread only.
#include <functional>
#include <string>

#include "platform/published.h"

namespace voltaro::window {

struct SystemSettingsStatus {
    bool hasSystemChargeLimit = false;
    bool hasOptimizedBatteryCharging = false;
    bool isLowPowerModeEnabled = false;
    bool operator==(const SystemSettingsStatus&) const = default;
};

class OnboardingManager {
public:
    struct Sources {
        // The check's three facts, read afresh on each call.
        std::function<SystemSettingsStatus()> readSystemSettings;
        // NSWorkspace.open; the result is not used.
        std::function<bool(const std::string& url)> openURL;
    };

    static constexpr const char* onboardingCompletedKey = "hasCompletedOnboarding";
    static constexpr int totalSteps = 4;
    static constexpr const char* kBatterySettingsURL = "x-apple.systempreferences:com.apple.Battery-Settings.extension";

    // The charging-settings detector, the process's low-power flag and the platform's URL opener.
    static Sources systemSources();
    // The standard defaults and the system's sources, made on first use.
    static OnboardingManager& shared();

    OnboardingManager(std::string defaultsDomain, Sources sources);

    platform::Published<bool> showOnboarding{false};
    platform::Published<int> currentStep{0};
    platform::Published<SystemSettingsStatus> systemStatus;
    platform::Published<bool> hasCompletedOnboarding{false};

    // Starts onboarding at step 0 with a fresh check, unless it was completed; also while it runs.
    void checkAndShowIfNeeded();
    void checkSystemSettings();
    void completeOnboarding();
    void skipOnboarding() { completeOnboarding(); }
    void openBatterySettings();
    // The view's step moves; the step stays within 0 to 3.
    void setStep(int step);

private:
    std::string m_domain;
    Sources m_sources;
};

}  // namespace voltaro::window
