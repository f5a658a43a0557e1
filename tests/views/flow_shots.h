#pragma once
// The power-flow diagram's surfaces for voltaro-menubar-shots: each source situation, the data
// notices, the collapsed output side and the port badge, light and dark, the glint frozen half
// way; and the other-hardware details.
#include <QString>

namespace platform {
class VirtualRuntime;
}

namespace voltaro::views::testing {

bool renderFlowShots(const QString& dir, platform::VirtualRuntime& runtime);

}  // namespace voltaro::views::testing
