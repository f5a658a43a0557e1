#pragma once
// The automation and Shortcuts pages for voltaro-menubar-shots: the automation page empty, with
// three tasks and on its history tab, the editor new and editing, and the Shortcuts page on
// macOS 14, on macOS 12 and after a failed open; light and dark.
#include <QString>

namespace platform {
class VirtualRuntime;
}
namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::window::testing {

bool renderAutomationShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings);

}  // namespace voltaro::window::testing
