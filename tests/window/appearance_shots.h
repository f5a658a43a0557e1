#pragma once
// The other page for voltaro-menubar-shots: the whole page, the software-update section as
// available, downloading at 0.125, verifying, ready, up to date and failed, the support section
// after an action and the reset confirmation; light and dark.
#include <QString>

namespace platform {
class VirtualRuntime;
}
namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::window::testing {

bool renderAppearanceShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings);

}  // namespace voltaro::window::testing
