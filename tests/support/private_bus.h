#pragma once
// A private D-Bus bus for one test: dbus-daemon with a configuration of its own, written into
// the test's folder. It listens on a socket in that folder, authenticates peers of this user
// (EXTERNAL), lets everyone talk to and own anything, and has no service directories, so the
// bus never starts a service installed on the machine (a notification daemon, for one).
// Every test that starts dbus-daemon goes through here. Beside it, the StatusNotifier test
// watcher, which owns org.kde.StatusNotifierWatcher on such a bus and prints one line per
// registration.
//
//   voltaro::testing::PrivateBus bus(sandbox.root() / "bus");
//   if (!bus.installed()) GTEST_SKIP() << "dbus-daemon is not installed";
//   ASSERT_TRUE(bus.started()) << bus.log();
//   sandbox.env().set("DBUS_SESSION_BUS_ADDRESS", bus.address());
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/machine_processes.h"

namespace voltaro::testing {

class PrivateBus {
public:
    static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

    // Starts the bus in `folder` (created when missing) and waits for its socket.
    explicit PrivateBus(const std::filesystem::path& folder);
    // Stops the daemon.
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    static bool installed();
    bool started() const { return m_started; }
    // "unix:path=<folder>/bus".
    const std::string& address() const { return m_address; }
    std::string log() const;

    // The configuration of a bus listening on `socket`.
    static std::string configuration(const std::filesystem::path& socket);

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
