#pragma once
// The main window for voltaro-menubar-shots: the whole content (sidebar and page) in light and
// dark, and locked with its banner, the dashboard page from the fixture machine; the charge
// section's page.
#include <QString>

namespace platform {
class VirtualRuntime;
}
namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::window::testing {

bool renderMainWindowShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings);

}  // namespace voltaro::window::testing
