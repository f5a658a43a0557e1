/*
 * Runs the application's launch, its reactions while it is up, and its quit. Launch walks a table
 * of member functions; a step builds or wires one piece from members that earlier steps filled, so
 * table order is dependency order. After that, control arrives through settings sinks,
 * notification observers, component callbacks and tasks posted on the main queue, which update the
 * settings store or call the components. Several of these paths end in opening the main window,
 * and a shared timestamp of the last own interaction keeps an activation from opening it a second
 * time. Quit runs its steps in a fixed order, with one deadline for the requests to the helper.
 */
#include "app/shell/app_delegate.h"

#include <utility>

#include "app/core/app_logger.h"
#include "app/core/notification_service.h"
#include "app/core/settings_manager.h"
#include "platform/notification_center.h"
#include "platform/thread_pause.h"

namespace voltaro::core {

namespace {

using namespace std::chrono_literals;

// This delay and the next two count from the launch step that schedules them, not from the start
// of the process.
constexpr platform::Duration kOnboardingStepDelay = 500ms;
constexpr platform::Duration kFirstUpdateCheckDelay = 2000ms;
constexpr platform::Duration kOptimisedChargingStepDelay = 6000ms;
// The comparison in onDidBecomeActive includes the limit, so an activation exactly 1000 ms after
// the last own interaction is still ignored.
constexpr platform::Duration kReactivationQuietTime = 1000ms;
constexpr platform::Duration kTerminationPause = 200ms;
// From the first quit request to the helper until the last reply is given up.
constexpr platform::Duration kQuitRequestBudget = 1s;
constexpr platform::Duration kFlipDockLaunchReplay = 500ms;
constexpr platform::Duration kFlipDockPreviewReopen = 500ms;
// How long the preview of a disabled flip dock stays open before it is hidden again.
constexpr platform::Duration kFlipDockPreviewClose = 3000ms;

// Turns the policy into a pair: the first value applies on battery, the second on the adapter.
// batteryOnly therefore gives {true, false} and adapterOnly {false, true}; swapping the two would
// invert both policies.
std::pair<bool, bool> highPowerTargets(LowPowerModePolicy policy) {
    switch (policy) {
        case LowPowerModePolicy::alwaysOff:
            return {false, false};
        case LowPowerModePolicy::alwaysOn:
            return {true, true};
        case LowPowerModePolicy::batteryOnly:
            return {true, false};
        case LowPowerModePolicy::adapterOnly:
            return {false, true};
    }
    // Reached when the value matches none of the enumerators above; the answer is then the same as
    // for alwaysOff. Leaving out a default case lets the compiler warn when a new policy is added.
    return {false, false};
}

}  // namespace

// Order matters when a step is moved or added. The settings store comes first because later steps
// dereference it without a test. The launch-at-login service must precede both windows that take a
// reference to it, the battery service must precede the desktop graph that receives it, and a
// component must exist before the step that installs its callback, or that step quietly does
// nothing.
const AppDelegate::LaunchStep AppDelegate::kLaunchSequence[] = {
    {"create the settings store", &AppDelegate::createSettingsStore},
    {"switch the file log", &AppDelegate::switchFileLog},
    {"log the launch", &AppDelegate::logLaunch},
    {"publish the settings store", &AppDelegate::publishSettingsStore},
    {"create the battery service", &AppDelegate::createBatteryService},
    {"create the charge service", &AppDelegate::createChargeService},
    {"install the high-power targets provider", &AppDelegate::installHighPowerTargetsProvider},
    {"keep the onboarding manager", &AppDelegate::keepOnboardingManager},
    {"create the launch-at-login service", &AppDelegate::createLaunchAtLoginService},
    {"create the sleep service", &AppDelegate::createSleepService},
    {"create the task scheduler", &AppDelegate::createTaskScheduler},
    {"create the system check", &AppDelegate::createSystemCheckService},
    {"create the high-power app service", &AppDelegate::createHighPowerAppService},
    {"create the updater", &AppDelegate::createUpdateChecker},
    {"install the skipped-version callback", &AppDelegate::installSkippedVersionCallback},
    {"start the battery service", &AppDelegate::startBatteryService},
    {"ask for notification permission", &AppDelegate::requestNotificationPermission},
    {"start the reference behaviour", &AppDelegate::startReferenceBehavior},
    {"start the gauging monitor", &AppDelegate::startGaugingMonitor},
    {"create the status item", &AppDelegate::createStatusBarController},
    {"install the user-interaction callback", &AppDelegate::installUserInteractionCallback},
    {"create the main window", &AppDelegate::createMainWindowController},
    {"build the onboarding window", &AppDelegate::buildOnboardingWindow},
    {"show the window on launch", &AppDelegate::showWindowOnLaunchIfSet},
    {"create the flip dock", &AppDelegate::createFlipDockController},
    {"create the desktop power graph", &AppDelegate::createDesktopPowerGraphController},
    {"apply the Dock-icon policy", &AppDelegate::updateDockIconVisibility},
    {"subscribe to onboarding", &AppDelegate::subscribeToOnboarding},
    {"bind the flip dock", &AppDelegate::setupFlipDockBindings},
    {"bind the desktop power graph", &AppDelegate::setupDesktopPowerGraphBinding},
    {"schedule the optimised-charging step", &AppDelegate::scheduleOptimisedChargingStep},
    {"bind the updater", &AppDelegate::setupUpdateCheckerBindings},
    {"schedule the onboarding step", &AppDelegate::scheduleOnboardingStep},
    {"observe notifications", &AppDelegate::installObservers},
    {"start periodic update checks", &AppDelegate::startPeriodicUpdateChecks},
    {"schedule the first update check", &AppDelegate::scheduleFirstUpdateCheck},
};

// Stores the dependencies and nothing else. The launch steps call shared_from_this, which throws
// until a shared_ptr owns the object, so that work cannot move in here.
AppDelegate::AppDelegate(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

// Runs the table once, front to back, on an object that a shared_ptr must already own.
void AppDelegate::applicationDidFinishLaunching() {
    if (m_launched) return;
    // Set before the loop, so a nested call from inside a step returns at once instead of building
    // everything twice.
    m_launched = true;
    for (const auto& step : kLaunchSequence) (this->*step.run)();
}

// Launch steps.

void AppDelegate::createSettingsStore() {
    m_settingsManager = std::make_shared<SettingsManager>(m_deps.defaultsDomain, m_deps.logger);
    // Works on the main queue during the run; applicationWillTerminate flushes it one last time.
    m_defaultsRetry = std::make_unique<platform::DefaultsWriteRetry>(m_deps.runtime.main());
}

// Comes before logLaunch, so the launch line already obeys the user's setting. The value is read
// once here, with no subscription to later changes.
void AppDelegate::switchFileLog() {
    m_deps.logger.setEnabled(m_settingsManager->diagnosticLogging.get());
}

// An empty version is written as "-", so the line keeps its shape.
void AppDelegate::logLaunch() {
    m_deps.logger.log("应用启动 " + (m_deps.version.empty() ? std::string("-") : m_deps.version), "App");
}

// Done before the services and windows are built, so that the instance is already in place while
// they are being constructed.
void AppDelegate::publishSettingsStore() {
    SettingsManager::setAppInstance(m_settingsManager);
}

// Creates the service without starting it; startBatteryService does that once the other services
// exist. The result may be null, which is why its users test it.
void AppDelegate::createBatteryService() {
    m_batteryService = m_deps.components.makeBatteryService();
}

void AppDelegate::createChargeService() {
    m_chargeService = m_deps.components.makeChargeService();
}

void AppDelegate::installHighPowerTargetsProvider() {
    if (!m_chargeService) return;
    // The policy is read on each call of the provider, so a changed setting counts without
    // installing it again. The last pair is the answer once the delegate is gone.
    m_chargeService->setHighPowerTargetsProvider(platform::weakProvider<std::pair<bool, bool>>(
        shared_from_this(),
        [](AppDelegate& self) { return highPowerTargets(self.m_settingsManager->highPowerModePolicy.get()); },
        std::pair<bool, bool>{false, false}));
}

void AppDelegate::keepOnboardingManager() {
    m_onboardingManager = m_deps.components.onboardingManager();
}

// Built directly rather than by the component factory, so it is never null after this step; the
// window steps rely on that when they dereference it.
void AppDelegate::createLaunchAtLoginService() {
    m_launchAtLoginService = std::make_unique<LaunchAtLoginService>(m_deps.launchAtLogin);
}

// Held as shared_ptr<void>: the delegate calls nothing on it and merely keeps it alive. The task
// scheduler and the high-power app service are held the same way.
void AppDelegate::createSleepService() {
    m_sleepService = m_deps.components.makeSleepService();
}

void AppDelegate::createTaskScheduler() {
    m_taskScheduler = m_deps.components.makeTaskScheduler(m_settingsManager);
}

void AppDelegate::createSystemCheckService() {
    m_systemCheckService = m_deps.components.makeSystemCheckService();
    if (!m_systemCheckService) return;
    // The charge service is looked up on each call. Without one, or once the delegate is gone, the
    // answer is false.
    m_systemCheckService->setNativeLimitOwnershipProvider(platform::weakProvider<bool>(
        shared_from_this(),
        [](AppDelegate& self) { return self.m_chargeService && self.m_chargeService->isNativeLimitActive(); }, false));
}

void AppDelegate::createHighPowerAppService() {
    m_highPowerAppService = m_deps.components.makeHighPowerAppService(m_settingsManager);
}

// Hands over the settings as they are at launch; setupUpdateCheckerBindings carries later changes.
void AppDelegate::createUpdateChecker() {
    const auto& s = *m_settingsManager;
    // The fields are filled by position. The three bools in a row would still compile if they were
    // swapped, so keep them in the order in which UpdaterSettings declares them.
    UpdaterSettings settings{m_deps.updateFeedURL,
                             {},
                             s.automaticallyCheckForUpdates.get(),
                             s.automaticallyInstallUpdates.get(),
                             s.acceptBetaUpdates.get(),
                             static_cast<double>(s.updateCheckInterval.get()),
                             s.skippedUpdateVersion.get()};
    m_updateChecker = m_deps.components.makeUpdateChecker(settings);
}

void AppDelegate::installSkippedVersionCallback() {
    if (!m_updateChecker) return;
    // A version skipped in the updater is stored here. The subscription in
    // setupUpdateCheckerBindings then passes the changed setting back to the updater on a later
    // turn of the main queue.
    m_updateChecker->setOnSkippedVersionChanged(
        platform::weakCallback(shared_from_this(), [](AppDelegate& self, const std::string& version) {
            self.m_settingsManager->skippedUpdateVersion.set(version);
        }));
}

void AppDelegate::startBatteryService() {
    if (m_batteryService) m_batteryService->start();
}

void AppDelegate::requestNotificationPermission() {
    m_deps.notifications.requestAuthorizationIfNeeded();
}

// The charge service goes in as a raw pointer, null if there is none; the delegate's own
// shared_ptr keeps it alive. The reference service itself is not stored but asked for again at
// quit.
void AppDelegate::startReferenceBehavior() {
    if (auto* reference = m_deps.components.referenceBehaviorService())
        reference->start(m_settingsManager, m_chargeService.get());
}

void AppDelegate::startGaugingMonitor() {
    if (auto* monitor = m_deps.components.gaugingMonitor()) monitor->start();
}

void AppDelegate::createStatusBarController() {
    m_statusBarController = m_deps.components.makeStatusBarController(m_settingsManager);
}

// An interaction reported by the status item stamps the time that onDidBecomeActive tests, so the
// activation that comes with a click does not also open the main window.
void AppDelegate::installUserInteractionCallback() {
    if (!m_statusBarController) return;
    m_statusBarController->setOnUserInteraction(
        platform::weakCallback(shared_from_this(), [](AppDelegate& self) { self.noteOwnUIInteraction(); }));
}

void AppDelegate::createMainWindowController() {
    m_mainWindowController = m_deps.components.makeMainWindowController(m_settingsManager, *m_launchAtLoginService);
}

// Builds the window without presenting it; onShowOnboardingChanged does that. It has to precede
// subscribeToOnboarding, because the handler drops a request to show while there is no window.
void AppDelegate::buildOnboardingWindow() {
    m_onboardingWindowController = m_deps.components.makeOnboardingWindow(m_settingsManager, *m_launchAtLoginService);
}

// Independent of runOnboardingStep, which can also ask for the window half a second later, so
// showWindow may be called twice in one launch.
void AppDelegate::showWindowOnLaunchIfSet() {
    if (m_settingsManager->showWindowOnLaunch.get()) showMainWindow();
}

void AppDelegate::createFlipDockController() {
    m_flipDockController = m_deps.components.makeFlipDockController();
}

void AppDelegate::createDesktopPowerGraphController() {
    m_desktopPowerGraphController = m_deps.components.makeDesktopPowerGraphController();
    if (!m_desktopPowerGraphController) return;
    m_desktopPowerGraphController->setBatteryService(m_batteryService);
    // Closing the graph switches its setting off, so the setting matches what is on screen and the
    // graph does not return at the next launch.
    m_desktopPowerGraphController->setOnClose(platform::weakCallback(
        shared_from_this(), [](AppDelegate& self) { self.m_settingsManager->showDesktopPowerGraph.set(false); }));
}

// Regular gives the application a Dock icon; accessory runs it without one. The setting is read
// when this is called, and nothing here subscribes to it.
void AppDelegate::updateDockIconVisibility() {
    auto* application = m_deps.components.application();
    if (!application) return;
    application->setActivationPolicy(m_settingsManager->showDockIcon.get() ? ActivationPolicy::regular
                                                                           : ActivationPolicy::accessory);
}

void AppDelegate::subscribeToOnboarding() {
    if (!m_onboardingManager) return;
    m_cancellables += m_onboardingManager->showOnboarding().sink(platform::weakCallback(
        shared_from_this(), [](AppDelegate& self, const bool& show) { self.onShowOnboardingChanged(show); }));
}

void AppDelegate::setupFlipDockBindings() {
    if (!m_flipDockController) return;
    auto self = shared_from_this();
    auto& s = *m_settingsManager;
    // The first delivery only records the setting: at launch the badge opens once, 0.5 s
    // later, and only with flipDockShowOnLaunch on (below). Later changes show or hide it.
    auto firstDelivery = std::make_shared<bool>(true);
    // The flag lives in a shared_ptr, so copies of the callback share it; a plain captured bool
    // would be separate in each copy.
    m_cancellables +=
        s.flipDockEnabled.sink(platform::weakCallback(self, [firstDelivery](AppDelegate& d, const bool& on) {
            d.m_flipDockController->setEnabled(on);
            // exchange returns the old value and stores false: the first delivery sees true and
            // stops here, later ones see false and go on. setEnabled stands above this test
            // because the first delivery must apply it too.
            if (std::exchange(*firstDelivery, false)) return;
            if (on)
                d.m_flipDockController->show();
            else
                d.m_flipDockController->hide();
        }));
    m_cancellables += s.flipDockShowsPercentage.sink(platform::weakCallback(self, [](AppDelegate& d, const bool& on) {
        d.m_flipDockController->setShowsPercentage(on);
        d.m_flipDockController->refreshContent();
    }));
    m_cancellables += s.flipDockPositionOffset.sink(platform::weakCallback(self, [](AppDelegate& d, const double& x) {
        d.m_flipDockController->setPositionOffset(x);
        d.m_flipDockController->updateWindowPosition();
    }));
    // The reverse direction of the subscription above: a position the controller reports is
    // stored, and the changed setting comes back through setPositionOffset and
    // updateWindowPosition.
    m_flipDockController->setOnPositionChanged(platform::weakCallback(
        self, [](AppDelegate& d, double offset) { d.m_settingsManager->flipDockPositionOffset.set(offset); }));
    if (m_batteryService) {
        m_cancellables += m_batteryService->sinkStatus(
            platform::weakCallback(self, [](AppDelegate& d, double percentage, bool isCharging) {
                d.m_flipDockController->setBattery(percentage, isCharging);
                d.m_flipDockController->refreshContent();
            }));
    }
    // Both settings must be on. The callback above ignores its first delivery, so this is the one
    // place that opens the badge at launch.
    if (s.flipDockEnabled.get() && s.flipDockShowOnLaunch.get())
        afterDelay(kFlipDockLaunchReplay, [](AppDelegate& d) { d.m_flipDockController->show(); });
}

void AppDelegate::setupDesktopPowerGraphBinding() {
    if (!m_desktopPowerGraphController) return;
    m_cancellables += m_settingsManager->showDesktopPowerGraph.sink(
        platform::weakCallback(shared_from_this(), [](AppDelegate& d, const bool& on) {
            if (on)
                d.m_desktopPowerGraphController->show();
            else
                d.m_desktopPowerGraphController->hide();
        }));
    // With the setting on, show() can be called both by the subscription's first delivery and by
    // this line, so it has to bear a repeated call.
    if (m_settingsManager->showDesktopPowerGraph.get()) m_desktopPowerGraphController->show();
}

void AppDelegate::scheduleOptimisedChargingStep() {
    if (m_settingsManager->disableSystemOptimisedCharging.get())
        afterDelay(kOptimisedChargingStepDelay, [](AppDelegate& d) { d.runOptimisedChargingStep(); });
}

void AppDelegate::setupUpdateCheckerBindings() {
    if (!m_updateChecker) return;
    auto& s = *m_settingsManager;
    // Each delivery assigns on a later turn of the main queue, as a task started for it would.
    auto assign = [weak = weak_from_this(), main = &m_deps.runtime.main()](auto apply) {
        // The returned callable is generic, so one helper serves the bool, integer and string
        // settings alike.
        return [weak, main, apply](const auto& value) {
            // The value is copied into the task because the reference need not outlive the
            // delivery. The delegate is locked when the task runs, not when it is posted, so a
            // task left in the queue does not keep it alive.
            main->post([weak, apply, value] {
                if (auto d = weak.lock()) apply(*d->m_updateChecker, value);
            });
        };
    };
    m_cancellables += s.automaticallyCheckForUpdates.sink(
        assign([](UpdaterPort& u, bool v) { u.setAutomaticallyChecksForUpdates(v); }));
    m_cancellables += s.updateCheckInterval.sink(
        assign([](UpdaterPort& u, std::int64_t v) { u.setUpdateCheckInterval(static_cast<double>(v)); }));
    m_cancellables +=
        s.automaticallyInstallUpdates.sink(assign([](UpdaterPort& u, bool v) { u.setAutomaticallyInstallUpdates(v); }));
    m_cancellables += s.acceptBetaUpdates.sink(assign([](UpdaterPort& u, bool v) { u.setAcceptBetaUpdates(v); }));
    m_cancellables +=
        s.skippedUpdateVersion.sink(assign([](UpdaterPort& u, const std::string& v) { u.setSkippedVersion(v); }));
}

void AppDelegate::scheduleOnboardingStep() {
    afterDelay(kOnboardingStepDelay, [](AppDelegate& d) { d.runOnboardingStep(); });
}

// The handlers are given the main queue because they touch state that belongs to the main thread.
// Registering near the end of the launch means that an activation during earlier steps cannot
// reach onDidBecomeActive before the windows exist.
void AppDelegate::installObservers() {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto* main = &m_deps.runtime.main();
    auto self = shared_from_this();
    m_observers += center.addObserver(
        kOpenSettingsNotification, nullptr, main,
        platform::weakCallback(self, [](AppDelegate& d, const platform::Notification&) { d.onOpenSettings(); }));
    m_observers += center.addObserver(
        kDidBecomeActiveNotification, nullptr, main,
        platform::weakCallback(self, [](AppDelegate& d, const platform::Notification&) { d.onDidBecomeActive(); }));
    m_observers += center.addObserver(kTestFlipDockAnimationNotification, nullptr, main,
                                      platform::weakCallback(self, [](AppDelegate& d, const platform::Notification&) {
                                          d.handleTestFlipDockAnimation();
                                      }));
}

// Follows the bindings, and is separate from the first check, which scheduleFirstUpdateCheck posts
// two seconds later.
void AppDelegate::startPeriodicUpdateChecks() {
    if (m_updateChecker) m_updateChecker->startPeriodicChecks();
}

void AppDelegate::scheduleFirstUpdateCheck() {
    afterDelay(kFirstUpdateCheckDelay, [](AppDelegate& d) { d.runFirstUpdateCheck(); });
}

// Delayed steps and reactions.

void AppDelegate::runOnboardingStep() {
    // May raise the onboarding flag, which reaches onShowOnboardingChanged through the
    // subscription.
    if (m_onboardingManager) m_onboardingManager->checkAndShowIfNeeded();
    // While onboarding is unfinished the main window waits until the onboarding window closes.
    // With autoLaunch on, this step opens no window at all.
    if (onboardingCompleted() && !m_settingsManager->autoLaunch.get()) {
        noteOwnUIInteraction();
        showMainWindow();
    }
}

void AppDelegate::runOptimisedChargingStep() {
    // Tested again: the user may have switched the setting off since launch.
    if (!m_settingsManager->disableSystemOptimisedCharging.get() || !m_chargeService) return;
    m_chargeService->refreshSmartChargingState();
    m_chargeService->setSystemOptimisedChargingDisabled(true);
}

void AppDelegate::runFirstUpdateCheck() {
    if (!m_updateChecker) return;
    // The callback runs when the check ends, perhaps after the delegate is gone, hence the weak
    // pointer. Nothing resets m_updateChecker after launch, so the test above still holds inside
    // it.
    m_updateChecker->checkForUpdatesIfNeeded([weak = weak_from_this()] {
        auto d = weak.lock();
        if (!d) return;
        // If the updater has no check date, the stored one is left as it was.
        if (auto date = d->m_updateChecker->lastCheckDate()) d->m_settingsManager->lastUpdateCheckDate.set(*date);
    });
}

// Follows the onboarding flag: true presents the window, false takes it down and may hand over to
// the main window.
void AppDelegate::onShowOnboardingChanged(bool show) {
    if (!m_onboardingWindowController) return;
    if (show) {
        m_onboardingWindowController->present();
        return;
    }
    // Must be read before orderOut, which takes the window off the screen and would make the
    // answer false.
    bool wasVisible = m_onboardingWindowController->isVisible();
    m_onboardingWindowController->orderOut();
    // A false that arrives with no onboarding window on screen is not the end of onboarding and
    // must not open the main window.
    if (!wasVisible) return;
    // Onboarding that was closed without being completed opens nothing.
    if (onboardingCompleted()) {
        noteOwnUIInteraction();
        showMainWindow();
    }
}

void AppDelegate::onOpenSettings() {
    // Stamped before the window is shown, because showing it can activate the application and
    // bring onDidBecomeActive in at once.
    noteOwnUIInteraction();
    showMainWindow();
}

// Opens the main window on activation unless one of the tests finds that onboarding, the popover,
// a recent own action or a visible window already accounts for it.
void AppDelegate::onDidBecomeActive() {
    if (!onboardingCompleted()) return;
    if (onboardingShowing()) return;
    if (m_statusBarController && m_statusBarController->isPopoverVisible()) return;
    // With an interaction at 10.0 s, an activation at 10.8 s is 0.8 s later and is ignored, while
    // one at 11.5 s goes on. With no interaction recorded the test is passed over.
    if (m_lastOwnUIInteraction && m_deps.runtime.now() - *m_lastOwnUIInteraction <= kReactivationQuietTime) return;
    if (m_mainWindowController && m_mainWindowController->isVisible()) return;
    if (m_onboardingWindowController && m_onboardingWindowController->isVisible()) return;
    showMainWindow();
}

// A reopen is an explicit wish, so the onboarding and quiet-time tests of onDidBecomeActive do not
// apply. Returning true lets the platform carry on with its own reopen handling.
bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows) showMainWindow();
    return true;
}

// Plays a preview in one of two ways. An enabled badge is hidden and flipped open again after 500
// ms; a disabled one is shown for 3000 ms and then hidden.
void AppDelegate::handleTestFlipDockAnimation() {
    if (!m_flipDockController) return;
    auto controller = m_flipDockController;
    if (controller->isEnabled()) {
        controller->hide();
        m_deps.runtime.main().postAfter(kFlipDockPreviewReopen, [controller] {
            // If no panel is left after the hide, one is built and filled first, so that the
            // animation has something to open.
            if (!controller->hasPanel()) {
                controller->setupPanel();
                controller->refreshContent();
            }
            controller->animateFlipOpen();
        });
        return;
    }
    controller->show();
    // The delegate is captured strongly, so it lives at least until this task has run.
    m_deps.runtime.main().postAfter(kFlipDockPreviewClose, [self = shared_from_this(), controller] {
        // The setting is read again when the time is up: if the user enabled the badge during the
        // preview, it stays open.
        if (!self->m_settingsManager->flipDockEnabled.get()) controller->hide();
    });
}

// Shutdown.

void AppDelegate::applicationWillTerminate() {
    if (m_terminated) return;
    m_terminated = true;
    m_deps.logger.log("应用退出", "App");
    // Comes before the deadline is computed, so time spent here does not shorten the helper's
    // budget.
    if (m_updateChecker) m_updateChecker->installOnExitIfReady();
    auto* reference = m_deps.components.referenceBehaviorService();
    auto referenceSettings = reference ? reference->settings() : nullptr;
    // Charging is released only if the reference settings ask for it, and while the charge service
    // is still working, ahead of its cleanup.
    if (referenceSettings && referenceSettings->stopChargingOnAppQuit.get() && m_chargeService)
        m_chargeService->enableCharging();
    // Every quit request to the helper shares one budget, so a helper that does not answer
    // holds up the exit once, not once per step.
    const platform::MonoTime quitDeadline = m_deps.runtime.now() + kQuitRequestBudget;
    // Lid-closed sleep that the sleep card turned off comes back with the application's end;
    // the helper is asked now, so its answer arrives during the pause.
    auto* clamshell = m_deps.components.clamshell();
    // Sends the request without collecting the result; finishRestoreAtQuit does that after the
    // pause, so the two calls belong together.
    if (clamshell) clamshell->beginRestoreAtQuit(quitDeadline);
    // Blocks the main queue: a debounced request of the charge service cannot run before cleanup.
    platform::pauseThread(m_deps.runtime, kTerminationPause);
    if (m_batteryService) m_batteryService->stop();
    if (clamshell) clamshell->finishRestoreAtQuit();
    // The deadline was fixed before the pause, which uses 200 ms of the 1 s, so at most 800 ms
    // remain here, less whatever finishing the clamshell restore took.
    if (m_chargeService) m_chargeService->cleanup(quitDeadline);
    // Settings a full disk kept from their file get one more try.
    if (m_defaultsRetry) m_defaultsRetry->flushNow();
}

// Helpers.

void AppDelegate::showMainWindow() {
    // Does nothing until createMainWindowController has run, or if that step produced no window.
    if (m_mainWindowController) m_mainWindowController->showWindow();
}

// Uses the runtime's monotonic time, so a change of the system clock neither stretches nor cuts
// the quiet time.
void AppDelegate::noteOwnUIInteraction() {
    m_lastOwnUIInteraction = m_deps.runtime.now();
}

// Without an onboarding component there is no onboarding to wait for.
bool AppDelegate::onboardingCompleted() {
    return !m_onboardingManager || m_onboardingManager->hasCompletedOnboarding();
}

// Without an onboarding manager this is false while onboardingCompleted is true, so activation is
// not held up by either test.
bool AppDelegate::onboardingShowing() {
    return m_onboardingManager && m_onboardingManager->showOnboarding().get();
}

// If the delegate is gone when the delay ends, f is dropped. A posted step is not cancelled when
// settings change, so a step that depends on one must read it again when it runs, as
// runOptimisedChargingStep does.
void AppDelegate::afterDelay(platform::Duration delay, std::function<void(AppDelegate&)> f) {
    m_deps.runtime.main().postAfter(delay, [weak = weak_from_this(), f = std::move(f)] {
        if (auto d = weak.lock()) f(*d);
    });
}

}  // namespace voltaro::core
