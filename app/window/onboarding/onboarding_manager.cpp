/*
 * Holds the onboarding's progress as published values and persists just the fact that it was
 * completed. checkAndShowIfNeeded() opens the flow at its first step and reads the system's
 * battery settings; completeOnboarding() ends it and writes the flag that the next construction
 * reads. System access goes through the injected sources, either of which may be empty.
 */
#include "app/window/onboarding/onboarding_manager.h"

#include <algorithm>

#include "app/telemetry/battery_settings_detector.h"
#include "platform/process_info.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"

namespace voltaro::window {

OnboardingManager::Sources OnboardingManager::systemSources() {
    return {
        [] {
            using telemetry::BatterySettingsDetector;
            SystemSettingsStatus status;
            // A detector that returns nothing leaves its field at the default, so an unknown
            // setting looks the same as the default one.
            if (auto limit = BatterySettingsDetector::detectViaPowerdPlist())
                status.hasSystemChargeLimit = limit->enabled;
            if (auto optimized = BatterySettingsDetector::detectOptimizedCharging())
                status.hasOptimizedBatteryCharging = optimized->enabled;
            status.isLowPowerModeEnabled = platform::ProcessInfo::processInfo().isLowPowerModeEnabled();
            return status;
        },
        [](const std::string& url) { return platform::openURL(url); },
    };
}

OnboardingManager& OnboardingManager::shared() {
    static OnboardingManager manager(platform::UserDefaults::kStandardDomain, systemSources());
    return manager;
}

OnboardingManager::OnboardingManager(std::string defaultsDomain, Sources sources)
    : m_domain(std::move(defaultsDomain)), m_sources(std::move(sources)) {
    hasCompletedOnboarding.set(platform::UserDefaults::domain(m_domain).boolean(onboardingCompletedKey));
}

void OnboardingManager::checkAndShowIfNeeded() {
    if (hasCompletedOnboarding.get()) return;
    showOnboarding.set(true);
    currentStep.set(0);
    checkSystemSettings();
}

void OnboardingManager::checkSystemSettings() {
    // Without a reader the status goes back to its defaults instead of keeping an old reading.
    systemStatus.set(m_sources.readSystemSettings ? m_sources.readSystemSettings() : SystemSettingsStatus{});
}

void OnboardingManager::completeOnboarding() {
    // Set before showOnboarding, so whatever reacts to the closing already finds onboarding
    // completed.
    hasCompletedOnboarding.set(true);
    showOnboarding.set(false);
    platform::ignoreError(platform::UserDefaults::domain(m_domain).set(onboardingCompletedKey, platform::Value(true)),
                          "the domain logs a failed write; onboarding still ends for this run");
}

void OnboardingManager::openBatterySettings() {
    if (m_sources.openURL) static_cast<void>(m_sources.openURL(kBatterySettingsURL));
}

void OnboardingManager::setStep(int step) {
    // A step of -1 becomes 0 and totalSteps becomes totalSteps - 1, so moving past either end
    // stays on the end step.
    currentStep.set(std::clamp(step, 0, totalSteps - 1));
}

}  // namespace voltaro::window
