#pragma once
// Blocks the calling thread for a while, on the runtime's clock: a real sleep on real time; on
// virtual time the clock moves forward and nothing queued runs meanwhile, just as nothing
// queued on a blocked thread can run.
#include "platform/runtime.h"

namespace platform {

void pauseThread(Runtime& runtime, Duration duration);

}  // namespace platform
