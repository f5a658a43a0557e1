/*
 * Picks the kind of pause by the runtime's type: a VirtualRuntime has its clock advanced, any
 * other really sleeps.
 */
#include "platform/thread_pause.h"

#include <thread>

namespace platform {

void pauseThread(Runtime& runtime, Duration duration) {
    if (auto* virtualRuntime = dynamic_cast<VirtualRuntime*>(&runtime)) {
        virtualRuntime->virtualClock().advance(duration);
        return;
    }
    std::this_thread::sleep_for(duration);
}

}  // namespace platform
