#pragma once
// A D-Bus bus of the test's own: dbus-daemon with a configuration that names no service
// folders (nothing on the machine is started on demand) and only a socket in the given folder,
// stopped with the object. And the StatusNotifier test watcher, which owns
// org.kde.StatusNotifierWatcher on such a bus and prints one line per registration.
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/machine_processes.h"

namespace voltaro::testing {

class PrivateBus {
public:
    // Starts the bus with its socket, configuration and log in `folder`; started() says whether
    // it answers.
    explicit PrivateBus(const std::filesystem::path& folder);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool started() const { return m_started; }
    // "unix:path=..."; for DBUS_SESSION_BUS_ADDRESS or QDBusConnection::connectToBus.
    const std::string& address() const { return m_address; }
    std::string log() const { return m_daemon ? m_daemon->log() : std::string(); }

private:
    std::string m_address;
    std::unique_ptr<Process> m_daemon;
    bool m_started = false;
};

// The test watcher (tests/support/status_notifier_watcher.cpp) on the bus at `address`; it
// prints "watching" once it owns the name, then "registered SERVICE" and "unregistered SERVICE".
std::filesystem::path statusNotifierWatcherBinary();
std::unique_ptr<Process> startStatusNotifierWatcher(const std::string& address, const std::filesystem::path& log);

}  // namespace voltaro::testing
