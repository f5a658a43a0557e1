#pragma once
// The platform backends of the simulated Mac: registry (with the SMC and the root domain
// behind it), sysctl, power events and notifications, all answered by a voltaro-sim machine
// over a Transport. Programs call installBackends() once in main; unit tests use
// sim::InProcessMachine (sim/in_process_machine.h), which builds the same backends over
// an in-process model.
#include <memory>

#include "platform/backends.h"
#include "platform/sim/sim_transport.h"

namespace platform::sim {

Backends makeBackends(std::shared_ptr<Transport> transport);

// Installs the backends of the simulator at paths::simulatorSocket(). They are installed even
// when the simulator does not answer yet (the link opens on the next call); the error then
// says so, for main to log.
Status installBackends();

}  // namespace platform::sim
