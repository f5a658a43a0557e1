#pragma once
// AppDelegate: creates every service and controller of the application once, in the fixed
// launch order, wires their callbacks, opens the first windows, observes "openSettings",
// activation and "testFlipDockAnimation", schedules the three delayed steps, and runs the
// shutdown sequence at quit. It owns everything it creates for the life of the process.
//
// The launch sequence is kLaunchSequence in app_delegate.cpp: one named member function per
// step. A step whose component is not built yet (AppComponents returns null) does nothing.
// Main thread only; callbacks, observers and delayed steps hold the delegate weakly.
#include <memory>
#include <optional>
#include <string>
#include "platform/application_events.h"

#include "app/core/app_components.h"
#include "app/core/app_notifications.h"
#include "app/core/launch_at_login_service.h"
#include "platform/cancellable.h"
#include "platform/defaults_write_retry.h"
#include "platform/executor.h"
#include "platform/runtime.h"

namespace voltaro::core {

class AppLogger;
class NotificationService;
class SettingsManager;

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    struct Dependencies {
        platform::Runtime& runtime;
        AppLogger& logger;
        NotificationService& notifications;
        AppComponents& components;
        std::string defaultsDomain;
        std::string version;  // the bundle's short version; empty: none
        LaunchAtLoginService::Environment launchAtLogin;
        std::string updateFeedURL = kUpdateFeedURL;
    };

    static inline constexpr const char* kUpdateFeedURL = "https://updates.voltaro.app/updates/voltaro-latest.json";

    explicit AppDelegate(Dependencies dependencies);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    void applicationDidFinishLaunching();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Runs once; later calls do nothing.
    void applicationWillTerminate();

    const std::shared_ptr<SettingsManager>& settingsManager() const { return m_settingsManager; }
    LaunchAtLoginService* launchAtLoginService() const { return m_launchAtLoginService.get(); }
    // The time of the last recorded interaction with the application's own surfaces.
    std::optional<platform::MonoTime> lastOwnUIInteraction() const { return m_lastOwnUIInteraction; }

private:
    struct LaunchStep {
        const char* name;
        void (AppDelegate::*run)();
    };
    static const LaunchStep kLaunchSequence[];

    // The launch steps, in order.
    void createSettingsStore();
    void switchFileLog();
    void logLaunch();
    void publishSettingsStore();
    void createBatteryService();
    void createChargeService();
    void installHighPowerTargetsProvider();
    void keepOnboardingManager();
    void createLaunchAtLoginService();
    void createSleepService();
    void createTaskScheduler();
    void createSystemCheckService();
    void createHighPowerAppService();
    void createUpdateChecker();
    void installSkippedVersionCallback();
    void startBatteryService();
    void requestNotificationPermission();
    void startReferenceBehavior();
    void startGaugingMonitor();
    void createStatusBarController();
    void installUserInteractionCallback();
    void createMainWindowController();
    void buildOnboardingWindow();
    void showWindowOnLaunchIfSet();
    void createFlipDockController();
    void createDesktopPowerGraphController();
    void updateDockIconVisibility();
    void subscribeToOnboarding();
    void setupFlipDockBindings();
    void setupDesktopPowerGraphBinding();
    void scheduleOptimisedChargingStep();
    void setupUpdateCheckerBindings();
    void scheduleOnboardingStep();
    void installObservers();
    void startPeriodicUpdateChecks();
    void scheduleFirstUpdateCheck();

    // Delayed steps and reactions.
    void runOnboardingStep();
    void runOptimisedChargingStep();
    void runFirstUpdateCheck();
    void onShowOnboardingChanged(bool show);
    void onOpenSettings();
    void onDidBecomeActive();
    void handleTestFlipDockAnimation();

    void showMainWindow();
    void noteOwnUIInteraction();
    bool onboardingCompleted();
    bool onboardingShowing();
    // Runs f on the main queue after the delay, while the delegate is alive.
    void afterDelay(platform::Duration delay, std::function<void(AppDelegate&)> f);

    Dependencies m_deps;

    std::shared_ptr<StatusBarPort> m_statusBarController;
    std::shared_ptr<MainWindowPort> m_mainWindowController;
    std::shared_ptr<OnboardingWindowPort> m_onboardingWindowController;
    std::shared_ptr<FlipDockPort> m_flipDockController;
    std::shared_ptr<DesktopPowerGraphPort> m_desktopPowerGraphController;
    std::shared_ptr<BatteryServicePort> m_batteryService;
    std::shared_ptr<ChargeServicePort> m_chargeService;
    std::shared_ptr<SettingsManager> m_settingsManager;
    std::unique_ptr<platform::DefaultsWriteRetry> m_defaultsRetry;
    std::shared_ptr<OnboardingPort> m_onboardingManager;
    std::unique_ptr<LaunchAtLoginService> m_launchAtLoginService;
    std::shared_ptr<void> m_sleepService;
    std::shared_ptr<void> m_taskScheduler;
    std::shared_ptr<UpdaterPort> m_updateChecker;
    std::shared_ptr<SystemCheckPort> m_systemCheckService;
    std::shared_ptr<void> m_highPowerAppService;
    platform::CancellableSet m_cancellables;
    platform::CancellableSet m_observers;
    std::optional<platform::MonoTime> m_lastOwnUIInteraction;  // none: the distant past
    bool m_launched = false;
    bool m_terminated = false;
};

}  // namespace voltaro::core
