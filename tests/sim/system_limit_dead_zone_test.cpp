// The firmware's dead zone under the system charge limit, and a limit another tool set
// outside the range the system settings allow.
#include <gtest/gtest.h>

#include "sim/control_commands.h"
#include "sim/machine.h"

namespace {

using sim::Machine;

// Drives the simulated machine directly, with no daemon, to check when charging holds or resumes
// near the system charge limit. Each row of the table sets a band and a limit, plugs in at a given
// level and lets the machine step before asking whether it charges. Later tests move the limit on
// a plugged-in machine and send limits through the control commands.
struct DeadZoneCase {
    const char* name;
    int band;
    double levelAtPlug;
    int limit;
    bool chargesAfterPlug;
};
void PrintTo(const DeadZoneCase& c, std::ostream* os) {
    *os << c.name;
}

class DeadZone : public ::testing::TestWithParam<DeadZoneCase> {
protected:
    // Each case gets a machine of its own, so no band, limit or hold carries over. The preset name
    // must exist, as the lookup is dereferenced unchecked.
    Machine mac{*sim::presetNamed("apple-silicon-26.4")};
};

TEST_P(DeadZone, ChargingResumesOnlyBelowTheBand) {
    const auto& c = GetParam();
    ASSERT_TRUE(mac.setSystemLimitBand(c.band));
    ASSERT_TRUE(mac.setSystemChargeLimit(c.limit));
    // Unplugging first makes the later plug a fresh decision at the chosen level.
    mac.unplug();
    mac.setLevel(c.levelAtPlug);
    mac.plug(96);
    mac.advance(5);
    EXPECT_EQ(mac.isCharging(), c.chargesAfterPlug);
    EXPECT_EQ(mac.heldBySystemLimit(), !c.chargesAfterPlug);
}
INSTANTIATE_TEST_SUITE_P(Cases, DeadZone,
                         ::testing::Values(DeadZoneCase{"inside_the_band", 3, 78.5, 80, false},
                                           DeadZoneCase{"just_above_the_band", 3, 77.2, 80, false},
                                           DeadZoneCase{"below_the_band", 3, 76.5, 80, true},
                                           DeadZoneCase{"no_band", 0, 79.5, 80, true},
                                           DeadZoneCase{"wide_band", 10, 72.0, 80, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeadZoneLatch, StoppedAtTheLimitChargesAgainOnlyBelowTheBandOrUnderAHigherLimit) {
    Machine mac{*sim::presetNamed("apple-silicon-26.4")};
    ASSERT_TRUE(mac.setSystemChargeLimit(80));
    mac.setLevel(79.9);
    mac.plug(96);
    mac.advance(5);
    EXPECT_TRUE(mac.heldBySystemLimit()) << "plugged in inside the band";
    ASSERT_TRUE(mac.setSystemChargeLimit(86));  // 86 - 3 = 83: below the new band
    mac.advance(5);
    EXPECT_TRUE(mac.isCharging());
    EXPECT_FALSE(mac.heldBySystemLimit());
    // Back at 80 the edge returns to 77, well under the present level, so the running charge
    // stops.
    ASSERT_TRUE(mac.setSystemChargeLimit(80));
    mac.advance(5);
    EXPECT_FALSE(mac.isCharging()) << "at or above the limit";
    EXPECT_TRUE(mac.heldBySystemLimit());
}

TEST(ForeignLimit, IsStoredOutsideTheSettingsRangeWhileSetLimitKeepsItsRange) {
    Machine mac{*sim::presetNamed("apple-silicon-26.4")};
    auto run = [&](std::vector<std::string> args) { return sim::runControlCommand(mac, args).exitCode; };
    EXPECT_EQ(run({"set", "foreign-limit", "70"}), 0);
    EXPECT_EQ(mac.systemChargeLimit(), 70);
    // The same 70 that was just stored is refused here, since this verb keeps to the settings
    // range.
    EXPECT_EQ(run({"set", "limit", "70"}), 2);
    EXPECT_EQ(run({"set", "foreign-limit", "101"}), 2);
    EXPECT_EQ(run({"set", "limit-band", "11"}), 2);
    EXPECT_EQ(run({"set", "limit-band", "6"}), 0);
    EXPECT_EQ(mac.systemLimitBand(), 6);
    // Neither the refused commands nor the new band touched the stored limit.
    EXPECT_EQ(mac.systemChargeLimit(), 70);
}

}  // namespace
