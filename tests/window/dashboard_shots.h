#pragma once
// The dashboard page for voltaro-menubar-shots: the page in light and dark from the fixture
// machine, and a history chart under the pointer.
#include <QString>

namespace platform {
class VirtualRuntime;
}

namespace voltaro::window::testing {

bool renderDashboardShots(const QString& dir, platform::VirtualRuntime& runtime);

}  // namespace voltaro::window::testing
