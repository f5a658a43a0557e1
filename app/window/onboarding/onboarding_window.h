#pragma once
// OnboardingWindow: the onboarding's ordinary window, built once and kept for the life of the
// process: fixed 500 x 450 (its minimum size equals its maximum), titled "Voltaro", with a close
// button only. The close button only hides it; the onboarding state stays as it was. The
// delegate presents and orders it out through core::OnboardingWindowPort. Main thread only.
#include <QWidget>
#include <memory>

#include "app/core/app_components.h"

namespace platform::qt {
class AppearanceProvider;
class IconProvider;
class ScreenModel;
}  // namespace platform::qt

namespace voltaro::window {

class OnboardingManager;
class OnboardingView;

class OnboardingWindow final : public core::OnboardingWindowPort {
public:
    struct Environment {
        OnboardingManager& manager;
        core::SettingsManager& settings;
        core::LaunchAtLoginService& launchAtLogin;
        platform::qt::IconProvider& icons;
        platform::qt::ScreenModel& screens;
        platform::qt::AppearanceProvider* appearance = nullptr;  // none: light, blue accent
    };

    explicit OnboardingWindow(Environment environment);
    ~OnboardingWindow() override;

    // core::OnboardingWindowPort
    bool isVisible() override;
    void present() override;
    void orderOut() override;

    QWidget* window() const { return m_window.get(); }
    OnboardingView* view() const { return m_view; }

private:
    void applyLook();
    void center();

    Environment m_environment;
    std::unique_ptr<QWidget> m_window;
    OnboardingView* m_view = nullptr;  // owned by the window
};

}  // namespace voltaro::window
