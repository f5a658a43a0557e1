/*
 * Checks how settings with a fixed set of choices turn into stored text and back, and how the
 * popover and menu bar layout follow from stored lists and flags. The layout tests use a
 * SettingsManager on the standard domain: they set an order or a flag, call a helper, and compare
 * the result with the manager's fields or with the defaults store itself. Computing a widget order
 * leaves the stored list alone, while presets and widget keys write through to the store.
 */
#include <gtest/gtest.h>

#include "app/core/app_logger.h"
#include "app/core/setting_enums.h"
#include "app/core/settings_manager.h"
#include "platform/runtime.h"
#include "tests/support/sandbox.h"

using namespace voltaro::core;
using platform::UserDefaults;
using platform::Value;

TEST(SettingEnumsTest, RawValuesMatchExactly) {
    EXPECT_EQ(fromRawValue<AppearanceMode>("dark"), AppearanceMode::dark);
    // Matching is case-sensitive and goes by the stored text, not by the C++ name: english is
    // stored as "en", so "english" below finds nothing.
    EXPECT_EQ(fromRawValue<AppearanceMode>("Dark"), std::nullopt);
    EXPECT_EQ(fromRawValue<AppLanguage>("en"), AppLanguage::english);
    EXPECT_EQ(fromRawValue<AppLanguage>("english"), std::nullopt);
    EXPECT_EQ(rawValue(AppLanguage::chinese), "zh-Hans");
    EXPECT_EQ(rawValue(LowPowerModePolicy::adapterOnly), "adapterOnly");
    EXPECT_EQ(rawValue(DisplayOffPolicy::mirrorMacOS), "mirrorMacOS");
    EXPECT_EQ(rawValue(MagSafeLEDMode::alwaysOff), "alwaysOff");
    EXPECT_EQ(allCases<LowPowerModePolicy>(),
              (std::vector<LowPowerModePolicy>{LowPowerModePolicy::alwaysOff, LowPowerModePolicy::alwaysOn,
                                               LowPowerModePolicy::batteryOnly, LowPowerModePolicy::adapterOnly}));
    EXPECT_EQ(settingFallback<EnergyUsageThreshold>(), EnergyUsageThreshold::medium);
    EXPECT_EQ(settingFallback<AccentColorChoice>(), AccentColorChoice::system);
    // This order also supplies the missing widgets, and the whole list when nothing is stored, in
    // the layout test below.
    EXPECT_EQ(popoverWidgetAllKeys(),
              (std::vector<std::string>{"highUsage", "specs", "powerMode", "health", "ports", "levelGraph", "tempGraph",
                                        "wattsGraph", "capacityGraph"}));
}

class LayoutHelpersTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    // Declaration order matters: the logger needs the runtime and the sandbox folder, and the
    // settings need the logger.
    AppLogger logger{&runtime, sandbox.home() / "logs"};
    SettingsManager settings{UserDefaults::kStandardDomain, logger};
};

TEST_F(LayoutHelpersTest, NormalizedWidgetOrderDropsUnknownKeepsRepeatsAppendsMissing) {
    struct Case {
        const char* name;
        std::vector<std::string> stored;
        std::vector<std::string> expected;
    };
    // For ports, bogus, specs the unknown name goes, the other two keep their places, and the
    // remaining seven follow in default order. A repeat is kept, so specs twice gives ten entries
    // for nine known keys.
    const std::vector<Case> cases = {
        {"unknown dropped",
         {"ports", "bogus", "specs"},
         {"ports", "specs", "highUsage", "powerMode", "health", "levelGraph", "tempGraph", "wattsGraph",
          "capacityGraph"}},
        {"repeat kept",
         {"specs", "specs"},
         {"specs", "specs", "highUsage", "powerMode", "health", "ports", "levelGraph", "tempGraph", "wattsGraph",
          "capacityGraph"}},
        {"empty", {}, popoverWidgetAllKeys()},
    };
    for (const auto& c : cases) {
        settings.popoverWidgetOrder.set(c.stored);
        EXPECT_EQ(settings.normalizedPopoverWidgetOrder(), c.expected) << c.name;
        EXPECT_EQ(settings.popoverWidgetOrder.get(), c.stored) << c.name << ": the stored order is not changed";
    }
}

TEST_F(LayoutHelpersTest, MenubarSegmentsFollowTheStoredOrderStably) {
    struct Case {
        const char* name;
        std::vector<std::string> order;
        std::vector<std::string> expectedIds;
    };
    // A segment is placed by the last position of its id in the order, and unlisted ones go behind
    // in the order they came. In a, b, a the last a is at 2 and b at 1, so b comes first and x
    // ends up last.
    const std::vector<Case> cases = {
        {"listed first", {"a", "b"}, {"a", "b", "x"}},
        {"empty order", {}, {"b", "x", "a"}},
        {"last position counts", {"a", "b", "a"}, {"b", "a", "x"}},
    };
    std::vector<MenubarSegment> segments{{"b", "B"}, {"x", "X"}, {"a", "A"}};
    for (const auto& c : cases) {
        settings.menubarItemOrder.set(c.order);
        auto ordered = settings.orderedMenubarSegments(segments);
        std::vector<std::string> ids;
        // Id and text are joined, so a segment that came back with the wrong text fails too.
        for (const auto& s : ordered) ids.push_back(s.id + "/" + s.text);
        std::vector<std::string> expected;
        for (const auto& id : c.expectedIds) {
            std::string upper = id;
            upper[0] = static_cast<char>(std::toupper(upper[0]));
            expected.push_back(id + "/" + upper);
        }
        EXPECT_EQ(ids, expected) << c.name;
    }
}

TEST_F(LayoutHelpersTest, PresetsSetFiveFlagsThenTheirName) {
    // Set beforehand to show that presets leave it alone. Applying two presets in a row shows that
    // the second overwrites the flags of the first.
    settings.popoverShowWattsGraph.set(true);
    apply(PopoverStylePreset::powerUser, settings);
    apply(PopoverStylePreset::healthFocused, settings);
    EXPECT_FALSE(settings.showSpecsInPopover.get());
    EXPECT_FALSE(settings.showHighUsageInPopover.get());
    EXPECT_TRUE(settings.showHealthInPopover.get());
    EXPECT_FALSE(settings.showPortsInPopover.get());
    EXPECT_FALSE(settings.showLevelGraphInPopover.get());
    EXPECT_TRUE(settings.popoverShowWattsGraph.get()) << "not one of the five";
    EXPECT_EQ(settings.popoverStylePreset.get(), "healthFocused");
    EXPECT_EQ(UserDefaults::standard().object("popoverStylePreset"), Value("healthFocused"));
}

TEST_F(LayoutHelpersTest, WidgetKeysMapToTheirFlags) {
    EXPECT_FALSE(isEnabled(PopoverWidgetKey::wattsGraph, settings));
    setEnabled(PopoverWidgetKey::wattsGraph, true, settings);
    EXPECT_TRUE(settings.popoverShowWattsGraph.get());
    EXPECT_TRUE(isEnabled(PopoverWidgetKey::wattsGraph, settings));
    EXPECT_EQ(UserDefaults::standard().object("popoverShowWattsGraph"), Value(true));
    // These two read defaults: high usage is on and health is off before this test has touched
    // either.
    EXPECT_TRUE(isEnabled(PopoverWidgetKey::highUsage, settings));
    EXPECT_FALSE(isEnabled(PopoverWidgetKey::health, settings));
    setEnabled(PopoverWidgetKey::ports, false, settings);
    EXPECT_FALSE(settings.showPortsInPopover.get());
}
