// The instantaneous power reader against the real voltaro-sim daemon in a sandbox, through the
// socket backends the application uses: its figures follow `voltaro-sim ctl` and match what
// `voltaro-sim ctl state` reports.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/telemetry/instant_power_reader.h"
#include "platform/backends.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sim/sim_backends.h"
#include "tests/support/sandbox.h"

namespace voltaro::telemetry {
namespace {

namespace fs = std::filesystem;
using platform::json::Json;

constexpr double kToleranceWatts = 0.3;  // the daemon's machine moves on between two requests

// The build this test belongs to: VOLTARO_BUILD_DIR, else the folder above the test program.
fs::path simBinary() {
    if (auto build = platform::paths::environment("VOLTARO_BUILD_DIR")) return fs::path(*build) / "sim/voltaro-sim";
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path() / "sim/voltaro-sim";
}

// Polls until the condition holds or the deadline passes.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class InstantPowerDaemonTest : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    platform::Backends previous = platform::currentBackends();
    pid_t simulator = -1;

    void SetUp() override {
        if (!fs::exists(simBinary())) GTEST_SKIP() << "voltaro-sim is not built in " << simBinary().parent_path();
        start();
        ASSERT_TRUE(eventually([&] { return ctl({"state"}).has_value(); })) << "the simulator never answered\n"
                                                                            << log();
        ASSERT_TRUE(platform::sim::installBackends()) << log();
    }
    void TearDown() override {
        platform::installBackends(previous);
        if (simulator > 0) {
            ::kill(simulator, SIGTERM);
            int status = 0;
            ::waitpid(simulator, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the simulator did not exit cleanly\n"
                                                                       << log();
        }
        if (HasFailure()) std::cerr << "--- simulator log\n" << log();
    }

    fs::path socket() const { return sandbox.runtimeDir() / "voltaro-sim.sock"; }
    fs::path logPath() const { return sandbox.root() / "sim.log"; }
    std::string log() const { return platform::files::readFile(logPath()).valueOr(""); }

    void start() {
        std::vector<std::string> argv{simBinary().string(), "serve", "--socket", socket().string()};
        simulator = ::fork();
        if (simulator != 0) return;
        const int fd = ::open(logPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }

    std::optional<Json> ctl(std::vector<std::string> args) {
        const bool isState = args.size() == 1 && args[0] == "state";
        args.insert(args.begin(), {"ctl", "--socket", socket().string()});
        auto r = platform::runProcess({simBinary().string(), args});
        if (!r || !r->succeeded()) return std::nullopt;
        if (!isState) return Json::object();
        auto json = platform::json::parse(r->standardOutput);
        if (!json) return std::nullopt;
        return *json;
    }
    void drive(std::vector<std::string> args) { ASSERT_TRUE(ctl(std::move(args))) << log(); }

    // The reader agrees with the machine's own report.
    bool readerMatchesState(InstantPowerReader& reader) {
        const auto reading = reader.readTelemetry();
        const auto state = ctl({"state"});
        if (!reading || !state) return false;
        const double adapter = (*state)["adapter"]["inputPower"].get<double>();
        const double battery = (*state)["battery"]["power"].get<double>();
        return std::fabs(reading->dcInWatts - adapter) <= kToleranceWatts &&
               std::fabs(reading->batteryWatts - battery) <= kToleranceWatts;
    }
};

TEST_F(InstantPowerDaemonTest, FiguresFollowTheAdapterAndTheLoad) {
    InstantPowerReader reader;  // the installed backends, as the application reads them
    drive({"plug", "96"});
    drive({"set", "level", "40"});
    drive({"load", "20"});
    EXPECT_TRUE(eventually([&] { return readerMatchesState(reader); })) << "charging at 20 W of load";
    const auto charging = reader.readTelemetry();

    drive({"load", "35"});
    EXPECT_TRUE(eventually([&] { return readerMatchesState(reader); })) << "charging at 35 W of load";

    drive({"unplug"});
    EXPECT_TRUE(eventually([&] {
        const auto r = reader.readTelemetry();
        return r && r->dcInWatts == 0 && readerMatchesState(reader);
    })) << "on battery";
    const auto onBattery = reader.readTelemetry();
    ASSERT_TRUE(charging && onBattery);
    EXPECT_GT(charging->dcInWatts, 20);
    EXPECT_GT(charging->dcInVolts, 0);
    EXPECT_LT(onBattery->batteryWatts, -30);
}

TEST_F(InstantPowerDaemonTest, MissingAdapterKeyGivesNoReadingUntilItReturns) {
    InstantPowerReader reader;
    ASSERT_TRUE(eventually([&] { return reader.readTelemetry().has_value(); }));
    drive({"fault", "missing-key:PDTR", "on"});
    EXPECT_FALSE(reader.readTelemetry());
    drive({"fault", "missing-key:PDTR", "off"});
    EXPECT_TRUE(reader.readTelemetry());  // a new connection after the failed reading
}

}  // namespace
}  // namespace voltaro::telemetry
