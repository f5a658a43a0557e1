// VoltaroHelper: the privileged daemon. It loads its sleep configuration, registers for system
// power events, starts the 20 s evaluation, then serves "com.voltaro.VoltaroHelper" on its
// main loop until it is stopped or a client asks it to uninstall.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "helper/helper_delegate.h"
#include "helper/helper_protocol.h"
#include "helper/helper_service.h"
#include "helper/power_behavior_controller.h"
#include "helper/smc_controller.h"
#include "platform/bundle.h"
#include "platform/ipc/listener.h"
#include "platform/poll_loop.h"
#include "platform/runtime.h"
#include "platform/sim/simulated_mac.h"
#include "platform/system_log.h"

extern const char kEmbeddedInfoPlist[];

namespace {

using namespace voltaro::helper;

int g_signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    (void)n;
}

void log(const std::string& message, platform::LogLevel level = platform::LogLevel::Info) {
    platform::systemLog("VoltaroHelper", message, level);
}

// SIGTERM and SIGINT stop the loop from the loop itself.
bool installSignalHandlers(platform::PollLoop& loop) {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    loop.watch(g_signalPipe[0], platform::PollLoop::Readable, [&loop](short) { loop.stop(); });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// A stopped helper holds no assertion and watches no sleep, so it leaves no discharge running.
void leaveMachineSafe(PowerBehaviorController& power, SMCController& smc) {
    if (power.desiredState() != PowerBehaviorController::DesiredChargingState::discharging) return;
    if (!smc.isConnected() && !smc.connect()) return;
    if (auto key = smc.dischargeControlKey(); key && smc.writeUInt8(*key, 0)) log("退出前已结束主动放电");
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
    if (!installSignalHandlers(loop)) {
        log("无法安装信号处理");
        return 1;
    }
    // The machine the helper stands on: the simulated Mac, with the private charging client's
    // stand-in on its system charge limit and optimised charging.
    if (auto installed = platform::sim::installSimulatedMac(); !installed) {
        log("硬件后端暂未应答：" + installed.errorMessage(), platform::LogLevel::Warning);
    }

    PowerBehaviorController& power = PowerBehaviorController::shared();

    bool uninstalled = false;
    HelperDelegate delegate([&] {
        return std::make_unique<HelperService>(runtime, SMCController::shared(), power, platform::darwinNotify(), [&] {
            uninstalled = true;
            loop.stop();
        });
    });
    platform::ipc::Listener listener(loop, kHelperMachServiceName,
                                     platform::ipc::AdmissionPolicy::forHelper(platform::Bundle::main().info()));
    listener.setDelegate(&delegate);
    if (auto listening = listener.resume(); !listening) {
        log("无法启动 XPC 服务：" + listening.errorMessage());
        return 1;
    }
    log("守护进程已启动，XPC 服务 com.voltaro.VoltaroHelper 就绪");

    loop.run();

    if (!uninstalled) leaveMachineSafe(power, SMCController::shared());
    listener.invalidate();
    return 0;
}
