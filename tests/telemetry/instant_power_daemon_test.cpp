// The instantaneous power reader against the real voltaro-sim daemon in a sandbox, through the
// socket backends the application uses: its figures follow `voltaro-sim ctl` and match what
// `voltaro-sim ctl state` reports.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "app/telemetry/instant_power_reader.h"
#include "platform/json.h"
#include "tests/support/simulator_daemon_fixture.h"

namespace voltaro::telemetry {
namespace {

namespace fs = std::filesystem;
using platform::json::Json;
using voltaro::testing::eventually;

constexpr double kToleranceWatts = 0.3;  // the daemon's machine moves on between two requests

class InstantPowerDaemonTest : public voltaro::testing::SimulatorDaemonTest {
protected:
    void SetUp() override { startDaemon(); }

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
