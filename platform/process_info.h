#pragma once
// ProcessInfo: what a process asks the system about itself (NSProcessInfo). Here, the power
// state: whether the system's low-power mode is on for the power source in use, and the
// NSProcessInfoPowerStateDidChangeNotification that the default notification centre carries
// whenever that changes (its object is the process information).
//
// Both stand on the installed power-events backend (platform/backends.h): installing a set of
// backends makes the notice follow the new one. The notice is posted on the thread the
// machine's change arrives on, as the system posts it on a thread of its own; observers name
// the queue they want it on.
#include <memory>

#include "platform/power_events.h"

namespace platform {

inline constexpr const char* kProcessInfoPowerStateDidChangeNotification =
    "NSProcessInfoPowerStateDidChangeNotification";

class ProcessInfo {
public:
    static ProcessInfo& processInfo();

    // The low-power mode of the power source in use; false when the machine cannot say.
    bool isLowPowerModeEnabled() const;

    // For installBackends(): posts the notice for every low-power change `events` reports, in
    // place of the backend followed until now (none: nothing is followed).
    static void followPowerEvents(const std::shared_ptr<PowerEvents>& events);

private:
    ProcessInfo() = default;
};

}  // namespace platform
