#pragma once
// StatusBarController: the application's item in the menu bar. It keeps the battery glyph and
// the text of the chosen readings current (at most one redraw a second while the popover is
// closed, every publication while it is open; icon changes debounced), re-renders the glyph when
// the menu bar turns light or dark, answers left and right clicks, mirrors the Dock-icon and
// visibility settings, and owns the popover panel.
//
// One instance for the process, made with create() and kept by the application delegate. Main
// thread only; every subscription, timer and observer holds the controller weakly.
#include <QImage>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_components.h"
#include "app/menubar/menu_bar_visual_state.h"
#include "app/menubar/popover_panel.h"
#include "app/menubar/popover_presentation.h"
#include "app/menubar/status_bar_services.h"
#include "platform/cancellable.h"
#include "platform/executor.h"
#include "platform/runtime.h"

namespace platform {
class DistributedNotifications;
class Workspace;
}  // namespace platform

namespace platform::qt {
class StatusItem;
struct StatusItemClick;
}  // namespace platform::qt

namespace voltaro::core {
class AppLogger;
class SettingsManager;
}  // namespace voltaro::core

namespace voltaro::menubar {

inline constexpr const char* kThemeChangedNotification = "AppleInterfaceThemeChangedNotification";
inline constexpr const char* kMenuBarLogTag = "MenuBar";

class StatusBarController : public std::enable_shared_from_this<StatusBarController> {
public:
    struct Dependencies {
        platform::Runtime& runtime;
        MenuBarBatterySource& batteryService;
        MenuBarChargeControl& chargeService;
        core::SettingsManager& settingsManager;
        SystemCheckSource& systemCheckService;
        HighPowerAppSampling& highPowerAppService;
        UpdateInstalling& updateChecker;
        core::AppLogger& logger;
        platform::DistributedNotifications& distributedNotifications;
        platform::Workspace& workspace;
        std::function<std::unique_ptr<platform::qt::StatusItem>()> makeStatusItem;
        std::function<std::unique_ptr<PopoverPanel>()> makePanel;
        // The menu bar's darkness (the system appearance; the app's own override does not
        // reach the menu bar).
        std::function<bool()> isDarkMenuBar;
        // Dock icon on or off; null: nothing to switch.
        core::ApplicationPort* application = nullptr;
        // Brings the application forward, ignoring other applications.
        std::function<void()> activateApplication;
        // The popover's content, put into the panel; null: the panel stays empty.
        std::function<std::unique_ptr<PopoverContent>(PopoverContent::Setup, MenuBarVisualStateStore&)> makeContent;
        // The screen of the status item's window, else the main screen; none without one.
        std::function<std::optional<platform::qt::ScreenFacts>()> popoverScreen;
        // The process's arguments and the value of VOLTARO_SHOW_PANEL (none: unset), which
        // open the popover by themselves after set-up.
        std::vector<std::string> arguments;
        std::optional<std::string> showPanelEnvironment;
    };

    static constexpr double kThrottleSeconds = 1.0;
    static constexpr std::size_t kMaxCacheSize = 20;
    static constexpr std::size_t kCacheEviction = 10;
    static constexpr double kSystemCheckDelaySeconds = 0.1;

    // Creates the item, the panel, draws the first icon and text, then subscribes.
    static std::shared_ptr<StatusBarController> create(Dependencies dependencies);
    ~StatusBarController();
    StatusBarController(const StatusBarController&) = delete;
    StatusBarController& operator=(const StatusBarController&) = delete;

    void throttledUpdateStatusItem();
    void updateStatusItem();
    void refreshIconForMenuBarAppearance();
    bool isDarkMenuBar() const;

    void togglePopover();
    void handleRightClick();
    void presentPopover();
    void closePopover();
    void popoverDidShow();
    void popoverDidClose();

    std::vector<std::string> menuBarExtraSegments() const;

    // The popover's size and gestures.
    void syncPopoverContentSize();
    void avoidNotchIfNeeded();
    void popoverPressFired(QPointF location);
    void popoverReorderPanFired(GestureState state, QPointF location);
    void reorderPopoverWidget(const std::string& dragged, const std::string& target);
    double contentHeightCap() const { return m_contentHeightCap; }
    PopoverContent* popoverContent() const { return m_content.get(); }
    bool isReorderPanEnabled() const { return m_reorderPan.isEnabled(); }
    const std::optional<std::string>& reorderDraggingKey() const { return m_reorderDraggingKey; }

    platform::qt::StatusItem* statusItem() const { return m_statusItem.get(); }
    PopoverPanel* popover() const { return m_popover.get(); }
    bool isPopoverVisible() const { return m_popover && m_popover->isVisible(); }
    MenuBarVisualStateStore& visualStateStore() { return m_visualStateStore; }
    std::size_t iconCacheSize() const { return m_iconCache.size(); }
    bool hasPendingUpdate() const { return m_pendingUpdate; }
    bool hasIconDebounceTimer() const { return static_cast<bool>(m_iconDebounceTimer); }
    std::function<void()> onUserInteraction;

private:
    struct Private {};

public:
    StatusBarController(Private, Dependencies dependencies);

private:
    void setupStatusItem();
    void setupPopover();
    void setupPopoverContent();
    void setupAutomaticOpening();
    void observePointer(const PopoverContent::PointerEvent& event);
    void setupBindings();
    void setupMenuBarAppearanceTracking();
    void scheduleIconDebounceTimer();
    void applyIcon(const QImage& image);
    const QImage& cachedIcon(const std::string& key, const struct MenuBarIconInput& input);
    void onClicked(const platform::qt::StatusItemClick& click);
    // False for the host's own click that just closed the panel as an outside press.
    bool itemClickMayOpenPanel() const;
    void log(const std::string& message);
    // f runs on the main queue after the delay while the controller lives.
    platform::WorkItem afterDelay(double seconds, std::function<void(StatusBarController&)> f);

    Dependencies m_deps;
    std::unique_ptr<platform::qt::StatusItem> m_statusItem;
    std::unique_ptr<PopoverPanel> m_popover;
    std::unique_ptr<PopoverContent> m_content;
    double m_contentHeightCap = kHeightCapWithoutScreen;
    LongPressRecognizer m_longPress;
    PanRecognizer m_reorderPan;
    std::optional<platform::Date> m_lastWidgetReorderAt;  // the wall clock
    platform::CancellableSet m_cancellables;
    std::optional<std::string> m_reorderDraggingKey;
    bool m_pendingUpdate = false;
    std::optional<platform::MonoTime> m_lastUpdateTime;  // none: the distant past
    MenuBarVisualStateStore m_visualStateStore;
    platform::WorkItem m_iconDebounceTimer;
    std::map<std::string, QImage> m_iconCache;
    platform::Cancellable m_distributedObserver;
    platform::Cancellable m_workspaceObserver;
    std::optional<bool> m_lastRenderedMenuBarIsDark;
    qint64 m_assignedImageKey = 0;
};

}  // namespace voltaro::menubar
