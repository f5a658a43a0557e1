// Start-up of the application: the launch sequence in process, and the real program from
// spawn to the end of its launch sequence with its idle resident memory. Guards the launch
// budget (under 150 ms to the end of the launch sequence).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/app_logger.h"
#include "app/core/notification_service.h"
#include "app/shell/app_delegate.h"
#include "app/shell/application_shell.h"
#include "app/shell/default_app_components.h"
#include "platform/qt/qt_main_loop.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "tests/support/sandbox.h"

extern char** environ;

using namespace voltaro::core;

namespace {

struct NoLoginItem : platform::LoginItem {
    platform::LoginItemStatus status() override { return platform::LoginItemStatus::NotRegistered; }
    platform::Status registerItem() override { return platform::success(); }
    platform::Status unregisterItem() override { return platform::success(); }
};

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_core";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The delegate's launch sequence on the Qt main loop, from creation to its last step.
void BM_LaunchSequence(benchmark::State& state) {
    auto& app = application();
    voltaro::testing::Sandbox sandbox;
    platform::qt::QtMainLoop mainLoop;
    platform::ThreadedRuntime runtime(mainLoop);
    AppLogger logger(&runtime);
    ApplicationShell shell(app);
    DefaultAppComponents components(&shell);
    for (auto _ : state) {
        auto delegate = std::make_shared<AppDelegate>(AppDelegate::Dependencies{
            runtime,
            logger,
            NotificationService::shared(),
            components,
            platform::UserDefaults::kStandardDomain,
            "1.0.0",
            {LaunchAtLoginService::Path::loginItem, std::make_shared<NoLoginItem>(), {}, {}}});
        delegate->applicationDidFinishLaunching();
        state.PauseTiming();
        delegate.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    logger.waitUntilWritten();
    runtime.shutdownQueues();
}
BENCHMARK(BM_LaunchSequence)->Unit(benchmark::kMillisecond);

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The simulated Mac in the sandbox, stopped with the benchmark.
struct Simulator {
    pid_t pid = -1;
    explicit Simulator(const voltaro::testing::Sandbox& sandbox) {
        std::string sim = VOLTARO_SIM_EXECUTABLE, serve = "serve";
        char* argv[] = {sim.data(), serve.data(), nullptr};
        if (posix_spawn(&pid, sim.c_str(), nullptr, nullptr, argv, environ) != 0) return;
        auto socket = sandbox.runtimeDir() / "voltaro-sim.sock";
        for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) ::usleep(10'000);
    }
    ~Simulator() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

// The program from spawn until it reports the end of its launch sequence, with the simulated
// Mac running; then its resident memory once it has idled for a second.
void BM_ProgramLaunch(benchmark::State& state) {
    voltaro::testing::Sandbox sandbox;
    sandbox.env().set("QT_QPA_PLATFORM", "offscreen");
    Simulator simulator(sandbox);
    if (simulator.pid <= 0) return state.SkipWithError("the simulator did not start");
    std::string program = VOLTARO_APP_EXECUTABLE;
    long rss = 0;
    for (auto _ : state) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return state.SkipWithError("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        char* argv[] = {program.data(), nullptr};
        auto started = std::chrono::steady_clock::now();
        pid_t pid = -1;
        int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) return state.SkipWithError("spawn");
        std::string output;
        bool launched = false;
        while (!launched) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 10'000) <= 0) break;
            char buffer[512];
            ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            output.append(buffer, static_cast<std::size_t>(got));
            launched = output.find("launch sequence finished") != std::string::npos;
        }
        auto elapsed = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        if (launched) {
            ::usleep(1'000'000);  // idle: the first deliveries and the 0.5 s step have run
            rss = residentKilobytes(pid);
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::close(fds[0]);
        if (!launched) return state.SkipWithError(("no end of launch: " + output).c_str());
    }
    state.counters["idle_rss_kB"] = static_cast<double>(rss);
}
BENCHMARK(BM_ProgramLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
