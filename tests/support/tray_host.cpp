/*
 * Writes a panel configuration holding the single plugin into the caller's folder, then starts the
 * panel with its display, bus and folders set through env.
 */
#include "tests/support/tray_host.h"

#include <fstream>
#include <vector>

namespace voltaro::testing {

namespace fs = std::filesystem;

std::unique_ptr<Process> startLxqtPanel(const fs::path& folder, const std::string& display,
                                        const std::string& busAddress) {
    std::error_code ec;
    fs::create_directories(folder / "config" / "lxqt", ec);
    // The stream is a temporary that closes at the end of this statement, so the configuration is
    // on disk before the panel starts.
    std::ofstream(folder / "config" / "lxqt" / "panel.conf")
        << "[General]\n__userfile__=true\n\n[panel1]\nplugins=statusnotifier\nposition=Bottom\n"
           "panelSize="
        << kLxqtPanelHeight << "\niconSize=22\n\n[statusnotifier]\ntype=statusnotifier\n";
    return std::make_unique<Process>(
        "/usr/bin/env",
        std::vector<std::string>{"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + busAddress,
                                 "XDG_CONFIG_HOME=" + (folder / "config").string(), "HOME=" + folder.string(),
                                 "QT_QPA_PLATFORM=xcb", kLxqtPanel},
        folder / "panel.log");
}

}  // namespace voltaro::testing
