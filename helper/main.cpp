// VoltaroHelper: the privileged daemon.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "platform/bundle.h"
#include "platform/poll_loop.h"
#include "platform/runtime.h"
#include "platform/system_log.h"

extern const char kEmbeddedInfoPlist[];

namespace {
platform::PollLoop* g_loop = nullptr;
void onTerminate(int) {
    if (g_loop) g_loop->stop();
}
}  // namespace

int main(int argc, char** argv) {
    platform::Bundle::setEmbeddedInfo(kEmbeddedInfoPlist);
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", platform::Bundle::main().shortVersion().c_str());
        return 0;
    }
    platform::PollLoop loop;
    platform::ThreadedRuntime runtime(loop);
    g_loop = &loop;
    signal(SIGTERM, onTerminate);
    signal(SIGINT, onTerminate);
    signal(SIGPIPE, SIG_IGN);
    platform::systemLog("VoltaroHelper", "starting, version " + platform::Bundle::main().shortVersion());
    loop.run();
    return 0;
}
