#include "helper/machine_backends.h"

#include "platform/sim/power_ui_stand_in.h"
#include "platform/sim/sim_backends.h"

namespace voltaro::helper {

platform::Status installMachineBackends() {
    // Installed even when the simulator is not up yet: the link opens on the next call.
    auto status = platform::sim::installBackends();
    platform::sim::PowerUIStandIn::installForSimulator();
    return status;
}

}  // namespace voltaro::helper
