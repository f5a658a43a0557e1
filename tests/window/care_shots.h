#pragma once
// The battery-care page's charge cards for voltaro-menubar-shots, on the in-process simulated
// Mac: a limit of 49 with the warning box, light and dark, and a calibration run in its
// holding phase.
#include <QString>

namespace platform {
class VirtualRuntime;
}

namespace voltaro::window::testing {

bool renderCareShots(const QString& dir, platform::VirtualRuntime& runtime);

}  // namespace voltaro::window::testing
