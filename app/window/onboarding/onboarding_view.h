#pragma once
// OnboardingView: the onboarding window's content, 500 x 450: the step dots, the current step
// (welcome, the system-settings check, the popover style, completion) and the bottom bar. It
// keeps nothing between draws: every change of the manager's step or check result, or of the
// settings it shows, rebuilds the step from them. Texts, rows and decisions come from
// onboarding_model.h.
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "platform/cancellable.h"

class QVariantAnimation;

class QAbstractButton;
class QVBoxLayout;

namespace platform::qt {
class IconProvider;
}
namespace voltaro::core {
class LaunchAtLoginService;
class SettingsManager;
}  // namespace voltaro::core

namespace voltaro::window {

class OnboardingManager;

class OnboardingView : public QWidget {
public:
    struct Look {
        bool dark = false;
        QColor accent{0, 122, 255};
    };

    OnboardingView(OnboardingManager& manager, core::SettingsManager& settings,
                   core::LaunchAtLoginService& launchAtLogin, platform::qt::IconProvider& icons,
                   QWidget* parent = nullptr);

    void setLook(Look look);
    const Look& look() const { return m_look; }
    // Draws the current state now (changes arrive on the main queue and do the same).
    void rebuild();

    QAbstractButton* leftButton() const { return m_left; }
    QAbstractButton* rightButton() const { return m_right; }
    QWidget* stepContent() const { return m_content; }
    // A change of step fades the new step in, ease-in-out over kStepAnimationMs; a redraw of
    // the same step shows at once.
    bool isStepAnimating() const;
    // The step content's opacity now (1 when shown whole).
    double stepOpacity() const;
    void finishStepAnimation();
    static constexpr int kStepAnimationMs = 350;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildWelcome();
    QWidget* buildCheck();
    QWidget* buildPresets();
    QWidget* buildCompletion();
    QWidget* buildAutoLaunchBox(QWidget* parent);
    void rebuildBottomBar();
    void fadeIn(QWidget& step);

    OnboardingManager& m_manager;
    core::SettingsManager& m_settings;
    core::LaunchAtLoginService& m_launchAtLogin;
    platform::qt::IconProvider& m_icons;
    Look m_look;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_dots = nullptr;
    QPointer<QWidget> m_content;
    QWidget* m_bottomBar = nullptr;
    QAbstractButton* m_left = nullptr;
    QAbstractButton* m_right = nullptr;
    // The service's answer to a failed flip of "开机自动启动", shown until the step changes.
    std::optional<QString> m_autoLaunchStatus;
    int m_shownStep = -1;
    QVariantAnimation* m_stepAnimation = nullptr;
    platform::CancellableSet m_subscriptions;
};

}  // namespace voltaro::window
