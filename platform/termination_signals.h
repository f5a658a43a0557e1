#pragma once
// SIGTERM and SIGINT (a logout, a service manager, Ctrl-C) as a readable descriptor, so the
// main loop runs its orderly shutdown instead of the process dying mid-write. The handler
// only writes one byte to a pipe; the loop reads it and quits.
#include "platform/result.h"

namespace platform {

// Installs the handlers once and returns the pipe's read end (non-blocking).
Result<int> installTerminationSignalPipe();
// Drains what the handler wrote; returns the last signal number seen, 0 for none.
int takeTerminationSignal(int readFd);

}  // namespace platform
