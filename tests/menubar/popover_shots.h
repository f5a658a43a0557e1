#pragma once
// The popover's surfaces for voltaro-menubar-shots: the content in each charge state, light and
// dark, with the limit being typed, without the helper, topping up, with transparency reduced
// and on the glass host; the percentage bar alone; the power-flow shapes.
#include <QString>

namespace platform {
class VirtualRuntime;
}
namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::menubar::testing {

bool renderPopoverShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings);

}  // namespace voltaro::menubar::testing
