#include "app/window/onboarding/onboarding_component.h"

#include "app/core/settings_manager.h"
#include "app/menubar/appearance_overrides.h"
#include "app/window/onboarding/onboarding_manager.h"
#include "app/window/onboarding/onboarding_window.h"
#include "platform/heap.h"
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
struct OnboardingPieces {
    OnboardingPieces(core::SettingsManager& settings, core::LaunchAtLoginService& launchAtLogin)
        : appearance(platform::workspace(), platform::Runtime::current().main()),
          screens(platform::workspace(), platform::Runtime::current().main()) {
        menubar::followAppearanceSettings(settings, appearance, tokens);
        window = std::make_unique<OnboardingWindow>(OnboardingWindow::Environment{
            OnboardingManager::shared(), settings, launchAtLogin, icons, screens, &appearance});
    }
    platform::qt::IconProvider icons;
    platform::qt::AppearanceProvider appearance;
    platform::CancellableSet tokens;  // the appearance settings, ended before the provider goes
    platform::qt::ScreenModel screens;
    std::unique_ptr<OnboardingWindow> window;
};

// Onboarding is shown once in the life of an installation: the window is built when it is
// presented and released, with its memory, on the turn after it is ordered out.
class OnboardingComponent final : public core::OnboardingWindowPort {
public:
    OnboardingComponent(std::shared_ptr<core::SettingsManager> settings, core::LaunchAtLoginService& launchAtLogin)
        : m_settings(std::move(settings)), m_launchAtLogin(launchAtLogin) {}
    ~OnboardingComponent() override { m_release.cancel(); }
    bool isVisible() override { return m_pieces && m_pieces->window->isVisible(); }
    void present() override {
        m_release.cancel();
        if (!m_pieces) m_pieces = std::make_unique<OnboardingPieces>(*m_settings, m_launchAtLogin);
        m_pieces->window->present();
    }
    void orderOut() override {
        if (!m_pieces) return;
        m_pieces->window->orderOut();
        // Not now: the window's own button may be what ordered it out.
        m_release.cancel();
        m_release = platform::Runtime::current().main().postAfter(platform::Duration::zero(), [this] {
            if (m_pieces && !m_pieces->window->isVisible()) m_pieces.reset();
            platform::releaseFreedMemory();
        });
    }

private:
    std::shared_ptr<core::SettingsManager> m_settings;
    core::LaunchAtLoginService& m_launchAtLogin;
    std::unique_ptr<OnboardingPieces> m_pieces;
    platform::WorkItem m_release;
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
