/*
 * Starts Xvfb on a display number from 140 to 199 and keeps it only once the lock file names its
 * own pid and its socket exists. A number lost to another server is given up and the next one
 * tried. If none works, or Xvfb is not installed, the display stays empty and started() is false.
 */
#include "tests/support/xvfb.h"

#include <fstream>

namespace voltaro::testing {

namespace fs = std::filesystem;

XvfbDisplay::XvfbDisplay(const fs::path& logFolder, int width, int height) {
    const fs::path server = "/usr/bin/Xvfb";
    if (!fs::exists(server)) return;
    fs::create_directories(logFolder);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    for (int number = 140; number < 200; ++number) {
        const std::string display = ":" + std::to_string(number);
        // A quick skip only: another server can still take the number after this check, which the
        // pid comparison below settles.
        if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
        auto process = std::make_unique<Process>(
            server, std::vector<std::string>{display, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
            logFolder / "xvfb.log");
        const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const fs::path lock = "/tmp/.X" + std::to_string(number) + "-lock";
        // The server takes the lock (its pid inside), then makes its socket, or gives up at
        // once when another test's server took the number first.
        auto lockHolder = [&]() -> long {
            // A lock that is missing or not yet written reads as 0, which means undecided, not
            // taken by another.
            std::ifstream in(lock);
            long pid = 0;
            return (in >> pid) ? pid : 0;
        };
        auto ours = [&] { return lockHolder() == process->pid() && fs::exists(socket); };
        auto someoneElses = [&] {
            long holder = lockHolder();
            return holder != 0 && holder != process->pid();
        };
        bool up = eventually(
            [&] { return ours() || someoneElses() || process->waitExit(std::chrono::milliseconds(0)); }, 10s);
        // The wait also ends when the number was lost or the server exited, so success is tested
        // again here.
        if (up && process->started() && !process->waitExit(std::chrono::milliseconds(0)) && ours()) {
            m_server = std::move(process);
            m_display = display;
            return;
        }
    }
}

XvfbDisplay::~XvfbDisplay() {
    if (m_server) m_server->stop(5s);
}

}  // namespace voltaro::testing
