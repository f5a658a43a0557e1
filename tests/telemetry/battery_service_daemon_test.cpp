// The battery service in a process of its own against the real voltaro-sim daemon: the status
// it publishes equals what `voltaro-sim ctl state` reports, and unplugging reaches the status
// through the power-source notice well before the 30 s timer. Waits poll against deadlines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/telemetry/battery_service.h"
#include "platform/backends.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/poll_loop.h"
#include "platform/process.h"
#include "platform/runtime.h"
#include "platform/sim/sim_backends.h"
#include "tests/support/sandbox.h"

extern char** environ;

using namespace voltaro::telemetry;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

fs::path simulatorBinary() {
    return fs::path(platform::paths::environment("VOLTARO_BUILD_DIR").value_or(".")) / "sim" / "voltaro-sim";
}

// One voltaro-sim daemon for the test, its output kept in a file shown on failure.
class SimulatorDaemon {
public:
    explicit SimulatorDaemon(const fs::path& logFile) : m_log(logFile) {
        std::string binary = simulatorBinary().string();
        std::string socket = platform::paths::simulatorSocket().string();
        std::vector<std::string> args{binary, "serve", "--socket", socket};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SimulatorDaemon() { EXPECT_EQ(stop(), 0) << "voltaro-sim did not exit cleanly:\n" << output(); }

    bool started() const { return m_pid > 0; }
    int stop() {
        if (m_pid <= 0) return 0;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string output() const { return platform::files::readFile(m_log).valueOr(""); }

private:
    fs::path m_log;
    pid_t m_pid = -1;
};

platform::Result<platform::ProcessResult> control(std::vector<std::string> args) {
    platform::ProcessRequest request;
    request.executable = simulatorBinary().string();
    request.arguments = {"ctl"};
    request.arguments.insert(request.arguments.end(), args.begin(), args.end());
    request.timeout = 10s;
    request.mapToolPath = false;
    return platform::runProcess(request);
}

class BatteryServiceDaemonTest : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    std::optional<SimulatorDaemon> daemon;
    platform::PollLoop loop;
    std::optional<platform::ThreadedRuntime> runtime;
    platform::Backends previous;
    std::shared_ptr<BatteryService> service;

    void SetUp() override {
        ASSERT_TRUE(fs::exists(simulatorBinary())) << simulatorBinary();
        daemon.emplace(sandbox.root() / "voltaro-sim.log");
        ASSERT_TRUE(daemon->started());
        ASSERT_TRUE(pumpUntil([] { return fs::exists(platform::paths::simulatorSocket()); }, 10s))
            << "the simulator's socket never appeared:\n"
            << daemon->output();
        runtime.emplace(loop);
        previous = platform::currentBackends();
        ASSERT_TRUE(platform::sim::installBackends().ok());
    }
    void TearDown() override {
        service.reset();
        platform::installBackends(previous);
        if (runtime) runtime->shutdownQueues();
    }

    // Turns the main loop until the condition holds or the deadline passes.
    bool pumpUntil(const std::function<bool()>& condition, platform::Duration limit) {
        auto deadline = loop.clock().now() + limit;
        while (!condition()) {
            if (loop.clock().now() >= deadline) return false;
            loop.runOnce(20ms);
        }
        return true;
    }
    platform::json::Json state() {
        auto result = control({"state"});
        EXPECT_TRUE(result.ok() && result->succeeded())
            << (result.ok() ? result->standardError : result.errorMessage());
        auto json = platform::json::parse(result.ok() ? result->standardOutput : "");
        EXPECT_TRUE(json.ok()) << "state is not JSON";
        return json.ok() ? *json : platform::json::Json::object();
    }
    void ctl(std::vector<std::string> args) {
        auto result = control(args);
        ASSERT_TRUE(result.ok() && result->succeeded()) << args.front() << " failed";
    }
};

TEST_F(BatteryServiceDaemonTest, PublishedStatusEqualsTheSimulatorStateAndFollowsUnplugging) {
    ctl({"plug", "96W"});
    ctl({"set", "level", "55"});
    ctl({"set", "temp", "34"});
    service = BatteryService::create(*runtime, platform::iokit::registry(), platform::powerEvents());
    service->start();
    // The registry refresh reads what the machine holds now; compare against a state taken
    // right after a refresh so slow physics (temperature, voltage) cannot drift in between.
    ASSERT_TRUE(pumpUntil([&] { return service->status.get().isPluggedIn; }, 10s));
    service->refreshNow();
    platform::json::Json s = state();
    const BatteryStatus& status = service->status.get();
    const auto& battery = s["battery"];
    EXPECT_NEAR(status.percentage, battery["percentage"].get<double>(), 0.6);
    EXPECT_EQ(status.currentCapacity, battery["currentCapacity"].get<std::int64_t>());
    EXPECT_EQ(status.maxCapacity, battery["maxCapacity"].get<std::int64_t>());
    EXPECT_EQ(status.designCapacity, battery["designCapacity"].get<std::int64_t>());
    EXPECT_EQ(status.cycleCount, battery["cycleCount"].get<std::int64_t>());
    EXPECT_NEAR(status.temperature, battery["temperature"].get<double>(), 0.05);
    EXPECT_NEAR(status.voltage, battery["voltage"].get<double>() / 1000.0, 0.01);
    EXPECT_NEAR(static_cast<double>(status.amperage), battery["averageAmperage"].get<double>(), 30);
    EXPECT_EQ(status.adapterWattage, s["adapter"]["watts"].get<std::int64_t>());
    EXPECT_TRUE(status.hasLivePowerTelemetry);
    EXPECT_NEAR(status.adapterInputPower, s["adapter"]["inputPower"].get<double>(), 0.5);
    EXPECT_NEAR(status.batteryChargePower, battery["power"].get<double>(), 0.5);

    // The application resigns: the timer runs every 30 s, so only the notice can be quick.
    platform::NotificationCenter::defaultCenter().post(BatteryService::kWillResignActiveNotification);
    ASSERT_TRUE(pumpUntil([&] { return service->refreshInterval() == std::optional<platform::Duration>(30s); }, 5s));
    auto unpluggedAt = loop.clock().now();
    ctl({"unplug"});
    ASSERT_TRUE(pumpUntil([&] { return !service->status.get().isPluggedIn; }, 10s))
        << "unplugging never reached the status:\n"
        << daemon->output();
    EXPECT_LT(loop.clock().now() - unpluggedAt, 10s);
    EXPECT_EQ(service->status.get().adapterWattage, 0);
    EXPECT_FALSE(service->status.get().isCharging);
}

}  // namespace
