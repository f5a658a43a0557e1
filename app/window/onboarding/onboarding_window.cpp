/*
 * Builds one fixed-size window around an OnboardingView, then centres, shows and hides it on
 * request. The constructor creates window and view, applies the current look and subscribes to the
 * appearance signals; from then on each signal runs applyLook, which hands the view a complete new
 * Look. present recentres before it shows and raises the window, while orderOut only hides it, so
 * the same widgets serve the next present.
 */
#include "app/window/onboarding/onboarding_window.h"

#include <QVBoxLayout>

#include "app/window/onboarding/onboarding_view.h"
#include "app/window/window_clamp.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/screen_model.h"

namespace voltaro::window {

OnboardingWindow::OnboardingWindow(Environment environment) : m_environment(environment) {
    m_window = std::make_unique<QWidget>(
        nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_window->setObjectName(QStringLiteral("OnboardingWindow"));
    m_window->setWindowTitle(QStringLiteral("Voltaro"));
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new OnboardingView(m_environment.manager, m_environment.settings, m_environment.launchAtLogin,
                                m_environment.icons, m_window.get());
    layout->addWidget(m_view);
    // The minimum equals the maximum: the window manager offers no resize and no maximise.
    m_window->setFixedSize(500, 450);
    applyLook();
    // The view is the context object of both connections, so Qt drops them when the view is
    // destroyed and neither lambda can reach a dead m_view.
    if (auto* appearance = m_environment.appearance) {
        QObject::connect(appearance, &platform::qt::AppearanceProvider::appearanceChanged, m_view,
                         [this] { applyLook(); });
        QObject::connect(appearance, &platform::qt::AppearanceProvider::accentChanged, m_view, [this] { applyLook(); });
    }
    center();
}

OnboardingWindow::~OnboardingWindow() = default;

void OnboardingWindow::applyLook() {
    OnboardingView::Look look;
    if (auto* appearance = m_environment.appearance) {
        look.dark = appearance->isDark();
        look.accent = appearance->accentColor();
    }
    m_view->setLook(look);
}

// Centred on the main screen's visible frame, as a window is centred when it is made.
void OnboardingWindow::center() {
    auto screen = m_environment.screens.mainScreen();
    if (!screen) return;
    const QRectF& v = screen->visibleFrame;
    QRectF frame(0, 0, 500, 450);
    // With a visible frame of 1500 x 850 at the origin, the centre (750, 425) puts the frame's
    // corner at (500, 200).
    frame.moveCenter(v.center());
    // present calls this before show, so a hidden window is clamped, while one already on screen
    // is recentred without the clamp.
    if (!m_window->isVisible()) frame = clampToVisibleFrame(frame, v);
    m_window->move(m_environment.screens.toQt(frame).topLeft().toPoint());
}

bool OnboardingWindow::isVisible() {
    return m_window->isVisible();
}

void OnboardingWindow::present() {
    center();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void OnboardingWindow::orderOut() {
    m_window->hide();
}

}  // namespace voltaro::window
