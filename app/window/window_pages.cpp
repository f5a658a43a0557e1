#include "app/window/window_pages.h"

// One include per folder with pages, beside its registration below.
#include "app/window/automation/automation_pages.h"
#include "app/window/care/battery_care_view.h"
#include "app/window/dashboard/dashboard_view.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/settings/menubar_settings_view.h"
#include "app/window/settings/popover_settings_view.h"

namespace voltaro::window {

PageFactories makeWindowPages() {
    PageFactories pages;
    // One line per page: pages.set(SidebarSection::x, &makeXPage);
    // The three care entries share one factory; careFocus(context.section) gives its focus.
    // Until a section is registered, the shell shows its placeholder.
    pages.set(SidebarSection::dashboard, &makeDashboardPage);
    pages.set({SidebarSection::chargeControl, SidebarSection::sleepBehavior, SidebarSection::energyUsage},
              &makeBatteryCarePage);
    pages.set(SidebarSection::schedule, &automation::makeAutomationPage);
    pages.set(SidebarSection::shortcuts, &automation::makeShortcutsPage);
    pages.set(SidebarSection::other, &settings::makeAppearancePage);
    pages.set(SidebarSection::flipDock, &settings::makePopoverSettingsPage);
    pages.set(SidebarSection::menuBar, &settings::makeMenuBarSettingsPage);
    return pages;
}

}  // namespace voltaro::window
