#pragma once
// AppleBatteryGaugingMonitor: watches the system's charge-to-full override (its calibration
// of the battery gauge), during which the application's charge control stands back.
//
// The flags follow the battery's registry entry: gauging is active while "ChargingOverride" is
// a number other than 0 (a Boolean true counts); the first charge phase is complete while
// active on the adapter ("ExternalConnected") and no longer charging ("IsCharging"). They are
// evaluated at start(), every 3 s and on each posting of the system's Darwin notification,
// always on the main queue, and assigned only on a change.
#include <memory>

#include "platform/darwin_notify.h"
#include "platform/executor.h"
#include "platform/iokit.h"
#include "platform/published.h"
#include "platform/runtime.h"

namespace voltaro::telemetry {

class AppleBatteryGaugingMonitor : public std::enable_shared_from_this<AppleBatteryGaugingMonitor> {
public:
    static constexpr const char* kNotificationName = "com.apple.system.powersources.chargingtofulloverride";
    static constexpr platform::Duration kPollInterval = std::chrono::seconds(3);

    // The process's monitor on the installed backends, made on first use and kept for the run.
    static std::shared_ptr<AppleBatteryGaugingMonitor> shared();
    // A monitor of its own (tests, benchmarks).
    static std::shared_ptr<AppleBatteryGaugingMonitor> create(platform::Runtime& runtime,
                                                              platform::iokit::Registry& registry,
                                                              platform::DarwinNotify& notify);
    ~AppleBatteryGaugingMonitor();
    AppleBatteryGaugingMonitor(const AppleBatteryGaugingMonitor&) = delete;
    AppleBatteryGaugingMonitor& operator=(const AppleBatteryGaugingMonitor&) = delete;

    // Main thread. Registers for the notification (until that succeeds once), restarts the one
    // poll and evaluates at once.
    void start();
    // One evaluation, on the main thread.
    void refreshState();

    bool isRegistered() const { return m_isRegistered; }
    bool isPolling() const { return m_pollTimer.isPending(); }

    platform::Published<bool> isGaugingActive{false};
    platform::Published<bool> firstChargePhaseComplete{false};

private:
    AppleBatteryGaugingMonitor(platform::Runtime& runtime, platform::iokit::Registry& registry,
                               platform::DarwinNotify& notify);

    platform::Runtime& m_runtime;
    platform::iokit::Registry& m_registry;
    platform::DarwinNotify& m_notify;
    bool m_isRegistered = false;
    platform::Cancellable m_registration;  // kept for the monitor's life
    platform::WorkItem m_pollTimer;
};

}  // namespace voltaro::telemetry
