#pragma once
// The sets of shots voltaro-menubar-shots renders, one function each: it renders its surfaces
// into `dir` as PNG files and says whether every one was written.
#include <QString>

namespace platform {
class VirtualRuntime;
}
namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::menubar::testing {

// The popover's surfaces for voltaro-menubar-shots: the content in each charge state, light and
// dark, with the limit being typed, without the helper, topping up, with transparency reduced
// and on the glass host; the percentage bar alone; the power-flow shapes.
bool renderPopoverShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings);

// The popover's widget list for voltaro-menubar-shots: each card, edit mode, the banners.
bool renderWidgetShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings);

}  // namespace voltaro::menubar::testing

namespace voltaro::views::testing {

// The power-flow diagram's surfaces for voltaro-menubar-shots: each source situation, the data
// notices, the collapsed output side and the port badge, light and dark, the glint frozen half
// way; and the other-hardware details.
bool renderFlowShots(const QString& dir, platform::VirtualRuntime& runtime);

}  // namespace voltaro::views::testing

namespace voltaro::window::testing {

// The dashboard page for voltaro-menubar-shots: the page in light and dark from the fixture
// machine, and a history chart under the pointer.
bool renderDashboardShots(const QString& dir, platform::VirtualRuntime& runtime);

// The main window for voltaro-menubar-shots: the whole content (sidebar and page) in light and
// dark, and locked with its banner, the dashboard page from the fixture machine; the charge
// section's page.
bool renderMainWindowShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings);

// The first-run onboarding and the desktop companions for voltaro-menubar-shots: the four
// onboarding steps in light and dark (and the check step with both warnings), the desktop
// power graph and the flip-dock badge, light, dark and in edit mode.
bool renderOnboardingShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings);
bool renderDesktopGraphShots(const QString& dir);
bool renderFlipDockShots(const QString& dir, platform::VirtualRuntime& runtime);

// The automation and Shortcuts pages for voltaro-menubar-shots: the automation page empty, with
// three tasks and on its history tab, the editor new and editing, and the Shortcuts page on
// macOS 14, on macOS 12 and after a failed open; light and dark.
bool renderAutomationShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings);

// The battery-care page's charge cards for voltaro-menubar-shots, on the in-process simulated
// Mac: a limit of 49 with the warning box, light and dark, and a calibration run in its
// holding phase.
bool renderCareShots(const QString& dir, platform::VirtualRuntime& runtime);

// The sleep and energy pages for voltaro-menubar-shots, on the in-process simulated Mac: the
// sleep page with the helper's answer in and lid-closed sleep disabled, light and dark, its
// confirmation dialog, and the energy page, light and dark.
bool renderCareSleepEnergyShots(const QString& dir, platform::VirtualRuntime& runtime);

// The menu-bar and popover settings for voltaro-menubar-shots, light and dark: the whole "其他"
// page, its helper section not installed, awaiting approval while a request runs, and
// connected; the "翻盖" page with a preset applied and its notice; the "菜单栏" page at its
// defaults, after "全部清除" and in the middle of a drag.
bool renderMenuBarSettingsShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings);

// The other page for voltaro-menubar-shots: the whole page, the software-update section as
// available, downloading at 0.125, verifying, ready, up to date and failed, the support section
// after an action and the reset confirmation; light and dark.
bool renderAppearanceShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings);

}  // namespace voltaro::window::testing
