/*
 * Checks how a battery's registry dictionary becomes a BatteryStatus. A table row starts from the
 * same laptop entry, applies its edit, puts the result into a fake registry, reads it back through
 * readFromIOKit and runs its check on the record. Since an edit touches only what differs from the
 * base entry, the rows isolate source precedence, unit conversion, wrong types and fallbacks.
 * Separate tests cover reads that yield no record, the time stamp, and the conversion of a single
 * value to a number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "app/telemetry/battery_registry_reader.h"
#include "platform/runtime.h"
#include "tests/telemetry/telemetry_fakes.h"

using namespace voltaro::telemetry;
using platform::Dictionary;
using platform::Value;

namespace {

// A plausible entry of a laptop on battery.
Dictionary laptopOnBattery() {
    // The figures agree with each other: 3344 of 4400 is 76 %, the same as CurrentCapacity, and
    // 4400 of 5000 is 88 % health. Rows that leave a key alone rely on its value here, so changing
    // one number can break several checks.
    return Dictionary{
        {"DeviceName", "bq40z651"},
        {"Serial", "F8Y2411ABC"},
        {"CurrentCapacity", 76},
        {"AppleRawMaxCapacity", 4400},
        {"AppleRawCurrentCapacity", 3344},
        {"DesignCapacity", 5000},
        {"NominalChargeCapacity", 4500},
        {"CycleCount", 212},
        {"DesignCycleCount9C", 1000},
        {"Temperature", 3055},
        {"Voltage", 12301},
        {"Amperage", -1500},
        {"IsCharging", false},
        {"ExternalConnected", false},
        {"FullyCharged", false},
        {"AvgTimeToFull", 65535},
        {"AvgTimeToEmpty", 185},
    };
}

struct ReadCase {
    const char* name;
    // Runs on a fresh copy of the base entry, so no row sees another row's changes.
    std::function<void(Dictionary&)> edit;
    std::function<void(const BatteryStatus&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class RegistryRead : public ::testing::TestWithParam<ReadCase> {
protected:
    // Supplies the clock that readFromIOKit takes; the fixture is built anew for each row.
    platform::VirtualRuntime runtime;
};

TEST_P(RegistryRead, FillsTheRecordFromTheEntry) {
    Dictionary properties = laptopOnBattery();
    GetParam().edit(properties);
    voltaro::testing::FakeRegistry registry;
    registry.setBattery(properties);
    auto status = readFromIOKit(registry, runtime.clock());
    // Stops the row here when there is no record, because the next line dereferences it.
    ASSERT_TRUE(status);
    GetParam().check(*status);
}

const ReadCase kReadCases[] = {
    {"PlainLaptop", [](Dictionary&) {},
     [](const BatteryStatus& s) {
         EXPECT_EQ(s.deviceName, "bq40z651");
         EXPECT_EQ(s.serialNumber, "F8Y2411ABC");
         // The base entry has no manufacturer key, and a missing text reads as empty.
         EXPECT_EQ(s.manufacturer, "");
         EXPECT_EQ(s.maxCapacity, 4400);
         EXPECT_EQ(s.currentCapacity, 3344);
         EXPECT_EQ(s.designCapacity, 5000);
         EXPECT_EQ(s.nominalCapacity, 4500);
         EXPECT_DOUBLE_EQ(s.macOSPercentage, 76);
         EXPECT_DOUBLE_EQ(s.percentage, 76);
         EXPECT_DOUBLE_EQ(s.hardwarePercentage, 76);
         // Full capacity over design capacity: 4400 / 5000 = 88 %.
         EXPECT_DOUBLE_EQ(s.healthPercentage, 88);
         EXPECT_TRUE(s.hasBatterySample);
         EXPECT_EQ(s.cycleCount, 212);
         // The raw value is in hundredths of a degree: 3055 becomes 30.55. Voltage below goes from
         // millivolts to volts, while amperage keeps its raw unit.
         EXPECT_DOUBLE_EQ(s.temperature, 30.55);
         EXPECT_DOUBLE_EQ(s.voltage, 12.301);
         EXPECT_EQ(s.amperage, -1500);
         EXPECT_EQ(s.power, 0);  // the service computes it
         // The raw 65535 is published as 0, whereas an ordinary value such as 185 passes
         // unchanged.
         EXPECT_EQ(s.timeToFull, 0);
         EXPECT_EQ(s.timeToEmpty, 185);
         EXPECT_FALSE(s.hasLivePowerTelemetry);
         EXPECT_EQ(s.adapterWattage, 0);
     }},
    {"RawMaxBeatsPlain",
     [](Dictionary& d) {
         // Both sources are present with different values, so the result shows which one was
         // taken.
         d["FullChargeCapacity"] = 4400;
         d["AppleRawMaxCapacity"] = 4500;
     },
     [](const BatteryStatus& s) { EXPECT_EQ(s.maxCapacity, 4500); }},
    {"NestedBeatsRaw",
     [](Dictionary& d) {
         d["AppleRawMaxCapacity"] = 4500;
         d["BatteryData"] = Dictionary{{"FullChargeCapacity", 4300}};
     },
     [](const BatteryStatus& s) { EXPECT_EQ(s.maxCapacity, 4300); }},
    {"BatteryDataNotADictionary", [](Dictionary& d) { d["BatteryData"] = "broken"; },
     [](const BatteryStatus& s) { EXPECT_EQ(s.maxCapacity, 4400); }},
    {"PlainOnlyWhenNothingElse",
     [](Dictionary& d) {
         // The raw key has to go first, since it outranks FullChargeCapacity whenever both exist.
         d.erase("AppleRawMaxCapacity");
         d["FullChargeCapacity"] = 4100;
     },
     [](const BatteryStatus& s) { EXPECT_EQ(s.maxCapacity, 4100); }},
    {"WrongTypeSkipsToNextSource",
     [](Dictionary& d) {
         // The nested source would normally win, but its value is text. It is not parsed into
         // 3000; the search moves on to the raw 3344.
         d["BatteryData"] = Dictionary{{"RemainingCapacity", "3000"}};
     },
     [](const BatteryStatus& s) { EXPECT_EQ(s.currentCapacity, 3344); }},
    {"ZeroLevelFallsBackToCapacities",
     [](Dictionary& d) {
         // A level of 0 does not count as a usable percentage, so 2000 / 4000 gives 50.
         // macOSPercentage still shows the reported 0.
         d["CurrentCapacity"] = 0;
         d["AppleRawCurrentCapacity"] = 2000;
         d["AppleRawMaxCapacity"] = 4000;
     },
     [](const BatteryStatus& s) {
         EXPECT_DOUBLE_EQ(s.percentage, 50);
         EXPECT_DOUBLE_EQ(s.macOSPercentage, 0);
         EXPECT_TRUE(s.hasBatterySample);
     }},
    {"LevelFromTheSystem",
     [](Dictionary& d) {
         // The two sources disagree on purpose: the system's 80 becomes the percentage, and 2000 /
         // 4000 = 50 stays visible as the hardware figure.
         d["CurrentCapacity"] = 80;
         d["AppleRawCurrentCapacity"] = 2000;
         d["AppleRawMaxCapacity"] = 4000;
     },
     [](const BatteryStatus& s) {
         EXPECT_DOUBLE_EQ(s.percentage, 80);
         EXPECT_DOUBLE_EQ(s.hardwarePercentage, 50);
     }},
    {"NoLevelNoCapacity",
     [](Dictionary& d) {
         // The current capacity of 3344 remains, but without a maximum there is nothing to divide
         // by. All the ratios stay 0 and the record is marked as having no sample.
         d.erase("CurrentCapacity");
         d.erase("AppleRawMaxCapacity");
     },
     [](const BatteryStatus& s) {
         EXPECT_FALSE(s.hasBatterySample);
         EXPECT_EQ(s.percentage, 0);
         EXPECT_EQ(s.hardwarePercentage, 0);
         EXPECT_EQ(s.healthPercentage, 0);
     }},
    {"NoLevelButCapacity", [](Dictionary& d) { d.erase("CurrentCapacity"); },
     [](const BatteryStatus& s) {
         // Capacities alone are enough for a sample: 3344 / 4400 supplies the 76 % that the erased
         // key would have given.
         EXPECT_TRUE(s.hasBatterySample);
         EXPECT_DOUBLE_EQ(s.percentage, 76);
     }},
    {"LevelAsFloatNumber", [](Dictionary& d) { d["CurrentCapacity"] = 81.0; },
     [](const BatteryStatus& s) { EXPECT_DOUBLE_EQ(s.macOSPercentage, 81); }},
    {"FractionalAmperageIsMissing", [](Dictionary& d) { d["Amperage"] = -1500.5; },
     [](const BatteryStatus& s) { EXPECT_EQ(s.amperage, 0); }},
    {"DesignCycleDefault", [](Dictionary& d) { d.erase("DesignCycleCount9C"); },
     [](const BatteryStatus& s) { EXPECT_EQ(s.designCycleCount, 1000); }},
    {"DesignCycleGiven", [](Dictionary& d) { d["DesignCycleCount9C"] = 1500; },
     [](const BatteryStatus& s) { EXPECT_EQ(s.designCycleCount, 1500); }},
    {"TimeToFull95",
     [](Dictionary& d) {
         // Mirrors the base entry: now the time to full is real and the time to empty holds 65535,
         // which reads as 0.
         d["AvgTimeToFull"] = 95;
         d["AvgTimeToEmpty"] = 65535;
     },
     [](const BatteryStatus& s) {
         EXPECT_EQ(s.timeToFull, 95);
         EXPECT_EQ(s.timeToEmpty, 0);
     }},
    {"FlagsAsNumbers",
     [](Dictionary& d) {
         // The number 1 is accepted as true, but the text "yes" is not a flag and leaves the field
         // false.
         d["IsCharging"] = 1;
         d["ExternalConnected"] = true;
         d["FullyCharged"] = "yes";
     },
     [](const BatteryStatus& s) {
         EXPECT_TRUE(s.isCharging);
         EXPECT_TRUE(s.isPluggedIn);
         EXPECT_FALSE(s.isFullyCharged);
     }},
    {"AdapterDetails",
     [](Dictionary& d) {
         // Watts are taken as they are; voltage and current are divided by 1000, so 20000 becomes
         // 20.0 and 4800 becomes 4.8.
         d["AdapterDetails"] =
             Dictionary{{"Watts", 96}, {"Description", "pd charger"}, {"AdapterVoltage", 20000}, {"Current", 4800}};
     },
     [](const BatteryStatus& s) {
         EXPECT_EQ(s.adapterWattage, 96);
         EXPECT_EQ(s.adapterDescription, "pd charger");
         EXPECT_DOUBLE_EQ(s.adapterVoltage, 20.0);
         EXPECT_DOUBLE_EQ(s.adapterCurrent, 4.8);
     }},
    {"AdapterVoltageFallsBackToVoltage",
     [](Dictionary& d) {
         // With no AdapterVoltage the plain Voltage is used, and a floating-point number is as
         // good as an integer. The absent watts and description keep their defaults.
         d["AdapterDetails"] = Dictionary{{"Voltage", 15000.0}, {"Current", 0}};
     },
     [](const BatteryStatus& s) {
         EXPECT_DOUBLE_EQ(s.adapterVoltage, 15.0);
         EXPECT_EQ(s.adapterCurrent, 0);
         EXPECT_EQ(s.adapterWattage, 0);
         EXPECT_EQ(s.adapterDescription, "");
     }},
    {"AdapterDetailsNotADictionary",
     [](Dictionary& d) {
         d["AdapterDetails"] = platform::Array{1, 2};
     },
     [](const BatteryStatus& s) {
         EXPECT_EQ(s.adapterWattage, 0);
         EXPECT_EQ(s.adapterVoltage, 0);
     }},
    {"TelemetryInMilliwatts",
     [](Dictionary& d) {
         // Power values are divided by 1000 to give watts, so 45000 becomes 45. The base entry has
         // no such dictionary, which is why PlainLaptop expects no live telemetry.
         d["PowerTelemetryData"] = Dictionary{
             {"SystemPowerIn", 45000}, {"SystemLoad", 20000}, {"BatteryPower", 25000}, {"SystemVoltageIn", 20100}};
     },
     [](const BatteryStatus& s) {
         EXPECT_TRUE(s.hasLivePowerTelemetry);
         EXPECT_DOUBLE_EQ(s.adapterInputPower, 45);
         EXPECT_DOUBLE_EQ(s.systemLoadPower, 20);
         EXPECT_DOUBLE_EQ(s.batteryChargePower, 25);
         EXPECT_DOUBLE_EQ(s.adapterInputVoltage, 20.1);
         EXPECT_TRUE(s.powerSampleAt);
     }},
    {"TelemetryBatteryAtBound",
     [](Dictionary& d) {
         // The bound itself is still valid: -500000 gives -500 W. Zero input and zero load also
         // count as live readings.
         d["PowerTelemetryData"] = Dictionary{{"SystemPowerIn", 0}, {"SystemLoad", 0}, {"BatteryPower", -500000}};
     },
     [](const BatteryStatus& s) {
         EXPECT_TRUE(s.hasLivePowerTelemetry);
         EXPECT_DOUBLE_EQ(s.batteryChargePower, -500);
     }},
    {"TelemetryBatteryBeyondBound",
     [](Dictionary& d) {
         // One milliwatt past the bound discards the whole power group, including the plausible
         // 45000 input, and leaves no sample time. The input voltage is judged separately and
         // survives.
         d["PowerTelemetryData"] = Dictionary{
             {"SystemPowerIn", 45000}, {"SystemLoad", 20000}, {"BatteryPower", -500001}, {"SystemVoltageIn", 20000}};
     },
     [](const BatteryStatus& s) {
         EXPECT_FALSE(s.hasLivePowerTelemetry);
         EXPECT_EQ(s.adapterInputPower, 0);
         EXPECT_EQ(s.batteryChargePower, 0);
         EXPECT_FALSE(s.powerSampleAt);
         EXPECT_DOUBLE_EQ(s.adapterInputVoltage, 20.0);
     }},
    {"TelemetryWithoutLoad",
     [](Dictionary& d) {
         // Input and battery power are not published without the load; the three figures stand or
         // fall together.
         d["PowerTelemetryData"] = Dictionary{{"SystemPowerIn", 45000}, {"BatteryPower", 25000}};
     },
     [](const BatteryStatus& s) {
         EXPECT_FALSE(s.hasLivePowerTelemetry);
         EXPECT_EQ(s.adapterInputPower, 0);
     }},
    {"TelemetryNegativeInput",
     [](Dictionary& d) {
         // Input power may not be negative, unlike battery power, which is accepted below zero in
         // TelemetryBatteryAtBound.
         d["PowerTelemetryData"] = Dictionary{{"SystemPowerIn", -1}, {"SystemLoad", 100}, {"BatteryPower", 0}};
     },
     [](const BatteryStatus& s) { EXPECT_FALSE(s.hasLivePowerTelemetry); }},
    {"TelemetryNonFinite",
     [](Dictionary& d) {
         // Infinity in one power figure rejects the group, and a NaN voltage falls back to 0 on
         // its own path.
         d["PowerTelemetryData"] = Dictionary{{"SystemPowerIn", std::numeric_limits<double>::infinity()},
                                              {"SystemLoad", 100},
                                              {"BatteryPower", 0},
                                              {"SystemVoltageIn", std::nan("")}};
     },
     [](const BatteryStatus& s) {
         EXPECT_FALSE(s.hasLivePowerTelemetry);
         EXPECT_EQ(s.adapterInputVoltage, 0);
     }},
};

// The row name becomes the test's suffix, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, RegistryRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryReadFailure, NoBatteryEntryGivesNothing) {
    platform::VirtualRuntime runtime;
    voltaro::testing::FakeRegistry registry;
    EXPECT_FALSE(readFromIOKit(registry, runtime.clock()));
    registry.setBattery(laptopOnBattery());
    // The entry now exists but its properties cannot be read, which must also give no record
    // instead of one filled with defaults.
    registry.failProperties(true);
    EXPECT_FALSE(readFromIOKit(registry, runtime.clock()));
}

TEST(RegistryReadFailure, StampsTheRecordWithTheClock) {
    platform::VirtualRuntime runtime;
    // Moves the clock off its start, so a stamp left at the starting time would not match.
    runtime.advance(std::chrono::seconds(42));
    voltaro::testing::FakeRegistry registry;
    registry.setBattery(laptopOnBattery());
    auto status = readFromIOKit(registry, runtime.clock());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->timestamp.mono, runtime.now());
    EXPECT_EQ(status->timestamp.wall, runtime.wallNow());
}

// Booleans convert as well, and false gives 0.0, which is distinct from no value. Text is not
// parsed even when it holds digits; an empty value, an array and a null pointer give no value.
TEST(NumericValue, ConvertsNumbersOnly) {
    EXPECT_EQ(numericValue(Value(20000)), 20000.0);
    EXPECT_EQ(numericValue(Value(12.5)), 12.5);
    EXPECT_EQ(numericValue(Value(true)), 1.0);
    EXPECT_EQ(numericValue(Value(false)), 0.0);
    EXPECT_FALSE(numericValue(Value("20000")));
    EXPECT_FALSE(numericValue(Value()));
    EXPECT_FALSE(numericValue(Value(platform::Array{})));
    EXPECT_FALSE(numericValue(nullptr));
}

}  // namespace
