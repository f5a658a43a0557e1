/*
 * Builds the task scheduler from closures that look up the charge service, the settings and the
 * notification centre at each use, then tries to open the intents socket. The scheduler is set up
 * whether or not the socket opens. The intents server is handed over only after its start
 * succeeds, so `intents` may be null in the result.
 */
#include "app/automation/automation_services.h"

#include <cstdio>

#include "app/core/settings_manager.h"
#include "platform/sysctl.h"
#include "platform/system_log.h"

namespace voltaro::automation {

std::shared_ptr<AutomationServices> makeAutomationServices(platform::Runtime& runtime,
                                                           const std::shared_ptr<core::SettingsManager>& settings) {
    auto services = std::make_shared<AutomationServices>();
    TaskScheduler::Environment env;
    env.chargeControl = [] { return liveChargeControl(); };
    // A weak handle, so the scheduler's closure does not keep the settings alive; once they are
    // gone, catch-up counts as allowed.
    std::weak_ptr<core::SettingsManager> weakSettings = settings;
    env.catchUpAllowed = [weakSettings] {
        auto s = weakSettings.lock();
        return s ? s->autoCatchUpMissedTasks.get() : true;
    };
    env.notificationCenter = [] { return platform::currentUserNotificationCenter(); };
    env.printLine = [](const std::string& line) {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    };
    services->scheduler = TaskScheduler::create(runtime, platform::UserDefaults::standard(), std::move(env));

    if (platform::operatingSystemVersion().atLeast(13)) {
        auto path = intentsSocketPath();
        // Carries a path error into the same status as a failed start, so one log line below
        // reports either.
        platform::Status started = path ? platform::success() : platform::Status(path.error());
        if (path) {
            auto server = std::make_unique<IntentsServer>(runtime, liveActionEnvironment(), *path);
            started = server->start();
            if (started) services->intents = std::move(server);
        }
        if (!started) platform::systemLog("IntentsServer", "未能打开自动化接口: " + started.errorMessage());
    }
    return services;
}

}  // namespace voltaro::automation
