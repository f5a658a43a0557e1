/*
 * Checks when two battery records count as different, what a new record holds, and how its
 * remaining time is written as text. A comparison case starts from two equal records, lets a
 * lambda change one, both or neither, and asks for the verdict in both directions. Some readings
 * may drift by a small tolerance, others such as the amperage must match exactly, and others are
 * ignored. The time cases set the plug state, the charging state and the two durations, then read
 * both text forms from the same record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "app/telemetry/battery_status.h"
#include "platform/runtime.h"

using namespace voltaro::telemetry;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both sides of a comparison come from here, so a verdict of "different" can only stem from the
// case's own change. The two records are built one after the other and may carry different
// timestamps, which the equal cases rely on being ignored.
BatteryStatus baseline() {
    BatteryStatus s;
    s.percentage = 80;
    s.macOSPercentage = 80;
    s.hardwarePercentage = 79.5;
    s.hasBatterySample = true;
    s.voltage = 12.3;
    s.temperature = 30.0;
    s.power = -8.0;
    s.adapterInputPower = 0;
    s.systemLoadPower = 8.0;
    s.batteryChargePower = -8.0;
    s.currentCapacity = 3200;
    s.maxCapacity = 4000;
    return s;
}

struct DifferenceCase {
    const char* name;
    // Takes both records by reference, so a case can move one side away from the baseline or set
    // exact values on both.
    std::function<void(BatteryStatus& a, BatteryStatus& b)> change;
    bool different;
};

// Found by GoogleTest through the argument's namespace. It makes a failure show the case name, as
// the std::function inside has no readable form.
void PrintTo(const DifferenceCase& c, std::ostream* os) {
    *os << c.name;
}

class BatteryStatusDifference : public ::testing::TestWithParam<DifferenceCase> {};

TEST_P(BatteryStatusDifference, ComparesAsPublishedAndSymmetrically) {
    BatteryStatus a = baseline();
    BatteryStatus b = baseline();
    GetParam().change(a, b);
    // Asked both ways round, because a check that looks at a flag or a list length on one side
    // only could give two answers for the same pair.
    EXPECT_EQ(a.isDifferent(b), GetParam().different);
    EXPECT_EQ(b.isDifferent(a), GetParam().different);
}

const DifferenceCase kDifferenceCases[] = {
    {"Identical", [](auto&, auto&) {}, false},
    {"OnlyTimestamp",
     [](auto&, auto& b) {
         b.timestamp.wall += std::chrono::hours(1);
         b.timestamp.mono += std::chrono::hours(1);
     },
     false},
    {"OnlyAdapterVoltage", [](auto&, auto& b) { b.adapterVoltage = 20; }, false},
    {"OnlyHealth", [](auto&, auto& b) { b.healthPercentage = 91; }, false},
    {"OnlyIdentityAndDesign",
     [](auto&, auto& b) {
         b.deviceName = "bq40z651";
         b.manufacturer = "SMP";
         b.serialNumber = "X";
         b.designCapacity = 5000;
         b.nominalCapacity = 4100;
         b.designCycleCount = 1200;
         b.adapterDescription = "pd charger";
         b.adapterInputVoltage = 20;
         b.adapterCurrent = 3;
     },
     false},
    {"OnlySampleDates",
     [](auto&, auto& b) {
         // These dates are unset by default, so the pair compared is a set date against none, a
         // stronger case than two unequal dates.
         b.powerSampleAt = SampleTime{};
         b.powerBreakdownSampleAt = SampleTime{};
         b.powerChannelsSampleAt = SampleTime{};
     },
     false},
    {"VoltageWithinTolerance",
     [](auto& a, auto& b) {
         // The gap is 0.009 V here and 0.011 V in the next case, which places the limit between
         // them without resting on an exact decimal boundary.
         a.voltage = 12.300;
         b.voltage = 12.309;
     },
     false},
    {"VoltageBeyondTolerance",
     [](auto& a, auto& b) {
         a.voltage = 12.300;
         b.voltage = 12.311;
     },
     true},
    {"TemperatureAtTolerance",
     [](auto& a, auto& b) {
         // 30.0, 30.5 and their gap of 0.5 are exact in binary, so this pins the limit itself as
         // still equal; 0.51 in the next case is over it.
         a.temperature = 30.0;
         b.temperature = 30.5;
     },
     false},
    {"TemperatureBeyondTolerance",
     [](auto& a, auto& b) {
         a.temperature = 30.0;
         b.temperature = 30.51;
     },
     true},
    {"PowerAtTolerance",
     [](auto& a, auto& b) {
         // In binary the gap comes out a hair below 0.1, so it stays within a 0.1 W limit, while
         // the 0.11 W of the next case does not.
         a.power = -8.0;
         b.power = -8.1;
     },
     false},
    {"PowerBeyondTolerance",
     [](auto& a, auto& b) {
         a.power = -8.0;
         b.power = -8.11;
     },
     true},
    {"AdapterPowerBeyondTolerance",
     [](auto& a, auto& b) {
         a.adapterInputPower = 45.0;
         b.adapterInputPower = 45.11;
     },
     true},
    {"SystemLoadWithinTolerance",
     [](auto& a, auto& b) {
         a.systemLoadPower = 8.0;
         b.systemLoadPower = 8.05;
     },
     false},
    {"BatteryPowerBeyondTolerance",
     [](auto& a, auto& b) {
         a.batteryChargePower = 1.0;
         b.batteryChargePower = 1.2;
     },
     true},
    {"ComponentsIgnoredWithoutBreakdown",
     [](auto& a, auto& b) {
         // Neither side sets hasPowerBreakdown, so even a 3 W gap in the components must not
         // count.
         a.cpuPower = 1;
         b.cpuPower = 4;
         a.otherPower = 0;
         b.otherPower = 3;
     },
     false},
    {"ComponentsComparedWithBothBreakdowns",
     [](auto& a, auto& b) {
         // Set on both sides at once, so the flag itself is equal and only the 3 W gap in cpuPower
         // can make the records differ.
         a.hasPowerBreakdown = b.hasPowerBreakdown = true;
         a.cpuPower = 1;
         b.cpuPower = 4;
     },
     true},
    {"ComponentWithinToleranceWithBreakdowns",
     [](auto& a, auto& b) {
         a.hasPowerBreakdown = b.hasPowerBreakdown = true;
         a.usbPower = 1;
         b.usbPower = 1.05;
     },
     false},
    {"PercentageNaNOnBothSides",
     [](auto& a, auto& b) {
         // NaN is unequal to itself, so an exact comparison reports a difference even though both
         // sides hold the same value.
         a.percentage = kNaN;
         b.percentage = kNaN;
     },
     true},
    {"VoltageNaNNeverCounts",
     [](auto& a, auto& b) {
         // The gap to NaN is NaN, and "greater than the tolerance" is false for it. Rewriting the
         // check as "not within tolerance" would turn this result round.
         a.voltage = kNaN;
         b.voltage = 99;
     },
     false},
    {"AmperageByOne",
     [](auto& a, auto& b) {
         a.amperage = -1500;
         b.amperage = -1501;
     },
     true},
    {"HardwarePercentageTiny",
     [](auto& a, auto& b) {
         // A gap of 0.0000001 is enough, so this percentage has no tolerance, unlike voltage or
         // power.
         a.hardwarePercentage = 79.5;
         b.hardwarePercentage = 79.5000001;
     },
     true},
    {"PluggedIn", [](auto&, auto& b) { b.isPluggedIn = true; }, true},
    {"Supplying", [](auto&, auto& b) { b.isBatterySupplyingSystem = true; }, true},
    {"LowPowerMode", [](auto&, auto& b) { b.isLowPowerMode = true; }, true},
    {"TimeToEmpty", [](auto&, auto& b) { b.timeToEmpty = 120; }, true},
    {"CycleCount", [](auto&, auto& b) { b.cycleCount = 1; }, true},
    {"EstimatedFlag", [](auto&, auto& b) { b.powerBreakdownIsEstimated = true; }, true},
    {"PortListLength", [](auto&, auto& b) { b.typeCPorts.push_back(TypeCPortInfo{}); }, true},
    {"PortMeasuredOutbound",
     [](auto& a, auto& b) {
         a.typeCPorts.push_back(TypeCPortInfo{});
         // The list is copied first, so the lengths match and only the one changed field inside
         // the port can decide.
         b.typeCPorts = a.typeCPorts;
         b.typeCPorts[0].measuredOutboundWatts = 0.2;
     },
     true},
    {"ChannelWatts",
     [](auto& a, auto& b) {
         PowerChannelReading r;
         r.id = "x";
         r.watts = 1.0;
         // The list takes its own copy of the reading, so changing r.watts afterwards affects only
         // what b receives.
         a.powerChannels = {r};
         r.watts = 1.0000001;
         b.powerChannels = {r};
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Table, BatteryStatusDifference, ::testing::ValuesIn(kDifferenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BatteryStatusDefaults, DefaultRecordIsEmptyWithDesignCycleLifeAndDashes) {
    BatteryStatus s;
    EXPECT_EQ(s.designCycleCount, 1000);
    EXPECT_TRUE(s.deviceName.empty());
    EXPECT_TRUE(s.manufacturer.empty());
    EXPECT_TRUE(s.adapterDescription.empty());
    EXPECT_TRUE(s.typeCPorts.empty());
    EXPECT_TRUE(s.powerChannels.empty());
    EXPECT_FALSE(s.powerSampleAt);
    EXPECT_FALSE(s.powerBreakdownSampleAt);
    EXPECT_FALSE(s.powerChannelsSampleAt);
    EXPECT_FALSE(s.hasBatterySample);
    EXPECT_EQ(s.menubarTimeText(), "--");
    EXPECT_EQ(s.chineseTimeText(), "--");
    // The second record is created later than the first, yet the two must compare equal.
    EXPECT_FALSE(s.isDifferent(BatteryStatus()));
}

TEST(BatteryStatusDefaults, TimestampComesFromTheRuntimeClock) {
    platform::VirtualRuntime runtime;
    // The clock is set before the record is created, because the record takes its timestamp while
    // it is being constructed. The runtime is not passed in; the record finds it by itself.
    runtime.virtualClock().setWallNow(platform::dateFromReferenceSeconds(800'000'000));
    BatteryStatus s;
    EXPECT_EQ(s.timestamp.wall, runtime.wallNow());
    EXPECT_EQ(s.timestamp.mono, runtime.now());
}

// Durations are in minutes: 125 reads as 2 hours and 5 minutes. Both durations can be filled in,
// which shows that the plug and charging states choose the one to display.
struct TimeCase {
    const char* name;
    bool pluggedIn;
    bool charging;
    std::int64_t toFull;
    std::int64_t toEmpty;
    const char* menubar;
    const char* chinese;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.name;
}

class BatteryStatusTimeText : public ::testing::TestWithParam<TimeCase> {};

TEST_P(BatteryStatusTimeText, ShowsTheRemainingTime) {
    const auto& c = GetParam();
    BatteryStatus s;
    s.isPluggedIn = c.pluggedIn;
    s.isCharging = c.charging;
    s.timeToFull = c.toFull;
    s.timeToEmpty = c.toEmpty;
    EXPECT_EQ(s.menubarTimeText(), c.menubar);
    EXPECT_EQ(s.chineseTimeText(), c.chinese);
}

const TimeCase kTimeCases[] = {
    {"Charging59", true, true, 59, 0, "0h59m", "59 分钟"},
    {"Charging60", true, true, 60, 0, "1h0m", "1 小时 0 分"},
    {"Charging125", true, true, 125, 0, "2h5m", "2 小时 5 分"},
    {"PluggedNotCharging", true, false, 125, 300, "--", "--"},
    {"ChargingUnknown", true, true, 0, 300, "--", "--"},
    {"OnBattery45", false, false, 10, 45, "0h45m", "45 分钟"},
    {"OnBatteryOneMinute", false, false, 0, 1, "0h1m", "1 分钟"},
    {"OnBatteryZero", false, true, 90, 0, "--", "--"},
    {"OnBatteryNegative", false, false, 0, -5, "--", "--"},
    {"OnBatteryLong", false, false, 0, 725, "12h5m", "12 小时 5 分"},
};

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, BatteryStatusTimeText, ::testing::ValuesIn(kTimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
