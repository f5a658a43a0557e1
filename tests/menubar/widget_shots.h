#pragma once
// The popover's widget list for voltaro-menubar-shots: each card, edit mode, the banners.
#include <QString>

namespace platform {
class VirtualRuntime;
}
namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::menubar::testing {

bool renderWidgetShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings);

}  // namespace voltaro::menubar::testing
