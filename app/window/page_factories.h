#pragma once
// The main window's pages as the shell builds them: one factory per SidebarSection, handed to
// the shell by the composition (window_pages.cpp), so a folder's pages plug in without the
// shell knowing them. A factory runs each time its section is selected (never on a service
// publication) and returns a new page; the shell owns it and destroys it when another section
// is selected, together with the page's PageTimer.
//
// To add a page: write `QWidget* makeXPage(const window::PageContext&)` in your folder and add
// one line to registerWindowPages in window_pages.cpp:
//     pages.set(SidebarSection::x, &makeXPage);
// (and `target_link_libraries(voltaro_window_app PRIVATE <your library>)` in your
// CMakeLists.txt). Any service may be absent (null): a page shows what it can without it.
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>

#include "app/window/page_timer.h"
#include "app/window/sidebar_section.h"

namespace platform {
class Runtime;
}
namespace platform::qt {
class AppearanceProvider;
class IconProvider;
class ScreenModel;
}  // namespace platform::qt
namespace voltaro::automation {
class TaskScheduler;
}
namespace voltaro::control {
class ChargeService;
class SleepService;
}  // namespace voltaro::control
namespace voltaro::core {
class LaunchAtLoginService;
class SettingsManager;
}  // namespace voltaro::core
namespace voltaro::telemetry {
class BatteryService;
class HighPowerAppService;
}  // namespace voltaro::telemetry
namespace voltaro::updater {
class UpdateChecker;
}

namespace voltaro::window {

// The eight services of the window, as the application delegate made them.
struct WindowServices {
    std::shared_ptr<telemetry::BatteryService> batteryService;
    std::shared_ptr<control::ChargeService> chargeService;
    std::shared_ptr<core::SettingsManager> settingsManager;
    core::LaunchAtLoginService* launchAtLoginService = nullptr;
    std::shared_ptr<control::SleepService> sleepService;
    std::shared_ptr<automation::TaskScheduler> taskScheduler;
    std::shared_ptr<updater::UpdateChecker> updateChecker;
    std::shared_ptr<telemetry::HighPowerAppService> highPowerAppService;
};

// The platform pieces every page draws with, the window's own.
struct PageEnvironment {
    platform::Runtime& runtime;
    const platform::qt::IconProvider& icons;
    platform::qt::AppearanceProvider& appearance;
    platform::qt::ScreenModel& screens;
};

// Which of the three entries the battery-care page was opened from.
enum class BatteryCareFocus { charge, sleep, energy };

struct PageContext {
    SidebarSection section;
    const WindowServices& services;
    const PageEnvironment& environment;
    // This page's 5 s timer; it lives exactly as long as the page.
    PageTimer& timer;
};

using PageFactory = std::function<QWidget*(const PageContext&)>;

// The focus of a care section; charge for any other section.
BatteryCareFocus careFocus(SidebarSection section);

class PageFactories {
public:
    void set(SidebarSection section, PageFactory factory);
    // One factory for several sections (the three care entries).
    void set(std::initializer_list<SidebarSection> sections, const PageFactory& factory);
    bool has(SidebarSection section) const;
    // The section's page, or the placeholder (its title and symbol) when none is registered or
    // the factory gave none.
    QWidget* build(const PageContext& context) const;

private:
    std::map<SidebarSection, PageFactory> m_factories;
};

// The stand-in of a page not built yet: the section's symbol over its title, centred.
QWidget* makePlaceholderPage(const PageContext& context);

}  // namespace voltaro::window
