#pragma once
// AppComponents: where the application delegate gets every service and controller it does not
// build itself, and the narrow view (a port) it keeps of each. The delegate only starts, stops,
// wires and asks these objects what its launch, reopen and shutdown rules need; everything
// else about them belongs to their own subsystem.
//
// A component that is not built yet is absent (the make function returns null) and the
// delegate skips its launch step. To add one: implement its port over the real class (an
// adapter that keeps the real object) and return it from the matching make function of
// DefaultAppComponents, which holds the real objects so later components get them too.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cancellable.h"
#include "platform/clock.h"
#include "platform/published.h"
#include "platform/value.h"

namespace voltaro::core {

class SettingsManager;
class LaunchAtLoginService;

class BatteryServicePort {
public:
    virtual ~BatteryServicePort() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Each published status: its percentage and whether it charges.
    virtual platform::Cancellable sinkStatus(std::function<void(double percentage, bool isCharging)> handler) = 0;
};

class ChargeServicePort {
public:
    virtual ~ChargeServicePort() = default;
    // (on battery, on adapter) targets of the high-power mode.
    virtual void setHighPowerTargetsProvider(std::function<std::pair<bool, bool>()> provider) = 0;
    virtual bool isNativeLimitActive() = 0;
    virtual void refreshSmartChargingState() = 0;
    virtual void setSystemOptimisedChargingDisabled(bool disabled) = 0;
    virtual void enableCharging() = 0;
    // The quit requests, waited for until `deadline`.
    virtual void cleanup(platform::MonoTime deadline) = 0;
};

class OnboardingPort {
public:
    virtual ~OnboardingPort() = default;
    virtual platform::Published<bool>& showOnboarding() = 0;
    virtual bool hasCompletedOnboarding() = 0;
    virtual void checkAndShowIfNeeded() = 0;
};

class SystemCheckPort {
public:
    virtual ~SystemCheckPort() = default;
    virtual void setNativeLimitOwnershipProvider(std::function<bool()> provider) = 0;
};

// What the updater is created with.
struct UpdaterSettings {
    std::string feedURL;
    std::vector<std::string> fallbackFeedURLs;
    bool automaticallyChecksForUpdates = true;
    bool automaticallyInstallUpdates = true;
    bool acceptBetaUpdates = false;
    double updateCheckInterval = 86400;
    std::string skippedVersion;
};

class UpdaterPort {
public:
    virtual ~UpdaterPort() = default;
    virtual void setOnSkippedVersionChanged(std::function<void(const std::string&)> callback) = 0;
    virtual void startPeriodicChecks() = 0;
    // Runs an automatic check when one is due; done() follows on the main queue in any case.
    virtual void checkForUpdatesIfNeeded(std::function<void()> done) = 0;
    virtual std::optional<platform::Date> lastCheckDate() = 0;
    virtual void installOnExitIfReady() = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual void setUpdateCheckInterval(double seconds) = 0;
    virtual void setAutomaticallyInstallUpdates(bool value) = 0;
    virtual void setAcceptBetaUpdates(bool value) = 0;
    virtual void setSkippedVersion(const std::string& version) = 0;
};

class ReferenceBehaviorPort {
public:
    virtual ~ReferenceBehaviorPort() = default;
    virtual void start(std::shared_ptr<SettingsManager> settings, ChargeServicePort* chargeService) = 0;
    // The store given to start(); null before.
    virtual std::shared_ptr<SettingsManager> settings() = 0;
};

// Lid-closed sleep, which only the helper changes.
class ClamshellPort {
public:
    virtual ~ClamshellPort() = default;
    // At quit, in two steps so the question runs beside the other quit steps: begin asks the
    // helper; finish waits for the answer and gives lid-closed sleep back when the helper
    // holds it off, waiting until `deadline` at most.
    virtual void beginRestoreAtQuit(platform::MonoTime deadline) = 0;
    virtual void finishRestoreAtQuit() = 0;
};

class GaugingMonitorPort {
public:
    virtual ~GaugingMonitorPort() = default;
    virtual void start() = 0;
};

class StatusBarPort {
public:
    virtual ~StatusBarPort() = default;
    // Called each time the popover panel is presented or closed.
    virtual void setOnUserInteraction(std::function<void()> callback) = 0;
    virtual bool isPopoverVisible() = 0;
};

class MainWindowPort {
public:
    virtual ~MainWindowPort() = default;
    // Fits the hidden window into the screen, makes it key and front, activates the app.
    virtual void showWindow() = 0;
    virtual bool isVisible() = 0;
};

class OnboardingWindowPort {
public:
    virtual ~OnboardingWindowPort() = default;
    virtual bool isVisible() = 0;
    // Centres, fits into the screen while hidden, makes key and front, activates the app.
    virtual void present() = 0;
    virtual void orderOut() = 0;
};

class FlipDockPort {
public:
    virtual ~FlipDockPort() = default;
    virtual bool isEnabled() = 0;
    // Records the setting only; the delegate decides when a change shows or hides the badge.
    virtual void setEnabled(bool enabled) = 0;
    virtual void setShowsPercentage(bool shows) = 0;
    virtual void setPositionOffset(double offset) = 0;
    virtual void setBattery(double percentage, bool isCharging) = 0;
    virtual bool hasPanel() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void setupPanel() = 0;
    virtual void updateWindowPosition() = 0;
    virtual void animateFlipOpen() = 0;
    // Redraws the content view (when there is one) from the controller's fields.
    virtual void refreshContent() = 0;
    virtual void setOnPositionChanged(std::function<void(double offset)> callback) = 0;
};

class DesktopPowerGraphPort {
public:
    virtual ~DesktopPowerGraphPort() = default;
    virtual void setBatteryService(std::weak_ptr<BatteryServicePort> service) = 0;
    virtual void setOnClose(std::function<void()> callback) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
};

enum class ActivationPolicy { regular, accessory };

// The application object itself (activation policy and activation).
class ApplicationPort {
public:
    virtual ~ApplicationPort() = default;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
};

class AppComponents {
public:
    virtual ~AppComponents() = default;

    virtual std::shared_ptr<BatteryServicePort> makeBatteryService() { return nullptr; }
    // Given the battery service and XPCClient.shared (which the components hold); it connects.
    virtual std::shared_ptr<ChargeServicePort> makeChargeService() { return nullptr; }
    virtual std::shared_ptr<OnboardingPort> onboardingManager() { return nullptr; }
    virtual std::shared_ptr<void> makeSleepService() { return nullptr; }
    virtual std::shared_ptr<void> makeTaskScheduler(const std::shared_ptr<SettingsManager>&) { return nullptr; }
    // Starts its first check at once.
    virtual std::shared_ptr<SystemCheckPort> makeSystemCheckService() { return nullptr; }
    virtual std::shared_ptr<void> makeHighPowerAppService(const std::shared_ptr<SettingsManager>&) { return nullptr; }
    virtual std::shared_ptr<UpdaterPort> makeUpdateChecker(const UpdaterSettings&) { return nullptr; }
    virtual ReferenceBehaviorPort* referenceBehaviorService() { return nullptr; }
    virtual GaugingMonitorPort* gaugingMonitor() { return nullptr; }
    virtual ClamshellPort* clamshell() { return nullptr; }
    virtual std::shared_ptr<StatusBarPort> makeStatusBarController(const std::shared_ptr<SettingsManager>&) {
        return nullptr;
    }
    virtual std::shared_ptr<MainWindowPort> makeMainWindowController(const std::shared_ptr<SettingsManager>&,
                                                                     LaunchAtLoginService&) {
        return nullptr;
    }
    // Its content's completion step registers the login item through the service.
    virtual std::shared_ptr<OnboardingWindowPort> makeOnboardingWindow(const std::shared_ptr<SettingsManager>&,
                                                                       LaunchAtLoginService&) {
        return nullptr;
    }
    virtual std::shared_ptr<FlipDockPort> makeFlipDockController() { return nullptr; }
    virtual std::shared_ptr<DesktopPowerGraphPort> makeDesktopPowerGraphController() { return nullptr; }
    virtual ApplicationPort* application() { return nullptr; }
};

}  // namespace voltaro::core
