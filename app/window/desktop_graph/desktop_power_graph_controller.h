#pragma once
// DesktopPowerGraphController: the floating desktop power graph. show() opens a 260 x 130
// panel at the stored origin (or the default corner) unless one is open or the battery service
// is gone; hide() closes it. The panel follows the battery service's watts history while open,
// stores its bottom-left origin as "x,y" after each move and resize that changes it (X11 has no
// end of live resize), never its size, and calls onClose when its close button is used. A
// window closed by other means (Qt closes every window at quit, a window manager may close it)
// is only forgotten: the setting, and so the graph at the next start, stays as it was.
//
// The delegate drives it through core::DesktopPowerGraphPort. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/app_components.h"
#include "app/telemetry/battery_history.h"
#include "platform/cancellable.h"
#include "platform/published.h"

namespace platform::qt {
class AppearanceProvider;
class IconProvider;
class ScreenModel;
}  // namespace platform::qt

namespace voltaro::window {

class DesktopPowerGraphView;

class DesktopPowerGraphController final : public core::DesktopPowerGraphPort {
public:
    using WattsHistory = platform::Published<std::vector<telemetry::MetricSample>>;

    struct Environment {
        platform::qt::ScreenModel& screens;
        platform::qt::IconProvider& icons;
        platform::qt::AppearanceProvider* appearance = nullptr;  // none: light
        // The watts history of the battery service handed in (none: it has none).
        std::function<WattsHistory*(core::BatteryServicePort&)> wattsHistoryOf;
        std::string defaultsDomain;  // the standard domain when empty
    };

    explicit DesktopPowerGraphController(Environment environment);
    ~DesktopPowerGraphController() override;

    // core::DesktopPowerGraphPort
    void setBatteryService(std::weak_ptr<core::BatteryServicePort> service) override {
        m_batteryService = std::move(service);
    }
    void setOnClose(std::function<void()> callback) override { m_onClose = std::move(callback); }
    void show() override;
    void hide() override;

    DesktopPowerGraphView* panel() const { return m_panel.get(); }
    // Stores the panel's origin when it changed.
    void windowGeometryChanged();

private:
    void windowWillClose();
    bool isDark() const;

    Environment m_environment;
    std::weak_ptr<core::BatteryServicePort> m_batteryService;
    std::function<void()> m_onClose;
    std::unique_ptr<DesktopPowerGraphView> m_panel;
    std::string m_lastOrigin;
    platform::Cancellable m_history;
};

}  // namespace voltaro::window
