#include "tests/support/xvfb.h"

namespace voltaro::testing {

namespace fs = std::filesystem;

XvfbDisplay::XvfbDisplay(const fs::path& logFolder, int width, int height) {
    const fs::path server = "/usr/bin/Xvfb";
    if (!fs::exists(server)) return;
    fs::create_directories(logFolder);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    for (int number = 140; number < 200; ++number) {
        const std::string display = ":" + std::to_string(number);
        if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
        auto process = std::make_unique<Process>(
            server, std::vector<std::string>{display, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
            logFolder / "xvfb.log");
        const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const fs::path lock = "/tmp/.X" + std::to_string(number) + "-lock";
        // The server takes the lock, then makes its socket, or gives up at once when another
        // took the number.
        auto ready = [&] { return fs::exists(lock) && fs::exists(socket); };
        bool up = eventually([&] { return ready() || process->waitExit(std::chrono::milliseconds(0)); }, 10s);
        if (up && ready() && process->started() && !process->waitExit(std::chrono::milliseconds(0))) {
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
