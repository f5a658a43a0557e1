#pragma once
// The application's automation services, made in the launch step "create the task scheduler":
// the task scheduler on the live charge service and settings, and (from macOS 13, where the
// actions exist) the intents socket serving the actions.
#include <memory>

#include "app/automation/intents_server.h"
#include "app/automation/task_scheduler.h"

namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::automation {

struct AutomationServices {
    std::shared_ptr<TaskScheduler> scheduler;
    std::unique_ptr<IntentsServer> intents;
};

std::shared_ptr<AutomationServices> makeAutomationServices(platform::Runtime& runtime,
                                                           const std::shared_ptr<core::SettingsManager>& settings);

}  // namespace voltaro::automation
