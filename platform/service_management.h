#pragma once
// Service management: the registration of a launch daemon that an application carries in its
// own bundle (Contents/Library/LaunchDaemons/<plist>), as the system's service-management
// framework offers it. Status values are the framework's: 0 not registered, 1 enabled,
// 2 requires approval (the user allows it in the login-items settings), 3 not found.
//
// Not for: launch at login of the application itself, nor loading arbitrary launchd jobs.
// Backend on this machine: the simulated launchd behind the launchctl stand-in
// (paths::tool("/bin/launchctl")), which keeps the registrations and starts an approved daemon.
// Another backend implements DaemonService and is returned by daemonService().
#include <filesystem>
#include <memory>
#include <string>

#include "platform/result.h"

namespace platform {

enum class ServiceStatus : int { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

class DaemonService {
public:
    virtual ~DaemonService() = default;
    virtual ServiceStatus status() = 0;
    // Registers the daemon; after it the status is enabled or requires approval.
    virtual Status registerService() = 0;
    // Unregisters it and stops a running instance; fails when it was not registered.
    virtual Status unregisterService() = 0;
};

// The daemon of the bundle at `bundlePath` described by Contents/Library/LaunchDaemons/<plistName>.
std::shared_ptr<DaemonService> daemonService(const std::filesystem::path& bundlePath, const std::string& plistName);

}  // namespace platform
