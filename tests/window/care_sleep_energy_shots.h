#pragma once
// The sleep and energy pages for voltaro-menubar-shots, on the in-process simulated Mac: the
// sleep page with the helper's answer in and lid-closed sleep disabled, light and dark, its
// confirmation dialog, and the energy page, light and dark.
#include <QString>

namespace platform {
class VirtualRuntime;
}

namespace voltaro::window::testing {

bool renderCareSleepEnergyShots(const QString& dir, platform::VirtualRuntime& runtime);

}  // namespace voltaro::window::testing
