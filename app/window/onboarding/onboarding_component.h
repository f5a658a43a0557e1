#pragma once
// The onboarding as the application delegate keeps it: the process's OnboardingManager behind
// core::OnboardingPort, and its window on the settings store, the launch-at-login service and
// the platform's screens, symbols and appearance (the application's appearance settings on
// top).
#include <memory>

#include "app/core/app_components.h"

namespace voltaro::window {

std::shared_ptr<core::OnboardingPort> sharedOnboardingPort();
std::shared_ptr<core::OnboardingWindowPort> makeOnboardingComponent(std::shared_ptr<core::SettingsManager> settings,
                                                                    core::LaunchAtLoginService& launchAtLogin);

}  // namespace voltaro::window
