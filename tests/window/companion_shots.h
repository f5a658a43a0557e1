#pragma once
// The first-run onboarding and the desktop companions for voltaro-menubar-shots: the four
// onboarding steps in light and dark (and the check step with both warnings), the desktop
// power graph and the flip-dock badge, light, dark and in edit mode.
#include <QString>

namespace platform {
class VirtualRuntime;
}
namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::window::testing {

bool renderOnboardingShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings);
bool renderDesktopGraphShots(const QString& dir);
bool renderFlipDockShots(const QString& dir, platform::VirtualRuntime& runtime);

}  // namespace voltaro::window::testing
