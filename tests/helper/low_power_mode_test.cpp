/*
 * Checks the parsing of power settings text for the lowpowermode flag, first in a plain run of
 * lines, then split between a battery and an adapter section. Results are optional booleans, so a
 * value that is absent or unusable stays distinct from one that is off.
 */
#include "helper/low_power_mode.h"

#include <gtest/gtest.h>

namespace {

using voltaro::helper::lowPowerSettings;
using voltaro::helper::lowPowerValue;

TEST(LowPowerValueTest, ReadsTheFirstDecidingLine) {
    struct Case {
        const char* name;
        const char* output;
        std::optional<bool> expected;
    };
    // A line decides when it holds exactly two blank-separated fields, the name and 0 or 1. In the
    // multi-line case the value 2 and the three-field line are passed over, the 0 gives false, and
    // the 1 after it no longer counts.
    const Case cases[] = {
        {"indented, several blanks", "   lowpowermode      1\n", true},
        {"tab separated zero", "lowpowermode\t0", false},
        {"value 2 is not a value", " lowpowermode 2\n", std::nullopt},
        {"three fields", " lowpowermode 1 0\n", std::nullopt},
        {"other setting", " sleep 1\n", std::nullopt},
        {"skips bad lines to the first good one", "lowpowermode 2\nlowpowermode 1 0\n lowpowermode 0\nlowpowermode 1\n",
         false},
        {"empty output", "", std::nullopt},
        {"name only as prefix", " lowpowermodes 1\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(lowPowerValue(c.output), c.expected) << c.name;
}

TEST(LowPowerSettingsTest, ReadsEachPowerSourceSection) {
    const char* output =
        "Battery Power:\n"
        " lowpowermode         1\n"
        " sleep                1\n"
        "AC Power:\n"
        " lowpowermode         0\n"
        " sleep                0\n";
    auto s = lowPowerSettings(output);
    EXPECT_EQ(s.battery, true);
    EXPECT_EQ(s.adapter, false);
}

TEST(LowPowerSettingsTest, MissingSectionsAndStrayLines) {
    struct Case {
        const char* name;
        const char* output;
        std::optional<bool> battery;
        std::optional<bool> adapter;
    };
    // Inside a section the last value wins, the reverse of lowPowerValue: 1 followed by 0 under AC
    // Power gives false. Values under no title, or under an unknown one, reach neither field.
    const Case cases[] = {
        {"no AC line", "Battery Power:\n lowpowermode 1\nAC Power:\n sleep 1\n", true, std::nullopt},
        {"value before any section is ignored", " lowpowermode 1\nAC Power:\n lowpowermode 1\n", std::nullopt, true},
        {"unknown section is dropped", "UPS Power:\n lowpowermode 1\n", std::nullopt, std::nullopt},
        {"later value replaces earlier", "AC Power:\n lowpowermode 1\n lowpowermode 0\n", std::nullopt, false},
        {"titles trimmed", "  Battery Power:  \n lowpowermode 0\n", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = lowPowerSettings(c.output);
        EXPECT_EQ(s.battery, c.battery) << c.name;
        EXPECT_EQ(s.adapter, c.adapter) << c.name;
    }
}

}  // namespace
