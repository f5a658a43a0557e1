#pragma once
// The whole simulated Mac as a program's main installs it once: the platform backends over
// the simulator at paths::simulatorSocket() (sim_backends.h), then the system charging
// client's stand-in on the same simulator (power_ui_stand_in.h). Unit tests use
// InProcessMachine instead.
#include "platform/result.h"

namespace platform::sim {

// Both are installed even when the simulator does not answer yet (the link opens on the next
// call); the error then says so, for main to log.
Status installSimulatedMac();

}  // namespace platform::sim
