#pragma once
// Login items: starting the application itself when the user logs in, as the system's
// service-management framework offers it for the main application. Its status is the
// framework's ServiceStatus (service_management.h): requires approval means registered, but
// the user has switched it off in the desktop's start-up settings and must allow it there;
// not found means the application's program is missing.
//
// Not for: launch daemons (service_management.h) or launchd agents. Backend on this machine:
// an XDG autostart entry (platform/linux/xdg_login_item.h); another backend implements
// LoginItem and is returned by mainAppLoginItem().
#include <filesystem>
#include <memory>

#include "platform/result.h"
#include "platform/service_management.h"

namespace platform {

// The framework reports a login item's status as it reports a daemon's.
using LoginItemStatus = ServiceStatus;

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual LoginItemStatus status() = 0;
    // After success the status is enabled, or requires approval when the user switched it off.
    virtual Status registerItem() = 0;
    virtual Status unregisterItem() = 0;
};

// The login item of the running application (its bundle's executable).
std::shared_ptr<LoginItem> mainAppLoginItem();

}  // namespace platform
