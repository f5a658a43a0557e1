#pragma once
// MainWindowController: the application's main window and the four small jobs around it. The
// window ("Voltaro", content 1000 x 680, at least 920 x 640) is built hidden and centred, its
// whole content a MainContentView that lives as long as the controller; closing only hides it,
// so the page and the unlock survive. No geometry is kept between launches.
//
// - showWindow() and the "openSettings" observer: fit the hidden window into its screen's
//   visible frame (window_clamp.h), show it, raise it and ask for activation (a request the
//   window manager may refuse).
// - Appearance: `system` follows the system's light or dark; `light` and `dark` set that palette
//   on the window tree, also while it is hidden.
// - Visibility: reports true while the window is exposed and not minimised, false otherwise
//   (on X11 without a compositor a covered window is not exposed); nothing before the first
//   report.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/app_components.h"
#include "app/core/setting_enums.h"
#include "app/window/page_factories.h"
#include "platform/cancellable.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"

namespace platform {
class NotificationCenter;
class UserDefaults;
class Workspace;
}  // namespace platform

namespace voltaro::window {

class MainContentView;

struct MainWindowDependencies {
    platform::Runtime& runtime;
    platform::Workspace& workspace;
    // Where "DEBUG_SECTION" is read.
    platform::UserDefaults& defaults;
    platform::NotificationCenter& notifications;
    // Told whether the window is on screen, on every change.
    std::function<void(bool visible)> reportVisible;
    // Asks the window manager to activate the window; the window's activateWindow() when empty.
    std::function<void(QWidget& window)> activate;
};

inline constexpr int kMainWindowWidth = 1000;
inline constexpr int kMainWindowHeight = 680;
inline constexpr int kMainWindowMinimumWidth = 920;
inline constexpr int kMainWindowMinimumHeight = 640;

class MainWindowController final : public core::MainWindowPort {
public:
    MainWindowController(WindowServices services, MainWindowDependencies dependencies, PageFactories pages);
    ~MainWindowController() override;

    void showWindow() override;
    bool isVisible() override;

    QWidget& window() const;
    MainContentView& content() const { return *m_content; }
    // The scheme set on the window tree now.
    bool isDark() const { return m_dark; }
    // What was last reported to reportVisible; none before the first report.
    std::optional<bool> reportedVisible() const { return m_reported; }
    // Fits the window into its screen's visible frame while it is hidden.
    void clampToSafeAreaIfHidden();
    platform::qt::ScreenModel& screens() { return m_screens; }

private:
    class Window;
    void applyAppearanceMode(core::AppearanceMode mode);
    void centre();
    void updateVisibility();

    WindowServices m_services;
    MainWindowDependencies m_dependencies;
    platform::qt::IconProvider m_icons;
    platform::qt::AppearanceProvider m_appearance;
    platform::qt::ScreenModel m_screens;
    PageEnvironment m_environment;
    std::unique_ptr<Window> m_window;
    MainContentView* m_content;
    core::AppearanceMode m_mode = core::AppearanceMode::system;
    bool m_dark = false;
    std::optional<bool> m_reported;
    platform::CancellableSet m_cancellables;
};

}  // namespace voltaro::window
