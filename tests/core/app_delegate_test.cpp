/*
 * Runs AppDelegate from launch to quit against fakes on a virtual clock, and checks what it
 * starts, in which order and at which exact moment. The fakes append chosen calls to one shared
 * Trace, so a single vector comparison covers the order across components. FakeComponents hands
 * out the same fakes at every launch, so their state outlives a delegate and tests that launch
 * again reset the fields they depend on. Tests move time by advancing the runtime and deliver
 * queued work by running it until idle. The feature fixture near the end adds the flip dock and
 * the desktop graph to the same setup.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/core/app_logger.h"
#include "app/core/notification_service.h"
#include "app/core/settings_manager.h"
#include "app/shell/app_delegate.h"
#include "platform/notification_center.h"
#include "platform/runtime.h"
#include "platform/user_notifications.h"
#include "tests/support/sandbox.h"

using namespace voltaro::core;
using namespace std::chrono_literals;
using platform::UserDefaults;

namespace {

using Trace = std::vector<std::string>;

// Battery fake whose status starts at 55.0 and not charging; the flip dock test later expects
// exactly that percentage to arrive.
struct FakeBattery : BatteryServicePort {
    Trace& trace;
    platform::Published<std::pair<double, bool>> status{{55.0, false}};
    explicit FakeBattery(Trace& t) : trace(t) {}
    void start() override { trace.push_back("battery.start"); }
    void stop() override { trace.push_back("battery.stop"); }
    platform::Cancellable sinkStatus(std::function<void(double, bool)> h) override {
        // The handler is captured by value because the subscription outlives this call; the lambda
        // only unpacks the pair into the two arguments the port promises.
        return status.sink([h](const std::pair<double, bool>& s) { h(s.first, s.second); });
    }
};

// Charge fake that also models the delay of the enable request, so the shutdown test can tell
// whether cleanup came before or after that request took effect.
struct FakeCharge : ChargeServicePort {
    Trace& trace;
    platform::Runtime& runtime;
    std::function<std::pair<bool, bool>()> provider;
    bool nativeLimit = false;
    bool debouncedRan = false;
    FakeCharge(Trace& t, platform::Runtime& r) : trace(t), runtime(r) {}
    void setHighPowerTargetsProvider(std::function<std::pair<bool, bool>()> p) override {
        trace.push_back("charge.setHighPowerTargetsProvider");
        // Kept as a plain copyable function so that a test can still call it after the delegate is
        // gone.
        provider = std::move(p);
    }
    bool isNativeLimitActive() override { return nativeLimit; }
    void refreshSmartChargingState() override { trace.push_back("charge.refreshSmartChargingState"); }
    void setSystemOptimisedChargingDisabled(bool d) override {
        trace.push_back(std::string("charge.setSystemOptimisedChargingDisabled(") + (d ? "true" : "false") + ")");
    }
    // Debounced by 0.5 s onto the main queue, as the charge service does.
    void enableCharging() override {
        trace.push_back("charge.enableCharging");
        // The task holds a raw this, so the fake must be alive whenever the main queue runs it.
        // The flag turns true 500 ms of virtual time after the request, not at the request itself.
        runtime.main().postAfter(500ms, [this] { debouncedRan = true; });
    }
    std::optional<platform::MonoTime> cleanupDeadline;
    void cleanup(platform::MonoTime deadline) override {
        // The suffix appears only if the delayed task ran first, which makes the order visible in
        // a plain trace comparison.
        trace.push_back(std::string("charge.cleanup") + (debouncedRan ? "(after request)" : ""));
        cleanupDeadline = deadline;
    }
};

// Onboarding fake with two separate states: whether onboarding is completed and whether it is
// showing. The reactivation test breaks each of them on its own.
struct FakeOnboarding : OnboardingPort {
    Trace& trace;
    platform::Published<bool> show{false};
    bool completed = true;
    explicit FakeOnboarding(Trace& t) : trace(t) {}
    platform::Published<bool>& showOnboarding() override { return show; }
    bool hasCompletedOnboarding() override { return completed; }
    void checkAndShowIfNeeded() override {
        trace.push_back("onboarding.checkAndShowIfNeeded");
        // Publishing true is what announces that onboarding is due; with completed set, the call
        // leaves a trace entry and changes nothing else.
        if (!completed) show.set(true);
    }
};

// Keeps the ownership provider so that a test can query it directly, both while the delegate lives
// and after it has been released.
struct FakeSystemCheck : SystemCheckPort {
    std::function<bool()> provider;
    void setNativeLimitOwnershipProvider(std::function<bool()> p) override { provider = std::move(p); }
};

// Updater fake with two records: calls whose order matters go to the shared trace, while setting
// assignments go to their own list so they do not disturb the launch trace.
struct FakeUpdater : UpdaterPort {
    Trace& trace;
    // Copy of the settings handed to the factory, kept apart from the values assigned later
    // through the setters.
    UpdaterSettings created;
    std::function<void(const std::string&)> onSkipped;
    std::optional<platform::Date> last;
    std::vector<std::string> assigned;
    explicit FakeUpdater(Trace& t) : trace(t) {}
    void setOnSkippedVersionChanged(std::function<void(const std::string&)> c) override { onSkipped = std::move(c); }
    void startPeriodicChecks() override { trace.push_back("updater.startPeriodicChecks"); }
    void checkForUpdatesIfNeeded(std::function<void()> done) override {
        trace.push_back("updater.checkForUpdatesIfNeeded");
        // Completion runs synchronously, before this call returns, so whatever it triggers happens
        // at the same virtual instant as the check.
        done();
    }
    std::optional<platform::Date> lastCheckDate() override { return last; }
    void installOnExitIfReady() override { trace.push_back("updater.installOnExitIfReady"); }
    // std::to_string turns a bool into 1 or 0, so true is recorded as "auto=1".
    void setAutomaticallyChecksForUpdates(bool v) override { assigned.push_back("auto=" + std::to_string(v)); }
    // The cast drops the decimals that to_string would print for a double: 86400.0 becomes
    // "interval=86400".
    void setUpdateCheckInterval(double s) override { assigned.push_back("interval=" + std::to_string(int(s))); }
    void setAutomaticallyInstallUpdates(bool v) override { assigned.push_back("install=" + std::to_string(v)); }
    void setAcceptBetaUpdates(bool v) override { assigned.push_back("beta=" + std::to_string(v)); }
    void setSkippedVersion(const std::string& v) override { assigned.push_back("skipped=" + v); }
};

struct FakeReference : ReferenceBehaviorPort {
    Trace& trace;
    std::shared_ptr<SettingsManager> store;
    explicit FakeReference(Trace& t) : trace(t) {}
    void start(std::shared_ptr<SettingsManager> s, ChargeServicePort* c) override {
        // The suffix shows that a non-null charge service was passed, which means the service had
        // to be created before this start.
        trace.push_back(std::string("reference.start") + (c ? "(charge)" : ""));
        // This strong reference keeps the settings manager alive after the delegate is reset,
        // until the next start replaces it.
        store = std::move(s);
    }
    std::shared_ptr<SettingsManager> settings() override { return store; }
};

struct FakeGauging : GaugingMonitorPort {
    Trace& trace;
    explicit FakeGauging(Trace& t) : trace(t) {}
    void start() override { trace.push_back("gauging.start"); }
};

// Records the deadline of the restore as well as the order of its two halves, since shutdown must
// do other work between them.
struct FakeClamshell : ClamshellPort {
    Trace& trace;
    explicit FakeClamshell(Trace& t) : trace(t) {}
    std::optional<platform::MonoTime> restoreDeadline;
    void beginRestoreAtQuit(platform::MonoTime deadline) override {
        trace.push_back("clamshell.beginRestoreAtQuit");
        restoreDeadline = deadline;
    }
    void finishRestoreAtQuit() override { trace.push_back("clamshell.finishRestoreAtQuit"); }
};

// Leaves nothing in the trace; tests fire the stored callback by hand to simulate a user touching
// the status bar item.
struct FakeStatusBar : StatusBarPort {
    std::function<void()> onInteraction;
    bool popoverVisible = false;
    void setOnUserInteraction(std::function<void()> c) override { onInteraction = std::move(c); }
    bool isPopoverVisible() override { return popoverVisible; }
};

// Main window fake that counts its openings. Nothing in it sets visible back to false, so a test
// that launches repeatedly has to do that itself.
struct FakeWindow : MainWindowPort {
    Trace& trace;
    bool visible = false;
    int shown = 0;
    explicit FakeWindow(Trace& t) : trace(t) {}
    void showWindow() override {
        trace.push_back("mainWindow.show");
        ++shown;
        visible = true;
    }
    bool isVisible() override { return visible; }
};

// Unlike the main window fake it can be hidden again, which the end of onboarding relies on.
struct FakeOnboardingWindow : OnboardingWindowPort {
    Trace& trace;
    bool visible = false;
    explicit FakeOnboardingWindow(Trace& t) : trace(t) {}
    bool isVisible() override { return visible; }
    void present() override {
        trace.push_back("onboardingWindow.present");
        visible = true;
    }
    void orderOut() override {
        trace.push_back("onboardingWindow.orderOut");
        visible = false;
    }
};

struct FakeApplication : ApplicationPort {
    Trace& trace;
    explicit FakeApplication(Trace& t) : trace(t) {}
    void setActivationPolicy(ActivationPolicy p) override {
        // Any policy other than regular is written as accessory.
        trace.push_back(p == ActivationPolicy::regular ? "app.policy(regular)" : "app.policy(accessory)");
    }
};

// Factory that returns prebuilt fakes instead of new objects. Tests can therefore prepare a fake
// before launch and inspect it afterwards, but a second launch meets the state the first one left.
class FakeComponents : public AppComponents {
public:
    FakeComponents(Trace& t, platform::Runtime& r)
        : trace(t),
          battery(std::make_shared<FakeBattery>(t)),
          charge(std::make_shared<FakeCharge>(t, r)),
          onboarding(std::make_shared<FakeOnboarding>(t)),
          systemCheck(std::make_shared<FakeSystemCheck>()),
          updater(std::make_shared<FakeUpdater>(t)),
          reference(t),
          gauging(t),
          clamshellPort(t),
          statusBar(std::make_shared<FakeStatusBar>()),
          window(std::make_shared<FakeWindow>(t)),
          onboardingWindow(std::make_shared<FakeOnboardingWindow>(t)),
          app(t) {}

    std::shared_ptr<BatteryServicePort> makeBatteryService() override { return note("makeBatteryService", battery); }
    std::shared_ptr<ChargeServicePort> makeChargeService() override { return note("makeChargeService", charge); }
    std::shared_ptr<OnboardingPort> onboardingManager() override { return note("onboardingManager", onboarding); }
    // The result is an opaque shared_ptr<void>, so an owned int is enough to give the delegate a
    // non-null object to hold.
    std::shared_ptr<void> makeSleepService() override { return note("makeSleepService", std::make_shared<int>(0)); }
    std::shared_ptr<void> makeTaskScheduler(const std::shared_ptr<SettingsManager>&) override {
        return note("makeTaskScheduler", std::make_shared<int>(0));
    }
    std::shared_ptr<SystemCheckPort> makeSystemCheckService() override {
        return note("makeSystemCheckService", systemCheck);
    }
    std::shared_ptr<void> makeHighPowerAppService(const std::shared_ptr<SettingsManager>&) override {
        return note("makeHighPowerAppService", std::make_shared<int>(0));
    }
    std::shared_ptr<UpdaterPort> makeUpdateChecker(const UpdaterSettings& s) override {
        // Stored before the updater is returned, so the test can check the initial settings
        // separately from later assignments.
        updater->created = s;
        return note("makeUpdateChecker", updater);
    }
    // These accessors return raw pointers to members owned by this factory, so they are valid only
    // as long as it lives. They skip note(), which is why the launch trace shows the start calls
    // of these services but no creation entries.
    ReferenceBehaviorPort* referenceBehaviorService() override { return &reference; }
    GaugingMonitorPort* gaugingMonitor() override { return &gauging; }
    ClamshellPort* clamshell() override { return &clamshellPort; }
    std::shared_ptr<StatusBarPort> makeStatusBarController(const std::shared_ptr<SettingsManager>&) override {
        return note("makeStatusBarController", statusBar);
    }
    std::shared_ptr<MainWindowPort> makeMainWindowController(const std::shared_ptr<SettingsManager>&,
                                                             LaunchAtLoginService&) override {
        return note("makeMainWindowController", window);
    }
    std::shared_ptr<OnboardingWindowPort> makeOnboardingWindow(const std::shared_ptr<SettingsManager>&,
                                                               LaunchAtLoginService&) override {
        return note("makeOnboardingWindow", onboardingWindow);
    }
    ApplicationPort* application() override { return &app; }

    // Records the factory call and passes the pointer through. T is deduced from the fake, and the
    // result converts to the port type in the caller's return: shared_ptr<int> becomes
    // shared_ptr<void> for the sleep service.
    template <class T>
    std::shared_ptr<T> note(const char* what, std::shared_ptr<T> p) {
        trace.push_back(what);
        return p;
    }

    // Declared first because members initialise in declaration order; derived classes can then use
    // it in their own member initialisers.
    Trace& trace;
    std::shared_ptr<FakeBattery> battery;
    std::shared_ptr<FakeCharge> charge;
    std::shared_ptr<FakeOnboarding> onboarding;
    std::shared_ptr<FakeSystemCheck> systemCheck;
    std::shared_ptr<FakeUpdater> updater;
    FakeReference reference;
    FakeGauging gauging;
    FakeClamshell clamshellPort;
    std::shared_ptr<FakeStatusBar> statusBar;
    std::shared_ptr<FakeWindow> window;
    std::shared_ptr<FakeOnboardingWindow> onboardingWindow;
    FakeApplication app;
};

// A login item that is simply not registered.
struct AbsentLoginItem : platform::LoginItem {
    // Makes the delegate's launch-at-login status come out as disabled, which the launch test
    // checks.
    platform::LoginItemStatus status() override { return platform::LoginItemStatus::NotRegistered; }
    platform::Status registerItem() override { return platform::success(); }
    platform::Status unregisterItem() override { return platform::success(); }
};

}  // namespace

// Shared setup for the delegate tests. The runtime and the trace are declared before the
// components that refer to them, and the delegate comes last, so among these members it is
// destroyed first.
class AppDelegateTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    // Writes below the sandbox home, the same path that logText() reads back.
    AppLogger logger{&runtime, sandbox.home() / "Library/Logs/Voltaro"};
    std::shared_ptr<platform::RecordingUserNotificationCenter> notices =
        std::make_shared<platform::RecordingUserNotificationCenter>(runtime.main());
    NotificationService notifications{notices};
    Trace trace;
    FakeComponents components{trace, runtime};
    std::shared_ptr<AppDelegate> delegate;

    // A failed ASSERT in a helper returns from the helper alone; the test records the failure and
    // runs on.
    void store(const char* key, platform::Value v) { ASSERT_TRUE(UserDefaults::standard().set(key, v).ok()); }
    void launch() {
        // The new delegate is fully constructed before the assignment releases a previous one.
        // Tests that need the old one gone first reset the pointer themselves.
        delegate = std::make_shared<AppDelegate>(AppDelegate::Dependencies{
            runtime,
            logger,
            notifications,
            components,
            UserDefaults::kStandardDomain,
            "1.0.0",
            {LaunchAtLoginService::Path::loginItem, std::make_shared<AbsentLoginItem>(), {}, {}}});
        // Runs the launch sequence without draining the queue, so checks made right after launch()
        // see just the synchronous part.
        delegate->applicationDidFinishLaunching();
    }
    // Launch, deliver the first values, then forget what launch recorded.
    void launchQuietly() {
        launch();
        runtime.runUntilIdle();
        // Goes past the 0.5 s launch step but stays short of the update check at 2 s and the
        // charging step at 6 s, so those cannot run while launching quietly.
        runtime.advance(600ms);
        trace.clear();
    }
    void activate() {
        platform::NotificationCenter::defaultCenter().post(kDidBecomeActiveNotification);
        // Needed because the reaction arrives through the main queue, not inside post().
        runtime.runUntilIdle();
    }
    std::string logText() {
        std::ifstream in(sandbox.home() / "Library/Logs/Voltaro/voltaro.log");
        // A file that does not exist yields an empty string, since the stream then has nothing to
        // read; the empty braces become the end-of-stream iterator.
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

// Compares the full trace before the queue has run, so each entry listed must come from the launch
// call itself and a deferred or reordered step fails the test.
TEST_F(AppDelegateTest, LaunchCreatesAndStartsEverythingInOrder) {
    launch();
    const Trace expected = {
        "makeBatteryService",      "makeChargeService",          "charge.setHighPowerTargetsProvider",
        "onboardingManager",       "makeSleepService",           "makeTaskScheduler",
        "makeSystemCheckService",  "makeHighPowerAppService",    "makeUpdateChecker",
        "battery.start",           "reference.start(charge)",    "gauging.start",
        "makeStatusBarController", "makeMainWindowController",   "makeOnboardingWindow",
        "app.policy(accessory)",   "updater.startPeriodicChecks"};
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(SettingsManager::appInstance(), delegate->settingsManager());
    // The reference service must receive the very manager the delegate uses, not a second one with
    // the same values.
    EXPECT_EQ(components.reference.store, delegate->settingsManager());
    EXPECT_EQ(components.updater->created.feedURL, "https://updates.voltaro.app/updates/voltaro-latest.json");
    // The interval is in seconds: 24 x 60 x 60 = 86400, one day.
    EXPECT_EQ(components.updater->created.updateCheckInterval, 86400.0);
    ASSERT_NE(delegate->launchAtLoginService(), nullptr);
    EXPECT_EQ(delegate->launchAtLoginService()->status.get().kind, LaunchAtLoginStatus::Kind::disabled);
    runtime.runUntilIdle();
    EXPECT_EQ(notices->authorizationRequests(), 1);
}

TEST_F(AppDelegateTest, LaunchLineIsWrittenOnlyWithDiagnosticLogging) {
    launch();
    runtime.runUntilIdle();
    EXPECT_EQ(logText(), "") << "logging off: no file";
    delegate->applicationWillTerminate();
    // Comes after the first terminate and before the new value is stored, so the second launch
    // works with defaults that include diagnosticLogging.
    UserDefaults::resetAll();
    store("diagnosticLogging", true);
    launch();
    delegate->applicationWillTerminate();
    runtime.runUntilIdle();
    auto text = logText();
    // The pattern starts at a closing bracket, so whatever the line holds before it is not
    // compared; the trailing newline pins the end of the message.
    EXPECT_NE(text.find("] [App] 应用启动 1.0.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] [App] 应用退出\n"), std::string::npos) << text;
}

// Checks both sides of the 0.5 s boundary: nothing new at 499 ms, the result at 500 ms. In the
// third case the main window opens during launch itself, and the delayed step then opens
// onboarding, so the main window count stays at 1.
TEST_F(AppDelegateTest, OnboardingStepRunsAtHalfASecond) {
    struct Case {
        const char* name;
        bool completed, autoLaunch, showOnLaunch;
        int shownAtOnce, shownAt500;
        bool onboardingOpens;
    };
    const std::vector<Case> cases = {
        {"completed, no auto launch", true, false, false, 0, 1, false},
        {"completed, auto launch", true, true, false, 0, 0, false},
        {"show on launch, onboarding due", false, false, true, 1, 1, true},
    };
    for (const auto& c : cases) {
        UserDefaults::resetAll();
        // Clears what the previous case stored, so each row depends on its own two settings alone.
        ASSERT_TRUE(UserDefaults::standard().removeAll().ok());
        store("autoLaunch", c.autoLaunch);
        store("showWindowOnLaunch", c.showOnLaunch);
        components.onboarding->completed = c.completed;
        components.onboarding->show.set(false);
        // The window fakes are shared by the cases, so counts and visibility must go back to zero
        // or a window left open earlier would alter the result.
        components.window->shown = 0;
        components.window->visible = false;
        components.onboardingWindow->visible = false;
        launch();
        EXPECT_EQ(components.window->shown, c.shownAtOnce) << c.name;
        runtime.advance(499ms);
        EXPECT_EQ(components.window->shown, c.shownAtOnce) << c.name;
        EXPECT_FALSE(components.onboardingWindow->visible) << c.name;
        runtime.advance(1ms);
        runtime.runUntilIdle();
        EXPECT_EQ(components.window->shown, c.shownAt500) << c.name;
        EXPECT_EQ(components.onboardingWindow->visible, c.onboardingOpens) << c.name;
        // An interaction is recorded only when the delayed step shows the main window: 1 > 0 holds
        // in the first case, while 1 > 1 fails in the third although that window is open.
        EXPECT_EQ(delegate->lastOwnUIInteraction().has_value(), c.shownAt500 > c.shownAtOnce) << c.name;
        delegate.reset();
        // Lets the delayed work queued by this launch fall due after the delegate is gone, so it
        // cannot land in the next case. The latest step tested here is at 6 s.
        runtime.advance(10s);
    }
}

TEST_F(AppDelegateTest, FinishingOnboardingClosesItsWindowAndShowsTheMainWindow) {
    components.onboarding->completed = false;
    launch();
    runtime.advance(500ms);
    runtime.runUntilIdle();
    ASSERT_TRUE(components.onboardingWindow->visible);
    EXPECT_EQ(components.window->shown, 0);
    // Set before show changes, so that anything reacting to the change already sees onboarding as
    // completed.
    components.onboarding->completed = true;
    components.onboarding->show.set(false);
    runtime.runUntilIdle();
    EXPECT_FALSE(components.onboardingWindow->visible);
    EXPECT_EQ(components.window->shown, 1);
    // Draining the queue does not move the virtual clock, so the recorded time can be compared for
    // equality.
    EXPECT_EQ(delegate->lastOwnUIInteraction(), runtime.now());
}

TEST_F(AppDelegateTest, FirstUpdateCheckAtTwoSecondsStoresTheDateOnlyWhenPresent) {
    launch();
    runtime.advance(1999ms);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "updater.checkForUpdatesIfNeeded"), 0);
    runtime.advance(1ms);
    runtime.runUntilIdle();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "updater.checkForUpdatesIfNeeded"), 1);
    EXPECT_FALSE(UserDefaults::standard().contains("lastUpdateCheckDate")) << "absent date: nothing stored";

    // The second half repeats the launch with a date available. The first delegate goes first, so
    // its timers do not count as a second check.
    delegate.reset();
    components.updater->last = platform::dateFromSeconds1970(1'800'000'000);
    launch();
    runtime.advance(2s);
    runtime.runUntilIdle();
    // The date has to reach both places: the published setting and the stored defaults.
    EXPECT_EQ(delegate->settingsManager()->lastUpdateCheckDate.get(), components.updater->last);
    EXPECT_EQ(UserDefaults::standard().object("lastUpdateCheckDate"), platform::Value(*components.updater->last));
}

// Covers three histories of the setting: off throughout, on throughout, and on at launch but off
// before 6 s. The third shows that the value is read again when the step runs, not just when it is
// scheduled.
TEST_F(AppDelegateTest, OptimisedChargingStepAtSixSecondsTestsTheSettingTwice) {
    launch();
    runtime.advance(10s);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "charge.refreshSmartChargingState"), 0) << "setting off";

    delegate.reset();
    store("disableSystemOptimisedCharging", true);
    trace.clear();
    launch();
    runtime.advance(5999ms);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "charge.refreshSmartChargingState"), 0);
    runtime.advance(1ms);
    // Stepping back two entries is valid because launch alone records 17; these two must be the
    // newest, in this order.
    Trace tail(trace.end() - 2, trace.end());
    EXPECT_EQ(tail, (Trace{"charge.refreshSmartChargingState", "charge.setSystemOptimisedChargingDisabled(true)"}));

    delegate.reset();
    trace.clear();
    launch();
    runtime.advance(1s);
    // Changed at 1 s, well before the step is due at 6 s; the advance of 10 s then goes past that
    // moment.
    delegate->settingsManager()->disableSystemOptimisedCharging.set(false);
    runtime.advance(10s);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "charge.refreshSmartChargingState"), 0)
        << "switched off before the step ran";
}

// Starts from a state where activation opens the main window and breaks one condition per case, so
// a failing row names the condition that is not respected.
TEST_F(AppDelegateTest, ReactivationRuleNeedsAllSixConditions) {
    struct Case {
        const char* name;
        std::function<void(FakeComponents&)> arrange;
        bool shows;
    };
    const std::vector<Case> cases = {
        {"all hold", [](FakeComponents&) {}, true},
        {"1 onboarding not completed", [](FakeComponents& c) { c.onboarding->completed = false; }, false},
        {"2 onboarding showing", [](FakeComponents& c) { c.onboarding->show.set(true); }, false},
        {"3 popover visible", [](FakeComponents& c) { c.statusBar->popoverVisible = true; }, false},
        {"4 interaction within 1.0 s", [](FakeComponents& c) { c.statusBar->onInteraction(); }, false},
        {"5 main window visible", [](FakeComponents& c) { c.window->visible = true; }, false},
        {"6 onboarding window visible", [](FakeComponents& c) { c.onboardingWindow->visible = true; }, false},
    };
    store("autoLaunch", true);  // nothing opens at launch
    for (const auto& c : cases) {
        // Restores every condition before the launch, undoing what the previous case arranged on
        // the shared fakes.
        components.onboarding->completed = true;
        components.onboarding->show.set(false);
        components.statusBar->popoverVisible = false;
        components.window->visible = false;
        components.onboardingWindow->visible = false;
        launchQuietly();
        components.window->shown = 0;
        // Done after launch because case 4 calls the callback that launch installs. The clock does
        // not move before activate(), so that interaction is 0 s old when the rule looks at it.
        c.arrange(components);
        activate();
        EXPECT_EQ(components.window->shown, c.shows ? 1 : 0) << c.name;
        delegate.reset();
    }
}

// Tries both sides of the limit: 1000 ms after the interaction is still quiet, 1001 ms is not.
TEST_F(AppDelegateTest, ActivationQuietTimeIsStrictlyMoreThanOneSecond) {
    store("autoLaunch", true);
    launchQuietly();
    components.statusBar->onInteraction();
    auto before = delegate->lastOwnUIInteraction();
    runtime.advance(1000ms);
    activate();
    EXPECT_EQ(components.window->shown, 0) << "exactly 1.0 s later: nothing";
    // One more millisecond is enough only if the refused activation did not restart the quiet
    // time.
    runtime.advance(1ms);
    activate();
    EXPECT_EQ(components.window->shown, 1);
    EXPECT_EQ(delegate->lastOwnUIInteraction(), before) << "the rule leaves the time unchanged";
}

// Opening settings counts as the app's own interaction, unlike the activation and reopen paths,
// which leave the recorded time alone.
TEST_F(AppDelegateTest, OpenSettingsRecordsTheInteractionAndShowsTheWindow) {
    store("autoLaunch", true);
    launchQuietly();
    platform::NotificationCenter::defaultCenter().post(kOpenSettingsNotification);
    EXPECT_EQ(components.window->shown, 0) << "delivered on the main queue";
    runtime.runUntilIdle();
    EXPECT_EQ(components.window->shown, 1);
    EXPECT_EQ(delegate->lastOwnUIInteraction(), runtime.now());
}

TEST_F(AppDelegateTest, ReopenShowsTheWindowOnlyWithoutVisibleWindows) {
    // With automatic launch off, the 0.5 s step would already have opened the window and recorded
    // an interaction, and the checks below could not hold.
    store("autoLaunch", true);
    launchQuietly();
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
    EXPECT_EQ(components.window->shown, 0);
    // The return value is true in both cases; only the showing of the window depends on the flag.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_EQ(components.window->shown, 1);
    EXPECT_FALSE(delegate->lastOwnUIInteraction().has_value()) << "reopen leaves the time unchanged";
}

// The first value of the pair is the target on battery and the second the one on the adapter, so
// batteryOnly gives {true, false}.
TEST_F(AppDelegateTest, HighPowerProviderFollowsThePolicyAndGoesNeutralWithTheDelegate) {
    launch();
    // A copy, so it can be called again below once the delegate has been released.
    auto provider = components.charge->provider;
    const std::vector<std::pair<LowPowerModePolicy, std::pair<bool, bool>>> table = {
        {LowPowerModePolicy::alwaysOff, {false, false}},
        {LowPowerModePolicy::alwaysOn, {true, true}},
        {LowPowerModePolicy::batteryOnly, {true, false}},
        {LowPowerModePolicy::adapterOnly, {false, true}},
    };
    for (const auto& [policy, targets] : table) {
        delegate->settingsManager()->highPowerModePolicy.set(policy);
        // No queue run lies between the change and this call, so the provider has to read the
        // current policy itself instead of waiting for a delivery.
        EXPECT_EQ(provider(), targets) << rawValue(policy);
    }
    components.charge->nativeLimit = true;
    EXPECT_TRUE(components.systemCheck->provider());
    components.updater->onSkipped("2.1.0");
    EXPECT_EQ(UserDefaults::standard().object("skippedUpdateVersion"), platform::Value("2.1.0"));
    // Selects a policy whose live answer is {true, false}, so the neutral {false, false} after the
    // reset can be told apart from it.
    delegate->settingsManager()->highPowerModePolicy.set(LowPowerModePolicy::batteryOnly);
    delegate.reset();
    EXPECT_EQ(provider(), (std::pair<bool, bool>{false, false}));
    // The charge fake still reports a native limit, so false here means the provider no longer
    // consults it once the delegate is gone.
    EXPECT_FALSE(components.systemCheck->provider());
}

TEST_F(AppDelegateTest, UpdaterBindingsAssignTheSettingsAfterLaunch) {
    launch();
    // Settings reach the updater twice: once as a whole through the factory, then one by one
    // through these subscriptions, whose first values wait for the queue.
    EXPECT_TRUE(components.updater->assigned.empty()) << "first deliveries come after the launch sequence";
    runtime.runUntilIdle();
    EXPECT_EQ(components.updater->assigned,
              (std::vector<std::string>{"auto=1", "interval=86400", "install=1", "beta=0", "skipped="}));
    delegate->settingsManager()->updateCheckInterval.set(900);
    runtime.runUntilIdle();
    // Checks just the newest entry, as the five initial assignments stay in the list before it.
    EXPECT_EQ(components.updater->assigned.back(), "interval=900");
}

// The enable request is due 500 ms after it is made, but the whole shutdown takes 200 ms, so
// cleanup must run while that request is still pending.
TEST_F(AppDelegateTest, ShutdownRunsItsStepsInOrderAroundTheBlockingPause) {
    struct Case {
        bool stopChargingOnQuit;
        Trace expected;
    };
    const std::vector<Case> cases = {
        {true,
         {"updater.installOnExitIfReady", "charge.enableCharging", "clamshell.beginRestoreAtQuit", "battery.stop",
          "clamshell.finishRestoreAtQuit", "charge.cleanup"}},
        {false,
         {"updater.installOnExitIfReady", "clamshell.beginRestoreAtQuit", "battery.stop",
          "clamshell.finishRestoreAtQuit", "charge.cleanup"}},
    };
    for (const auto& c : cases) {
        // The two cases expect different traces, so this value has to survive the resetAll that
        // follows and be read again at launch.
        store("stopChargingOnAppQuit", c.stopChargingOnQuit);
        UserDefaults::resetAll();
        launchQuietly();
        // In the second round the request left over from the first falls due during
        // launchQuietly() and sets this flag; without the reset, cleanup would be recorded with
        // its suffix.
        components.charge->debouncedRan = false;
        auto before = runtime.now();
        delegate->applicationWillTerminate();
        EXPECT_EQ(trace, c.expected) << "the debounced request has not run at cleanup";
        EXPECT_EQ(runtime.now() - before, 200ms) << "the pause blocks for 0.2 s";
        EXPECT_EQ(components.clamshellPort.restoreDeadline, before + 1s);
        // Both deadlines count from the start of shutdown. Cleanup comes after the 200 ms pause,
        // so at most 800 ms of the one second remain for it.
        EXPECT_EQ(components.charge->cleanupDeadline, before + 1s)
            << "one budget for every quit request, so a silent helper holds up the exit once";
        delegate->applicationWillTerminate();
        EXPECT_EQ(trace, c.expected) << "runs once";
        delegate.reset();
    }
}

// Uses the plain base class as the factory, so the delegate has to get through launch, timers,
// notifications, reopen and quit without the fakes.
TEST_F(AppDelegateTest, AbsentComponentsAreSkipped) {
    AppComponents none;
    auto d = std::make_shared<AppDelegate>(AppDelegate::Dependencies{
        runtime,
        logger,
        notifications,
        none,
        UserDefaults::kStandardDomain,
        "",
        {LaunchAtLoginService::Path::loginItem, std::make_shared<AbsentLoginItem>(), {}, {}}});
    d->applicationDidFinishLaunching();
    // Passes the delayed steps at 0.5 s, 2 s and 6 s, so each of them runs with its component
    // absent.
    runtime.advance(7s);
    platform::NotificationCenter::defaultCenter().post(kDidBecomeActiveNotification);
    platform::NotificationCenter::defaultCenter().post(kTestFlipDockAnimationNotification);
    runtime.runUntilIdle();
    EXPECT_TRUE(d->applicationShouldHandleReopen(false));
    d->applicationWillTerminate();
    // Settings and launch at login do not come from the component factory, so they must exist even
    // here.
    EXPECT_NE(d->settingsManager(), nullptr);
    EXPECT_NE(d->launchAtLoginService(), nullptr);
}

namespace {

// Flip dock fake that keeps enabled and panel apart: opening and hiding change the panel, while
// enabled changes only through setEnabled or a test. Plain setters leave no trace entry, so exact
// trace comparisons cover window actions alone.
struct FakeFlipDock : FlipDockPort {
    Trace& trace;
    bool enabled = false, panel = false, showsPercentage = false;
    double offset = 0, percentage = 0;
    bool charging = false;
    std::function<void(double)> onPositionChanged;
    explicit FakeFlipDock(Trace& t) : trace(t) {}
    bool isEnabled() override { return enabled; }
    void setEnabled(bool e) override { enabled = e; }
    void setShowsPercentage(bool s) override { showsPercentage = s; }
    void setPositionOffset(double o) override { offset = o; }
    void setBattery(double p, bool c) override {
        percentage = p;
        charging = c;
    }
    bool hasPanel() override { return panel; }
    void show() override {
        trace.push_back("flipDock.show");
        panel = true;
    }
    void hide() override {
        trace.push_back("flipDock.hide");
        panel = false;
    }
    void setupPanel() override {
        trace.push_back("flipDock.setupPanel");
        panel = true;
    }
    void updateWindowPosition() override { trace.push_back("flipDock.updateWindowPosition"); }
    void animateFlipOpen() override { trace.push_back("flipDock.animateFlipOpen"); }
    // Deliberately leaves no record, so the tests do not depend on how often the content is
    // refreshed.
    void refreshContent() override {}
    void setOnPositionChanged(std::function<void(double)> c) override { onPositionChanged = std::move(c); }
};

struct FakeDesktopGraph : DesktopPowerGraphPort {
    Trace& trace;
    // Held weakly, so the graph does not extend the battery service's life; the test locks it to
    // compare identity.
    std::weak_ptr<BatteryServicePort> battery;
    std::function<void()> onClose;
    explicit FakeDesktopGraph(Trace& t) : trace(t) {}
    void setBatteryService(std::weak_ptr<BatteryServicePort> b) override { battery = std::move(b); }
    void setOnClose(std::function<void()> c) override { onClose = std::move(c); }
    void show() override { trace.push_back("graph.show"); }
    void hide() override { trace.push_back("graph.hide"); }
};

// Adds the two optional controllers to the usual fakes. Their factories do not call note(), so
// creating them leaves the trace unchanged.
class FeatureComponents : public FakeComponents {
public:
    using FakeComponents::FakeComponents;
    std::shared_ptr<FlipDockPort> makeFlipDockController() override { return flipDock; }
    std::shared_ptr<DesktopPowerGraphPort> makeDesktopPowerGraphController() override { return graph; }
    // Can use trace here because the base class, which holds it, is fully constructed before this
    // member.
    std::shared_ptr<FakeFlipDock> flipDock = std::make_shared<FakeFlipDock>(trace);
    std::shared_ptr<FakeDesktopGraph> graph = std::make_shared<FakeDesktopGraph>(trace);
};

}  // namespace

class AppDelegateFeatureTest : public AppDelegateTest {
protected:
    // A second full set of fakes that shares the fixture's trace and runtime. Feature tests must
    // look at features, since the inherited components are not passed to this delegate.
    FeatureComponents features{trace, runtime};
    void launchWithFeatures() {
        delegate = std::make_shared<AppDelegate>(AppDelegate::Dependencies{
            runtime,
            logger,
            notifications,
            features,
            UserDefaults::kStandardDomain,
            "1.0.0",
            {LaunchAtLoginService::Path::loginItem, std::make_shared<AbsentLoginItem>(), {}, {}}});
        delegate->applicationDidFinishLaunching();
    }
    // For checks on how often something happened, where the rest of the trace does not matter.
    long count(const std::string& what) { return std::count(trace.begin(), trace.end(), what); }
};

// The first delivery of flipDockEnabled only records it; the badge opens once at launch, 0.5 s
// after, and only when flipDockShowOnLaunch is on too.
TEST_F(AppDelegateFeatureTest, EnabledFlipDockOpensOnceAtLaunchOnlyWithShowOnLaunch) {
    struct Case {
        const char* name;
        bool enabled, showOnLaunch;
        long showsAtLaunch;
    };
    const Case cases[] = {
        {"enabled, show on launch", true, true, 1},
        {"enabled, not on launch", true, false, 0},
        {"disabled, show on launch", false, true, 0},
    };
    for (const auto& c : cases) {
        store("flipDockEnabled", c.enabled);
        store("flipDockShowOnLaunch", c.showOnLaunch);
        UserDefaults::resetAll();
        trace.clear();
        // Starts as the opposite of the setting, so the check after the first delivery passes only
        // if that delivery really wrote the value.
        features.flipDock->enabled = !c.enabled;
        launchWithFeatures();
        runtime.runUntilIdle();
        EXPECT_EQ(features.flipDock->enabled, c.enabled) << c.name << ": the first delivery is recorded";
        EXPECT_EQ(count("flipDock.show") + count("flipDock.hide"), 0) << c.name << ": and only recorded";
        // The earlier drain left the clock at the moment of launch, so 499 ms and 1 ms more meet
        // the 0.5 s step exactly.
        runtime.advance(499ms);
        EXPECT_EQ(count("flipDock.show"), 0) << c.name;
        runtime.advance(1ms);
        EXPECT_EQ(count("flipDock.show"), c.showsAtLaunch) << c.name;
        EXPECT_DOUBLE_EQ(features.flipDock->percentage, 55.0) << "fed from the battery status";
        delegate.reset();
    }
}

TEST_F(AppDelegateFeatureTest, LaterChangesOfFlipDockEnabledShowAndHide) {
    store("flipDockShowOnLaunch", false);
    UserDefaults::resetAll();
    launchWithFeatures();
    // Takes the first delivery out of the way. It is only recorded, so the change to true below
    // has to arrive as a later one to open the badge.
    runtime.runUntilIdle();
    trace.clear();
    delegate->settingsManager()->flipDockEnabled.set(true);
    runtime.runUntilIdle();
    EXPECT_EQ(trace, Trace{"flipDock.show"});
    delegate->settingsManager()->flipDockEnabled.set(false);
    runtime.runUntilIdle();
    // The trace is cumulative, so this also proves that switching off did not trigger another
    // show.
    EXPECT_EQ(trace, (Trace{"flipDock.show", "flipDock.hide"}));
    EXPECT_FALSE(features.flipDock->enabled);
}

TEST_F(AppDelegateFeatureTest, DraggedFlipDockOffsetAndClosedGraphArePersisted) {
    store("showDesktopPowerGraph", true);
    UserDefaults::resetAll();
    launchWithFeatures();
    EXPECT_EQ(count("graph.show"), 1) << "shown at once during launch";
    EXPECT_EQ(features.graph->battery.lock(), features.battery);
    runtime.runUntilIdle();
    // Simulates the end of a drag. The fake does not change its own offset, so the value seen
    // below must have travelled through the setting and back through setPositionOffset.
    features.flipDock->onPositionChanged(-40.5);
    runtime.runUntilIdle();
    EXPECT_DOUBLE_EQ(features.flipDock->offset, -40.5) << "fed back through the subscription";
    EXPECT_EQ(UserDefaults::standard().object("flipDockPositionOffset"), platform::Value(-40.5));
    // Closing the graph writes false to its setting, and the subscription to that setting answers
    // with a single hide.
    features.graph->onClose();
    runtime.runUntilIdle();
    EXPECT_EQ(UserDefaults::standard().object("showDesktopPowerGraph"), platform::Value(false));
    EXPECT_EQ(count("graph.hide"), 1);
}

// The preview does the opposite of the current state and then returns to it: a disabled dock opens
// for 3.0 s, an enabled one closes for 0.5 s.
TEST_F(AppDelegateFeatureTest, FlipDockPreviewReopensOrClosesOnItsTimers) {
    launchWithFeatures();
    runtime.runUntilIdle();
    trace.clear();
    auto preview = [&] {
        platform::NotificationCenter::defaultCenter().post(kTestFlipDockAnimationNotification);
        runtime.runUntilIdle();
    };
    preview();  // disabled: opens now, closes 3.0 s later
    EXPECT_EQ(trace, Trace{"flipDock.show"});
    runtime.advance(2999ms);
    EXPECT_EQ(count("flipDock.hide"), 0);
    runtime.advance(1ms);
    EXPECT_EQ(count("flipDock.hide"), 1);

    trace.clear();
    // Set on the fake and not through the settings, so no subscription adds its own show to the
    // trace. The panel is already closed at this point, so the choice to hide follows from
    // enabled, not from the panel.
    features.flipDock->enabled = true;
    preview();  // enabled: closes now, reopens 0.5 s later
    EXPECT_EQ(trace, Trace{"flipDock.hide"});
    runtime.advance(500ms);
    // Reopening goes through the panel setup and the opening animation instead of show(), so no
    // "flipDock.show" may appear.
    EXPECT_EQ(trace, (Trace{"flipDock.hide", "flipDock.setupPanel", "flipDock.animateFlipOpen"}));
}
