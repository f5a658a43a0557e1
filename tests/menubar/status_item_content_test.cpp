/*
 * Checks how a battery reading becomes the status item's picture and text. The first tests give a
 * BatteryStatus and a charge mode to candidateIconState() and compare the flags, then check the
 * cache key built from level and flags. The later ones pass a reading and the settings through
 * menuBarExtraSegments() to get short texts, which joinSegments() puts on one line. The segment
 * tests share a base reading and change just the fields or settings they are about.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/menubar/status_item_content.h"
#include "platform/runtime.h"
#include "tests/support/sandbox.h"

using namespace voltaro::menubar;
using voltaro::control::ChargeMode;
using voltaro::telemetry::BatteryStatus;

namespace {

// The sample flag is set because a level without it does not count as a reading, as the low
// battery test shows by clearing it.
BatteryStatus reading(double percentage) {
    BatteryStatus s;
    s.hasBatterySample = true;
    s.percentage = percentage;
    return s;
}

// Each row is compared as a whole state, so a flag the row does not name must be at its default.
// The level is 60 throughout, which keeps the low battery flag out of the table although its
// setting is on.
TEST(CandidateIconState, TheTableOfPowerFlows) {
    struct Case {
        const char* name;
        BatteryStatus status;
        ChargeMode mode;
        MenuBarVisualState expected;
        bool adapter;
    };
    // Positive battery power flows into the battery, negative out of it. A flow of 12 is charging
    // and 0.1 is idle, but 0.2 with the supplying flag set counts as flowing out. An adapter power
    // of 0 makes the adapter absent even when `plugged` is true.
    auto live = [](double battery, double adapter, bool plugged, bool supplying = false, bool charging = false) {
        BatteryStatus s = reading(60);
        s.hasLivePowerTelemetry = true;
        s.batteryChargePower = battery;
        s.adapterInputPower = adapter;
        s.isPluggedIn = plugged;
        s.isBatterySupplyingSystem = supplying;
        s.isCharging = charging;
        return s;
    };
    // Live telemetry stays off here, so `power` and the plain flags decide: plugged in with -2 is
    // supplementing, while unplugged with -9 sets no flag at all.
    auto registry = [](bool plugged, double power, bool charging = false, bool supplying = false) {
        BatteryStatus s = reading(60);
        s.isPluggedIn = plugged;
        s.power = power;
        s.isCharging = charging;
        s.isBatterySupplyingSystem = supplying;
        return s;
    };
    // Two rows share this reading, unplugged with 20 V at the input, so the charge mode alone
    // makes the difference: limited takes the adapter as present, normal does not.
    BatteryStatus limitedByVoltage = registry(false, 0);
    limitedByVoltage.adapterInputVoltage = 20;
    std::vector<Case> cases = {
        {"live: battery out with adapter power is supplementing",
         live(-3, 40, true),
         ChargeMode::normal,
         {.isSupplementing = true},
         true},
        {"live: small flow while supplying counts as out",
         live(0.2, 40, true, true),
         ChargeMode::normal,
         {.isSupplementing = true},
         true},
        {"live: into the battery is charging", live(12, 40, true), ChargeMode::normal, {.isCharging = true}, true},
        {"live: idle on the adapter is plugged idle",
         live(0.1, 15, true),
         ChargeMode::limited,
         {.isPluggedIdle = true},
         true},
        {"live: an adapter without input power is absent",
         live(-8, 0, true),
         ChargeMode::discharging,
         {.isDischarging = true},
         false},
        {"live: discharging with adapter power is not discharging",
         live(-8, 25, true),
         ChargeMode::discharging,
         {.isSupplementing = true},
         true},
        {"registry: on battery", registry(false, -9), ChargeMode::normal, {}, false},
        {"registry: plugged and drawing is supplementing",
         registry(true, -2),
         ChargeMode::normal,
         {.isSupplementing = true},
         true},
        {"registry: plugged and charging", registry(true, 20, true), ChargeMode::normal, {.isCharging = true}, true},
        {"limited: 20 V at the input counts as plugged in",
         limitedByVoltage,
         ChargeMode::limited,
         {.isPluggedIdle = true},
         true},
        {"normal: 20 V at the input alone is not plugged in", limitedByVoltage, ChargeMode::normal, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = candidateIconState(c.status, c.mode, true);
        EXPECT_EQ(got.state, c.expected);
        EXPECT_EQ(got.isAdapterPresent, c.adapter);
    }
}

// The level is rounded before the comparison: 19.4 becomes 19 and warns, 19.5 becomes 20 and does
// not. The later cases use levels that would warn or have no number, and break one condition at a
// time.
TEST(CandidateIconState, LowBatteryNeedsTheSettingARealReadingAndARoundedLevelBelowTwenty) {
    EXPECT_TRUE(candidateIconState(reading(19.4), ChargeMode::normal, true).state.isLowPower);
    EXPECT_FALSE(candidateIconState(reading(19.5), ChargeMode::normal, true).state.isLowPower);
    EXPECT_FALSE(candidateIconState(reading(10), ChargeMode::normal, false).state.isLowPower);
    BatteryStatus noSample = reading(10);
    noSample.hasBatterySample = false;
    EXPECT_FALSE(candidateIconState(noSample, ChargeMode::normal, true).state.isLowPower);
    EXPECT_FALSE(candidateIconState(reading(std::numeric_limits<double>::quiet_NaN()), ChargeMode::normal, true)
                     .state.isLowPower);
    BatteryStatus charging = reading(10);
    charging.isCharging = true;
    EXPECT_FALSE(candidateIconState(charging, ChargeMode::normal, true).state.isLowPower);
}

// The key holds the rounded level, five state flags with charging first, then the three boolean
// arguments in order. A flag missing from it would let two different pictures share one cache
// entry.
TEST(IconCacheKey, NamesTheLevelAndEveryFlagInOrder) {
    EXPECT_EQ(iconCacheKey(79.5, {.isCharging = true}, true, false, true),
              "glyph_iOS_80_true_false_false_false_false_true_false_true");
    // A level that is not a number gets the fixed text nan, as converting it to an integer is
    // undefined in C++.
    EXPECT_EQ(iconCacheKey(std::numeric_limits<double>::quiet_NaN(), {}, false, true, false),
              "glyph_iOS_nan_false_false_false_false_false_false_true_false");
}

class SegmentsTest : public ::testing::Test {
protected:
    // Declaration order matters: the logger needs the runtime and the sandbox, and the settings
    // need the logger. Destruction runs the other way.
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    voltaro::core::AppLogger logger{&runtime, sandbox.home() / "logs"};
    voltaro::core::SettingsManager settings{platform::UserDefaults::kStandardDomain, logger};

    // The values sit where formatting shows: 91.5 rounds to 92%, 31.26 to 31.3°C, and 125 minutes
    // become 2h5m. Current and power are negative, and their texts drop the sign: -1534 becomes
    // 1.53A and -18.9 becomes 19W.
    BatteryStatus status() {
        BatteryStatus s = reading(70);
        s.healthPercentage = 91.5;
        s.cycleCount = 123;
        s.temperature = 31.26;
        s.isPluggedIn = false;
        s.timeToEmpty = 125;
        s.amperage = -1534;
        s.voltage = 12.346;
        s.power = -18.9;
        return s;
    }
    // Reads the settings at the time of the call, so a test changes them first.
    std::vector<std::string> texts(const BatteryStatus& s) {
        std::vector<std::string> out;
        for (auto& segment : menuBarExtraSegments(s, settings)) out.push_back(segment.text);
        return out;
    }
};

// The reading also holds current, voltage and power, which are missing from the result because
// their settings are off by default.
TEST_F(SegmentsTest, TheDefaultReadingsInTableOrder) {
    EXPECT_EQ(texts(status()), (std::vector<std::string>{"92%", "123次", "31.3°C", "2h5m"}));
}

TEST_F(SegmentsTest, EveryReadingWithItsFormat) {
    for (auto* s : {&settings.showCurrent, &settings.showVoltage, &settings.showPower, &settings.showAdapterCurrent,
                    &settings.showAdapterVoltage, &settings.showAdapterPower})
        s->set(true);
    BatteryStatus s = status();
    s.adapterCurrent = 1.5;
    s.adapterVoltage = 20.04;
    s.adapterWattage = 96;
    EXPECT_EQ(texts(s), (std::vector<std::string>{"92%", "123次", "31.3°C", "2h5m", "1.53A", "12.35V", "19W", "1.50A",
                                                  "20.0V", "96W"}));
    // With live telemetry the power text comes from batteryChargePower instead of `power`, so 19W
    // turns into 7W. Index 6 is that text, after the four default readings, current and voltage.
    s.hasLivePowerTelemetry = true;
    s.batteryChargePower = -7.4;
    EXPECT_EQ(texts(s)[6], "7W");
}

// The settings are on but status() leaves the adapter fields unset, so the four default texts
// remain and no zero is shown.
TEST_F(SegmentsTest, AdapterReadingsNeedAValueAboveZero) {
    settings.showAdapterCurrent.set(true);
    settings.showAdapterVoltage.set(true);
    settings.showAdapterPower.set(true);
    EXPECT_EQ(texts(status()).size(), 4u);
}

TEST_F(SegmentsTest, EverySettingOffGivesNoText) {
    for (auto* s :
         {&settings.showMaxCapacity, &settings.showCycleCount, &settings.showTemperature, &settings.showTimeRemaining})
        s->set(false);
    EXPECT_TRUE(menuBarExtraSegments(status(), settings).empty());
    // Spacing goes between segments, so an empty list gives an empty string and not six spaces.
    EXPECT_EQ(joinSegments({}, 6), "");
}

// The order setting moves readings but does not switch them on: "voltage" is named second and
// still gives no text. Health and cycles, which it does not name, follow in table order.
TEST_F(SegmentsTest, TheUserOrderComesFirstAndUnknownIdsAreLeftOut) {
    settings.menubarItemOrder.set({"time", "voltage", "temp"});
    EXPECT_EQ(texts(status()), (std::vector<std::string>{"2h5m", "31.3°C", "92%", "123次"}));
}

// The segment keeps its first place with dashes for digits, instead of dropping out or printing
// inf.
TEST_F(SegmentsTest, ANonFiniteHealthShowsNoNumber) {
    BatteryStatus s = status();
    s.healthPercentage = std::numeric_limits<double>::infinity();
    EXPECT_EQ(texts(s)[0], "--%");
}

// Spacing is the total number of spaces with a minimum of one: 6 gives six, while 1, 0 and -5 all
// give one, so two readings never run together.
TEST(JoinSegments, SpacingOfZeroOrOneGivesOneSpace) {
    std::vector<voltaro::core::MenubarSegment> two{{"a", "92%"}, {"b", "31.3°C"}};
    EXPECT_EQ(joinSegments(two, 0), "92% 31.3°C");
    EXPECT_EQ(joinSegments(two, 1), "92% 31.3°C");
    EXPECT_EQ(joinSegments(two, 6), "92%      31.3°C");
    EXPECT_EQ(joinSegments(two, -5), "92% 31.3°C");
}

}  // namespace
