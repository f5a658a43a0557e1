#pragma once
// The menu-bar and popover settings for voltaro-menubar-shots, light and dark: the whole "其他"
// page, its helper section not installed, awaiting approval while a request runs, and
// connected; the "翻盖" page with a preset applied and its notice; the "菜单栏" page at its
// defaults, after "全部清除" and in the middle of a drag.
#include <QString>

namespace platform {
class VirtualRuntime;
}
namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::window::testing {

bool renderMenuBarSettingsShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings);

}  // namespace voltaro::window::testing
