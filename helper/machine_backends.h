#pragma once
// The machine the helper stands on, picked once by main: the simulated Mac over its socket
// (VOLTARO_SIM_SOCKET), with the private charging client's stand-in backed by the simulator's
// system charge limit and optimised charging.
#include "platform/result.h"

namespace voltaro::helper {

platform::Status installMachineBackends();

}  // namespace voltaro::helper
