/*
 * Renders the onboarding view to image files: each step in light and dark, then the check step
 * with two warnings. One manager and one view serve all shots, so each depends on the state set
 * before it. The result is false if saving any shot failed.
 */
#include "app/core/launch_at_login_service.h"
#include "app/core/settings_manager.h"
#include "app/window/onboarding/onboarding_manager.h"
#include "app/window/onboarding/onboarding_view.h"
#include "platform/qt/icon_provider.h"
#include "platform/runtime.h"
#include "tests/menubar/shot_files.h"
#include "tests/menubar/shot_sets.h"

namespace voltaro::window::testing {

bool renderOnboardingShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings) {
    SystemSettingsStatus machine;
    OnboardingManager manager(platform::UserDefaults::kStandardDomain,
                              {[&machine] { return machine; }, [](const std::string&) { return true; }});
    core::LaunchAtLoginService launchAtLogin({core::LaunchAtLoginService::Path::launchAgent, nullptr, {}, {}});
    platform::qt::IconProvider icons;
    OnboardingView view(manager, settings, launchAtLogin, icons);
    auto shot = [&](bool dark, const QString& name) {
        view.setLook({dark, dark ? QColor(10, 132, 255) : QColor(0, 122, 255)});
        runtime.runUntilIdle();
        // A grab in mid-fade would show a half-transparent step, so the animation is ended first.
        view.finishStepAnimation();
        return voltaro::testing::saveShot(view.grab().toImage(), dir, name);
    };
    bool ok = true;
    manager.checkAndShowIfNeeded();
    settings.popoverStylePreset.set("powerUser");
    for (bool dark : {false, true})
        for (int step = 0; step < OnboardingManager::totalSteps; ++step) {
            manager.setStep(step);
            // &= still takes the remaining shots after one has failed.
            ok &= shot(dark, QString("onboarding-step%1-%2").arg(step).arg(dark ? "dark" : "light"));
        }
    // The manager's lambda reads `machine` by reference, but only during a check, hence the call
    // that follows.
    machine = {true, true, false};
    manager.checkSystemSettings();
    manager.setStep(1);
    ok &= shot(false, "onboarding-check-issues-light");
    settings.popoverStylePreset.set("");
    return ok;
}

}  // namespace voltaro::window::testing
