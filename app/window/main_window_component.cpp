#include "app/window/main_window_component.h"

#include "app/control/reference_behavior_service.h"
#include "app/telemetry/battery_service.h"
#include "app/window/main_window_controller.h"
#include "app/window/window_pages.h"
#include "platform/heap.h"
#include "platform/notification_center.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"

namespace voltaro::window {

namespace {

// The window, its pages and their timers are built on the first showWindow() (an application
// started at login may never show them); until then the window is not visible.
class LazyMainWindow final : public LazyMainWindowPort {
public:
    explicit LazyMainWindow(WindowServices services) : m_services(std::move(services)) {}

    void showWindow() override { controller().showWindow(); }
    bool isVisible() override { return m_controller && m_controller->isVisible(); }
    bool isBuilt() const override { return m_controller != nullptr; }

    MainWindowController& controller() override {
        if (!m_controller) build();
        return *m_controller;
    }

private:
    void build() {
        std::weak_ptr<telemetry::BatteryService> battery = m_services.batteryService;
        MainWindowDependencies dependencies{
            platform::Runtime::current(),
            platform::workspace(),
            platform::UserDefaults::standard(),
            platform::NotificationCenter::defaultCenter(),
            [battery](bool visible) {
                control::ReferenceBehaviorService::shared().setDashboardVisible(visible);
                if (!visible) {
                    // Qt and the heap keep what the pages painted with; a closed window gives it back.
                    platform::releaseFreedMemory();
                    return;
                }
                if (auto service = battery.lock()) service->portViewAppeared();
            },
            {},
        };
        m_controller = std::make_unique<MainWindowController>(m_services, std::move(dependencies), makeWindowPages());
    }

    WindowServices m_services;
    std::unique_ptr<MainWindowController> m_controller;
};

}  // namespace

std::shared_ptr<core::MainWindowPort> makeMainWindowComponent(WindowServices services) {
    // The settings lock and the appearance read the store; without one there is no window.
    if (!services.settingsManager) return nullptr;
    return std::make_shared<LazyMainWindow>(std::move(services));
}

}  // namespace voltaro::window
