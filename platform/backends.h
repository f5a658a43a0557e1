#pragma once
// The hardware and system services a program stands on, installed once by main (or a test
// fixture) before any service is made: the registry (with the SMC and the root domain behind
// it), sysctl, power events, the cross-process notifications, the libraries opened at run time,
// the process accounting and the workspace. Services take the interface
// they use in their constructor; the accessors (iokit::registry(), sysctl(), ...) hand the
// installed ones to main and to the process-wide instances our documents name.
//
// Until something is installed, every accessor answers as a machine without the hardware
// would: no registry services, no sysctl names, no power source, notifications that reach
// only this process. Backends: platform/sim/ (the simulated Mac, over its socket or in
// process); a real Linux backend may follow.
#include <memory>

#include "platform/darwin_notify.h"
#include "platform/dynamic_library.h"
#include "platform/iokit.h"
#include "platform/libproc.h"
#include "platform/power_events.h"
#include "platform/sysctl.h"
#include "platform/workspace.h"

namespace platform {

struct Backends {
    std::shared_ptr<iokit::Registry> registry;
    std::shared_ptr<Sysctl> sysctl;
    std::shared_ptr<PowerEvents> powerEvents;
    std::shared_ptr<DarwinNotify> darwinNotify;
    std::shared_ptr<DistributedNotifications> distributedNotifications;
    std::shared_ptr<dl::LibraryProvider> libraries;
    std::shared_ptr<ProcessAccounting> processes;
    std::shared_ptr<Workspace> workspace;
};

// The installed library provider (platform/dynamic_library.h opens through it).
dl::LibraryProvider& libraryProvider();
// The installed process accounting (platform/libproc.h answers through it).
ProcessAccounting& processAccounting();

// Installs the given backends; a null member keeps the absent one. Returns the previous set
// so a test fixture can put it back.
Backends installBackends(Backends backends);
// Puts the absent machine back.
void resetBackends();
// The backends in force.
Backends currentBackends();

}  // namespace platform
