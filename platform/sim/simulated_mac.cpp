#include "platform/sim/simulated_mac.h"

#include "platform/sim/power_ui_stand_in.h"
#include "platform/sim/sim_backends.h"

namespace platform::sim {

Status installSimulatedMac() {
    auto status = installBackends();
    PowerUIStandIn::installForSimulator();
    return status;
}

}  // namespace platform::sim
