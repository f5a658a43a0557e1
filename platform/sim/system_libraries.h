#pragma once
// The simulated Mac's system libraries and accounting as the platform backends serve them: the
// energy-reporting library (platform/ioreport.h) and the process's own exported functions
// (platform/dynamic_library.h), and the process table behind platform/libproc.h.
// sim_backends.cpp puts them into the backends it makes, beside its own workspace.
#include <memory>

#include "platform/dynamic_library.h"
#include "platform/libproc.h"
#include "platform/sim/sim_transport.h"
#include "platform/workspace.h"

namespace platform::sim {

std::shared_ptr<dl::LibraryProvider> makeLibraryProvider(std::shared_ptr<Transport> transport);
std::shared_ptr<ProcessAccounting> makeProcessAccounting(std::shared_ptr<Transport> transport);

}  // namespace platform::sim
