/*
 * Writes a bus configuration into a folder, runs dbus-daemon on it and waits for its socket file
 * to appear. The socket path ties the steps together: it goes into the configuration, into the
 * address handed to clients and into the wait. The constructor throws nothing for a missing daemon
 * or an unwritable configuration; it returns early, which leaves started() false and log() with a
 * fixed text.
 */
#include "tests/support/private_bus.h"

#include "platform/files.h"

namespace voltaro::testing {

namespace fs = std::filesystem;

std::string PrivateBus::configuration(const fs::path& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket.string() +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

bool PrivateBus::installed() {
    std::error_code ec;
    return fs::exists(kDaemon, ec);
}

PrivateBus::PrivateBus(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path socket = folder / "bus";
    m_address = "unix:path=" + socket.string();
    // The address is already set here, so address() names the socket path even when no daemon
    // listens on it.
    if (!installed()) return;
    const fs::path config = folder / "bus.conf";
    if (!platform::files::writeAtomically(config, configuration(socket))) return;
    // With --nofork the daemon stays the very process started here, so waitExit() and stop() act
    // on it and not on a parent that has already ended.
    m_daemon = std::make_unique<Process>(
        kDaemon, std::vector<std::string>{"--config-file=" + config.string(), "--nofork"}, folder / "dbus-daemon.log");
    auto listening = [&] {
        std::error_code exists;
        return fs::exists(socket, exists);
    };
    // A daemon that refused its configuration ends at once; no need to wait for it.
    eventually([&] { return listening() || !m_daemon->started() || m_daemon->waitExit(std::chrono::milliseconds(0)); });
    // The wait also ends for a daemon that exited, so the socket is checked again instead of
    // taking the end of the wait as success.
    m_started = listening();
}

PrivateBus::~PrivateBus() {
    if (m_daemon) m_daemon->stop();
}

std::string PrivateBus::log() const {
    return m_daemon ? m_daemon->log() : std::string("dbus-daemon did not start");
}

fs::path statusNotifierWatcherBinary() {
    return buildDir() / "tests" / "test_status_notifier_watcher";
}

std::unique_ptr<Process> startStatusNotifierWatcher(const std::string& address, const fs::path& log) {
    return std::make_unique<Process>(statusNotifierWatcherBinary(), std::vector<std::string>{"--address", address},
                                     log);
}

}  // namespace voltaro::testing
