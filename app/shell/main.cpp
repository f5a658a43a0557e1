// Voltaro: the menu-bar application.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "app/control/xpc_client.h"
#include "app/core/app_logger.h"
#include "app/core/notification_service.h"
#include "app/shell/app_delegate.h"
#include "app/shell/application_shell.h"
#include "app/shell/default_app_components.h"
#include "app/views/ui_fonts.h"
#include "app/views/wheel_rule.h"
#include "app/views/window_look.h"
#include "platform/bundle.h"
#include "platform/login_items.h"
#include "platform/paths.h"
#include "platform/qt/dbus_user_notifications.h"
#include "platform/qt/desktop_link_opener.h"
#include "platform/qt/qt_main_loop.h"
#include "platform/qt/qt_pasteboard.h"
#include "platform/runtime.h"
#include "platform/sim/simulated_mac.h"
#include "platform/single_instance.h"
#include "platform/sysctl.h"
#include "platform/system_log.h"
#include "platform/user_defaults.h"
#include "platform/user_notifications.h"

using namespace voltaro::core;

namespace {

// Names the single-instance claim, so a second start has to claim under this same string in the
// same folder to find the first one.
constexpr const char* kInstanceName = "com.voltaro.Voltaro";
// Sent by forwardReopen() and compared for exact equality in the listen callback of main(); a
// message with other text is ignored there.
constexpr const char* kReopenMessage = "reopen";
constexpr const char* kUserNotificationsQueue = "com.voltaro.usernotifications";
constexpr std::chrono::milliseconds kReopenTimeout{5000};

// Gathers what the launch-at-login service needs from the machine. The major version picks the
// registration path: a reported 12 is passed on as 12, while 0 or a negative number becomes 13.
LaunchAtLoginService::Environment launchAtLoginEnvironment() {
    auto version = platform::operatingSystemVersion();
    // A machine that does not say its version is taken as a current one.
    int major = version.major > 0 ? version.major : 13;
    return {LaunchAtLoginService::pathForSystem(major), platform::mainAppLoginItem(),
            platform::paths::launchAgentsDir(), platform::Bundle::main().executablePath()};
}

// A second start reaches the running instance as a reopen and ends here.
int forwardReopen(platform::SingleInstance& instance) {
    // The result becomes the exit status of the second start: 0 once the message is sent, 1 with a
    // line on stderr when sending fails within the 5000 ms limit.
    auto sent = instance.send(kReopenMessage, kReopenTimeout);
    if (!sent) {
        std::fprintf(stderr, "Voltaro is already running and could not be reached: %s\n", sent.errorMessage().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// The order of the locals matters, because they are destroyed in reverse: components keep a raw
// pointer to the shell, the shell a reference to the QApplication, and the runtime is built over
// the main loop. Each one is therefore declared after what it uses.
int main(int argc, char** argv) {
    // Answered before the instance claim and before Qt starts, so it works while another instance
    // is running and without a display.
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", platform::Bundle::main().shortVersion().c_str());
        return 0;
    }

    // The private folder is preferred; when it can't be had, the general runtime folder takes its
    // place.
    auto runtimeFolder = platform::paths::privateUserRuntimeDir();
    platform::SingleInstance instance(runtimeFolder ? *runtimeFolder : platform::paths::userRuntimeDir(),
                                      kInstanceName);
    // Three outcomes: a secondary role forwards the reopen and exits, a failed claim is logged and
    // the start goes on without the lock, and any other role goes on as the running instance.
    auto role = instance.claim();
    if (role && *role == platform::InstanceRole::secondary) return forwardReopen(instance);
    if (!role)
        platform::systemLog("Voltaro", "running without the single-instance lock: " + role.errorMessage(),
                            platform::LogLevel::Warning);

    // Before Qt takes its own options out of argv.
    platform::UserDefaults::setArguments({argv + 1, argv + argc});
    QApplication app(argc, argv);
    // A menu-bar application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    voltaro::views::installApplicationFont(app);
    voltaro::views::installWindowLook(app);
    voltaro::views::installWheelRule(app);
    platform::qt::QtMainLoop mainLoop;
    platform::ThreadedRuntime runtime(mainLoop);
    // The simulated Mac is the machine's only backend so far, with the system charging client
    // the application sets the system charge limit through.
    if (auto installed = platform::sim::installSimulatedMac(); !installed)
        platform::systemLog("Voltaro", "simulated Mac: " + installed.errorMessage(), platform::LogLevel::Warning);

    platform::qt::installDesktopLinkOpener();
    platform::qt::installQtPasteboard();
    platform::setUserNotificationCenter(
        std::make_shared<platform::qt::DBusUserNotificationCenter>(runtime.queue(kUserNotificationsQueue)));

    ApplicationShell shell(app);
    DefaultAppComponents components(&shell);
    auto delegate = std::make_shared<AppDelegate>(AppDelegate::Dependencies{
        runtime, AppLogger::shared(), NotificationService::shared(), components,
        platform::UserDefaults::kStandardDomain, platform::Bundle::main().shortVersion(), launchAtLoginEnvironment()});
    // Attached before signals and reopen messages are watched, since terminate() and
    // handleReopen() reach no delegate until then.
    shell.attach(delegate);
    shell.watchTerminationSignals();
    // Without a claimed role there is no listening, and the application still runs.
    if (role) {
        auto listening = instance.listen(mainLoop, [&shell](const std::string& message) {
            if (message == kReopenMessage) shell.handleReopen();
        });
        if (!listening)
            platform::systemLog("Voltaro", "a second start cannot reach this one: " + listening.errorMessage(),
                                platform::LogLevel::Warning);
    }

    // Queued for the loop that exec() starts rather than called here, because a quit() asked for
    // before exec() would have no effect. The activation state is announced after the launch.
    mainLoop.post([delegate, &shell] {
        delegate->applicationDidFinishLaunching();
        shell.announceActivationState();
        platform::systemLog("Voltaro", "launch sequence finished");
    });
    int status = app.exec();

    // The aboutToQuit connection in the shell has normally called terminate() by now, so this call
    // relies on the delegate accepting a repeated applicationWillTerminate().
    shell.terminate();
    AppLogger::shared().waitUntilWritten();
    // The notification center was built on one of the runtime's queues, so it is released before
    // those queues shut down.
    platform::setUserNotificationCenter(nullptr);
    runtime.shutdownQueues();
    // XPCClient.shared outlives the runtime: its link closes while the main queue still exists.
    voltaro::XPCClient::disconnectShared();
    return status;
}
