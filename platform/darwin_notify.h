#pragma once
// Cross-process notifications: Darwin notifications (notify_post, notify_register_dispatch:
// a bare name, no payload) and distributed notifications (a name, an object text and a
// user-info dictionary, delivered to every process that observes the name). The in-process
// NotificationCenter is a different thing (platform/notification_center.h).
//
// Handlers run on the executor given at registration; destroying the token stops delivery.
// A backend implements DarwinNotify and DistributedNotifications and is installed with
// installBackends() (platform/backends.h); on this machine both travel over the simulator's
// bus, a D-Bus backend may follow.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/cancellable.h"
#include "platform/executor.h"
#include "platform/result.h"
#include "platform/value.h"

namespace platform {

// notify(3) status codes.
inline constexpr std::uint32_t kNotifyStatusOk = 0;
inline constexpr std::uint32_t kNotifyStatusInvalidName = 1;
inline constexpr std::uint32_t kNotifyStatusFailed = 1000000;

class DarwinNotify {
public:
    using Handler = std::function<void(int token)>;

    virtual ~DarwinNotify() = default;
    virtual std::uint32_t post(const std::string& name) = 0;
    // notify_register_dispatch: the status, and the token that keeps the registration.
    struct Registration {
        std::uint32_t status = kNotifyStatusFailed;
        int token = 0;
        Cancellable cancellable;
    };
    virtual Registration registerDispatch(const std::string& name, Executor& queue, Handler handler) = 0;
};

struct DistributedNotification {
    std::string name;
    std::string object;
    Dictionary userInfo;
};

class DistributedNotifications {
public:
    using Handler = std::function<void(const DistributedNotification&)>;

    virtual ~DistributedNotifications() = default;
    virtual void post(const DistributedNotification& notification) = 0;
    virtual Cancellable addObserver(const std::string& name, Executor& queue, Handler handler) = 0;
};

// The installed backends (platform/backends.h).
DarwinNotify& darwinNotify();
DistributedNotifications& distributedNotifications();

}  // namespace platform
