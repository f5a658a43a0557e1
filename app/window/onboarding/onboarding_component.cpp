#include "app/window/onboarding/onboarding_component.h"

#include "app/core/settings_manager.h"
#include "app/menubar/appearance_overrides.h"
#include "app/window/onboarding/onboarding_manager.h"
#include "app/window/onboarding/onboarding_window.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "platform/workspace.h"

namespace voltaro::window {

namespace {

class SharedOnboarding final : public core::OnboardingPort {
public:
    platform::Published<bool>& showOnboarding() override { return OnboardingManager::shared().showOnboarding; }
    bool hasCompletedOnboarding() override { return OnboardingManager::shared().hasCompletedOnboarding.get(); }
    void checkAndShowIfNeeded() override { OnboardingManager::shared().checkAndShowIfNeeded(); }
};

// The window with the platform pieces it draws with, made before it and released after it.
class OnboardingComponent final : public core::OnboardingWindowPort {
public:
    OnboardingComponent(std::shared_ptr<core::SettingsManager> settings, core::LaunchAtLoginService& launchAtLogin)
        : m_settings(std::move(settings)),
          m_appearance(platform::workspace(), platform::Runtime::current().main()),
          m_screens(platform::workspace(), platform::Runtime::current().main()) {
        menubar::followAppearanceSettings(*m_settings, m_appearance, m_tokens);
        m_window = std::make_unique<OnboardingWindow>(OnboardingWindow::Environment{
            OnboardingManager::shared(), *m_settings, launchAtLogin, m_icons, m_screens, &m_appearance});
    }
    bool isVisible() override { return m_window->isVisible(); }
    void present() override { m_window->present(); }
    void orderOut() override { m_window->orderOut(); }

private:
    std::shared_ptr<core::SettingsManager> m_settings;
    platform::qt::IconProvider m_icons;
    platform::qt::AppearanceProvider m_appearance;
    platform::CancellableSet m_tokens;  // the appearance settings, ended before the provider goes
    platform::qt::ScreenModel m_screens;
    std::unique_ptr<OnboardingWindow> m_window;
};

}  // namespace

std::shared_ptr<core::OnboardingPort> sharedOnboardingPort() {
    return std::make_shared<SharedOnboarding>();
}

std::shared_ptr<core::OnboardingWindowPort> makeOnboardingComponent(std::shared_ptr<core::SettingsManager> settings,
                                                                    core::LaunchAtLoginService& launchAtLogin) {
    if (!settings) return nullptr;
    return std::make_shared<OnboardingComponent>(std::move(settings), launchAtLogin);
}

}  // namespace voltaro::window
