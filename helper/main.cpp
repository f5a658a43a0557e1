// VoltaroHelper: the privileged daemon. It loads its sleep configuration, registers for system
// power events, starts the 20 s evaluation, then serves "com.voltaro.VoltaroHelper" on its
// main loop until it is stopped or a client asks it to uninstall.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "helper/helper_delegate.h"
#include "helper/helper_protocol.h"
#include "helper/helper_service.h"
#include "helper/power_behavior_controller.h"
#include "helper/smc_controller.h"
#include "platform/bundle.h"
#include "platform/heap.h"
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

// How long the exit waits for the connections' threads once the machine is safe. A thread deep
// in a request (a huge frame, say) must not hold up a stop that launchd asked for.
constexpr std::chrono::milliseconds kShutdownGrace{500};
// From the first accepted connection until the heap its start-up used is trimmed.
constexpr std::chrono::seconds kFirstClientSettle{10};

// Ends the process when the grace has passed and it has not been destroyed yet.
class ShutdownWatchdog {
public:
    ShutdownWatchdog() {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (m_changed.wait_for(lock, kShutdownGrace, [this] { return m_finished; })) return;
            log("连接线程未能及时结束，直接退出", platform::LogLevel::Warning);
            std::fflush(nullptr);
            ::_exit(0);
        });
    }
    ~ShutdownWatchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;
    std::thread m_thread;
};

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
    // A helper that was killed (launchd starts it again on demand) may have left a discharge
    // running; no client of this process has asked for one.
    power.endForcedDischarge("上次运行遗留");

    bool uninstalled = false;
    HelperDelegate delegate(
        [&] {
            // The first client's own start-up (its checks, the first readings) is over by then.
            runtime.main().postAfter(kFirstClientSettle, [] { platform::releaseFreedMemory(); });
            return std::make_unique<HelperService>(runtime, SMCController::shared(), power, platform::darwinNotify(),
                                                   [&] {
                                                       uninstalled = true;
                                                       loop.stop();
                                                   });
        },
        runtime.main());
    platform::ipc::Listener listener(loop, kHelperMachServiceName,
                                     platform::ipc::AdmissionPolicy::forHelper(platform::Bundle::main().info()));
    listener.setDelegate(&delegate);
    if (auto listening = listener.resume(); !listening) {
        log("无法启动 XPC 服务：" + listening.errorMessage());
        return 1;
    }
    log("守护进程已启动，XPC 服务 com.voltaro.VoltaroHelper 就绪");
    // Start-up is over: what its configuration and the machine link freed goes back.
    platform::releaseFreedMemory();

    loop.run();

    // A stopped helper holds no assertion and watches no sleep, so it leaves no discharge running.
    if (!uninstalled) power.endForcedDischarge("守护进程退出");
    ShutdownWatchdog watchdog;
    listener.invalidate();
    return 0;
}
