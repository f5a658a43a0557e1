// The battery service in a process of its own against the real voltaro-sim daemon: the status
// it publishes equals what `voltaro-sim ctl state` reports, and unplugging reaches the status
// through the power-source notice well before the 30 s timer. Waits poll against deadlines.
#include <gtest/gtest.h>

#include <cmath>

#include "app/telemetry/battery_service.h"
#include "app/telemetry/power_flow.h"
#include "app/telemetry/status_enrichment.h"
#include "platform/json.h"
#include "tests/support/battery_daemon_fixture.h"
#include "tests/support/machine_processes.h"

using namespace voltaro::telemetry;
using namespace std::chrono_literals;

namespace {

using BatteryServiceDaemonTest = voltaro::testing::BatteryDaemonTest;

TEST_F(BatteryServiceDaemonTest, PublishedStatusEqualsTheSimulatorStateAndFollowsUnplugging) {
    drive({"plug", "96W"});
    drive({"set", "level", "55"});
    drive({"set", "temp", "34"});
    startBattery();
    // The registry refresh reads what the machine holds now; compare against a state taken
    // right after a refresh so slow physics (temperature, voltage) cannot drift in between.
    ASSERT_TRUE(pumpUntil([&] { return battery->status.get().isPluggedIn; }, 10s));
    battery->refreshNow();
    platform::json::Json s = state();
    const BatteryStatus& status = battery->status.get();
    const auto& simulated = s["battery"];
    EXPECT_NEAR(status.percentage, simulated["percentage"].get<double>(), 0.6);
    // Charging goes on between the refresh and the state: a tick of 1 mAh may lie between them.
    EXPECT_NEAR(static_cast<double>(status.currentCapacity), simulated["currentCapacity"].get<double>(), 1.0);
    EXPECT_EQ(status.maxCapacity, simulated["maxCapacity"].get<std::int64_t>());
    EXPECT_EQ(status.designCapacity, simulated["designCapacity"].get<std::int64_t>());
    EXPECT_EQ(status.cycleCount, simulated["cycleCount"].get<std::int64_t>());
    EXPECT_NEAR(status.temperature, simulated["temperature"].get<double>(), 0.05);
    EXPECT_NEAR(status.voltage, simulated["voltage"].get<double>() / 1000.0, 0.01);
    EXPECT_NEAR(static_cast<double>(status.amperage), simulated["averageAmperage"].get<double>(), 30);
    EXPECT_EQ(status.adapterWattage, s["adapter"]["watts"].get<std::int64_t>());
    EXPECT_TRUE(status.hasLivePowerTelemetry);
    EXPECT_NEAR(status.adapterInputPower, s["adapter"]["inputPower"].get<double>(), 0.5);
    EXPECT_NEAR(status.batteryChargePower, simulated["power"].get<double>(), 0.5);

    // The application resigns: the timer runs every 30 s, so only the notice can be quick.
    platform::NotificationCenter::defaultCenter().post(BatteryService::kWillResignActiveNotification);
    ASSERT_TRUE(pumpUntil([&] { return battery->refreshInterval() == std::optional<platform::Duration>(30s); }, 5s));
    auto unpluggedAt = loop.clock().now();
    drive({"unplug"});
    ASSERT_TRUE(pumpUntil([&] { return !battery->status.get().isPluggedIn; }, 10s))
        << "unplugging never reached the status:\n"
        << simulator->log();
    EXPECT_LT(loop.clock().now() - unpluggedAt, 10s);
    EXPECT_EQ(battery->status.get().adapterWattage, 0);
    EXPECT_FALSE(battery->status.get().isCharging);
}

}  // namespace

namespace {

// From the energy channels through the published status to the power-flow diagram's inputs:
// the CPU figure follows `ctl load cpu`.
TEST_F(BatteryServiceDaemonTest, TheDiagramsCpuFigureFollowsTheCpuLoad) {
    drive({"plug", "96W"});
    // With the status enrichment the application installs (ports, breakdown).
    BatteryService::Options options;
    StatusEnrichment::install(options.steps, StatusEnrichment::forApplication(runtime->clock()));
    battery =
        BatteryService::create(*runtime, platform::iokit::registry(), platform::powerEvents(), std::move(options));
    battery->start();
    battery->setPanelOpen(true);  // the popover's 1 s refresh
    for (const char* watts : {"4", "12"}) {
        SCOPED_TRACE(std::string("cpu load ") + watts + " W");
        drive({"load", "cpu", watts});
        const double load = std::stod(watts);
        double cpu = -1;
        const bool followed = pumpUntil(
            [&] {
                const BatteryStatus& status = battery->status.get();
                const MenuBarPowerFlow flow(status, true);
                cpu = flow.cpu.value_or(-1);
                return std::fabs(status.cpuPower - load) <= load * 0.1 && std::fabs(cpu - load) <= load * 0.1;
            },
            30s);
        const BatteryStatus& s = battery->status.get();
        EXPECT_TRUE(followed) << "status " << s.cpuPower << " W, diagram " << cpu << " W, live "
                              << s.hasLivePowerTelemetry << " load " << s.systemLoadPower << " hasCPU " << s.hasCPUPower
                              << " soc " << s.socPower;
    }
}

}  // namespace
