#pragma once
// Debian's own tray host for tests: lxqt-panel with its StatusNotifier plugin alone, at the
// bottom of an X display, 32 px high, in its default (untheme'd) look, on a session bus of the
// caller's. Its configuration and home live in a folder of the caller's.
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/machine_processes.h"

namespace voltaro::testing {

inline constexpr const char* kLxqtPanel = "/usr/bin/lxqt-panel";
inline constexpr int kLxqtPanelHeight = 32;

// Starts the panel; its log is `folder`/panel.log.
std::unique_ptr<Process> startLxqtPanel(const std::filesystem::path& folder, const std::string& display,
                                        const std::string& busAddress);

}  // namespace voltaro::testing
