#include "app/window/main_window_component.h"

#include "app/control/reference_behavior_service.h"
#include "app/window/main_window_controller.h"
#include "app/window/window_pages.h"
#include "platform/notification_center.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"

namespace voltaro::window {

std::shared_ptr<core::MainWindowPort> makeMainWindowComponent(WindowServices services) {
    // The settings lock and the appearance read the store; without one there is no window.
    if (!services.settingsManager) return nullptr;
    MainWindowDependencies dependencies{
        platform::Runtime::current(),
        platform::workspace(),
        platform::UserDefaults::standard(),
        platform::NotificationCenter::defaultCenter(),
        [](bool visible) { control::ReferenceBehaviorService::shared().setDashboardVisible(visible); },
        {},
    };
    return std::make_shared<MainWindowController>(std::move(services), std::move(dependencies), makeWindowPages());
}

}  // namespace voltaro::window
