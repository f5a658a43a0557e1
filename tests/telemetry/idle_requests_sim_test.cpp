// What the idle polls ask of the simulated Mac in process: each 3 s gauging poll and each battery
// refresh is one request per reading (the match and its properties together, the SMC power keys
// together), while they read and publish what the machine says.
#include <gtest/gtest.h>

#include "app/telemetry/apple_battery_gauging_monitor.h"
#include "app/telemetry/battery_service.h"
#include "app/telemetry/instant_power_loop.h"
#include "helper/helper_protocol.h"
#include "platform/backends.h"
#include "platform/notification_center.h"
#include "sim/in_process_machine.h"
#include "tests/support/sandbox.h"

namespace voltaro::telemetry {
namespace {

using namespace std::chrono_literals;

class IdleRequestsSimTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    sim::InProcessMachine mac{runtime};

    void SetUp() override {
        mac.install();
        ctl({"unplug"});
    }
    void ctl(const std::vector<std::string>& args) {
        const auto result = mac.ctl(args);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
    }
    // The requests of this process's links so far.
    std::int64_t requests() {
        const auto byProcess = mac.machine().state()["requests"]["byProcess"];
        std::int64_t total = 0;
        for (const auto& [pid, count] : byProcess.items()) total += count.get<std::int64_t>();
        return total;
    }
};

TEST_F(IdleRequestsSimTest, AGaugingPollIsOneRequestAndFollowsTheOverride) {
    auto monitor = AppleBatteryGaugingMonitor::create(runtime, platform::iokit::registry(), platform::darwinNotify());
    monitor->start();
    runtime.runUntilIdle();
    auto before = requests();
    runtime.advance(30s);
    EXPECT_EQ(requests() - before, 10) << "ten polls, one request each";
    EXPECT_FALSE(monitor->isGaugingActive.get());

    ctl({"plug", "96"});
    ctl({"gauging", "on"});
    runtime.advance(3s);
    EXPECT_TRUE(monitor->isGaugingActive.get());
    EXPECT_FALSE(monitor->firstChargePhaseComplete.get()) << "still charging";
    before = requests();
    runtime.advance(30s);
    EXPECT_EQ(requests() - before, 10) << "the phase keys read in the poll's own request";
    EXPECT_TRUE(monitor->isGaugingActive.get());

    ctl({"gauging", "off"});
    runtime.advance(3s);
    EXPECT_FALSE(monitor->isGaugingActive.get());
    before = requests();
    runtime.advance(30s);
    EXPECT_EQ(requests() - before, 10);
}

TEST_F(IdleRequestsSimTest, ABatteryRefreshIsOneRequestForTheEntryAndOneForThePowerKeys) {
    platform::NotificationCenter center;
    BatteryService::Options options;
    options.notificationCenter = &center;
    // The power keys as the application reads them: its own SMC reader, no helper.
    InstantPowerReader reader(platform::iokit::registry(), platform::sysctl());
    auto loop = InstantPowerLoop::create(
        reader, InstantPowerLoop::helperFallback([] { return std::shared_ptr<helper::HelperProtocol>(); }));
    loop->install(options.steps);
    auto service = BatteryService::create(runtime, platform::iokit::registry(), platform::powerEvents(), options);
    runtime.runUntilIdle();
    service->start();
    center.post(BatteryService::kWillResignActiveNotification);  // the 30 s cadence
    runtime.advance(60s);  // the first reading opens the SMC connection and learns the key sizes
    const auto entryReads = [&] {
        return mac.machine().state()["registryReads"]["AppleSmartBattery"]["total"].get<std::int64_t>();
    };
    const auto smcReads = [&] { return mac.machine().state()["smcCalls"]["read"].get<std::int64_t>(); };
    const auto before = requests();
    const auto readsBefore = entryReads();
    const auto smcBefore = smcReads();
    runtime.advance(120s);
    const auto refreshes = entryReads() - readsBefore;
    EXPECT_GE(refreshes, 4) << "every 30 s, each reading the whole entry";
    EXPECT_EQ(smcReads() - smcBefore, 5 * refreshes) << "the 5 power keys each time, one call each";
    EXPECT_EQ(requests() - before, 2 * refreshes) << "one request for the entry, one for the power keys";
    const auto& status = service->status.get();
    EXPECT_NEAR(status.percentage, mac.machine().state()["battery"]["percentage"].get<double>(), 0.5);
    EXPECT_FALSE(status.isPluggedIn);
    EXPECT_TRUE(status.hasLivePowerTelemetry);
}

}  // namespace
}  // namespace voltaro::telemetry
