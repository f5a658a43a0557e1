#include "tests/support/private_bus.h"

#include <fstream>

namespace voltaro::testing {

namespace fs = std::filesystem;

PrivateBus::PrivateBus(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path socket = folder / "bus";
    m_address = "unix:path=" + socket.string();
    const fs::path config = folder / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>"
                          << m_address
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    const fs::path daemon = "/usr/bin/dbus-daemon";
    if (!fs::exists(daemon)) return;
    m_daemon = std::make_unique<Process>(
        daemon, std::vector<std::string>{"--nofork", "--config-file=" + config.string()}, folder / "bus.log");
    m_started = m_daemon->started() && eventually([&] { return fs::exists(socket); }, 10s);
}

PrivateBus::~PrivateBus() {
    if (m_daemon) m_daemon->stop(5s);
}

fs::path statusNotifierWatcherBinary() {
    return buildDir() / "tests" / "test_status_notifier_watcher";
}

std::unique_ptr<Process> startStatusNotifierWatcher(const std::string& address, const fs::path& log) {
    return std::make_unique<Process>(statusNotifierWatcherBinary(), std::vector<std::string>{"--address", address},
                                     log);
}

}  // namespace voltaro::testing
