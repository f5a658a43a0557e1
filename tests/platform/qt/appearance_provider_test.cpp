// The appearance provider follows the machine's desktop and puts the application's own
// settings on top, telling each change once.
#include <gtest/gtest.h>

#include "platform/qt/appearance_provider.h"
#include "platform/runtime.h"
#include "sim/in_process_machine.h"
#include "tests/support/gui_application.h"

namespace {

using namespace platform;
using namespace platform::qt;

// The machine reports its changes through the virtual runtime, so a test that changes a setting
// calls runUntilIdle() before it looks at the provider.
struct AppearanceProviderTest : ::testing::Test {
    VirtualRuntime runtime;
    ::sim::InProcessMachine mac{runtime};
    void SetUp() override {
        voltaro::testing::guiApplication();
        mac.install();
    }
};

TEST_F(AppearanceProviderTest, FollowsTheMachinesDesktop) {
    // Set before the provider exists, so the value can be seen without running the queue.
    mac.ctl({"accessibility", "reduce-motion", "on"});
    AppearanceProvider provider(workspace(), runtime.main());
    EXPECT_EQ(provider.appearance(), Appearance::Light);
    EXPECT_TRUE(provider.reduceMotion()) << "read at construction";
    EXPECT_EQ(provider.accentName(), "blue");

    // Connected after construction: the lists hold changes alone, not the starting values.
    std::vector<Appearance> appearances;
    std::vector<QColor> accents;
    std::vector<bool> transparency;
    QObject::connect(&provider, &AppearanceProvider::appearanceChanged,
                     [&](Appearance a) { appearances.push_back(a); });
    QObject::connect(&provider, &AppearanceProvider::accentChanged, [&](const QColor& c) { accents.push_back(c); });
    QObject::connect(&provider, &AppearanceProvider::reduceTransparencyChanged,
                     [&](bool on) { transparency.push_back(on); });

    mac.ctl({"appearance", "dark"});
    mac.ctl({"accent", "purple"});
    mac.ctl({"accessibility", "reduce-transparency", "on"});
    runtime.runUntilIdle();
    EXPECT_EQ(appearances, std::vector<Appearance>{Appearance::Dark});
    EXPECT_TRUE(provider.isDark());
    EXPECT_EQ(accents, std::vector<QColor>{AppearanceProvider::colorForAccent("purple")});
    EXPECT_EQ(provider.accentColor(), QColor(175, 82, 222));
    EXPECT_EQ(transparency, std::vector<bool>{true});

    // Setting the accent it already has must not signal again; the count stays at the one change
    // from blue to purple.
    mac.ctl({"accent", "purple"});  // unchanged
    runtime.runUntilIdle();
    EXPECT_EQ(accents.size(), 1u);
}

TEST_F(AppearanceProviderTest, TheApplicationsSettingsLieOnTop) {
    AppearanceProvider provider(workspace(), runtime.main());
    std::vector<Appearance> appearances, system;
    QObject::connect(&provider, &AppearanceProvider::appearanceChanged,
                     [&](Appearance a) { appearances.push_back(a); });
    QObject::connect(&provider, &AppearanceProvider::systemAppearanceChanged,
                     [&](Appearance a) { system.push_back(a); });

    // Appearance, accent name and reduced transparency, in that order. They take effect within the
    // call, as nothing runs the queue before the checks.
    provider.setOverrides({Appearance::Dark, QString("green"), true});
    EXPECT_TRUE(provider.isDark());
    EXPECT_EQ(provider.systemAppearance(), Appearance::Light) << "the menu bar follows the system";
    EXPECT_EQ(provider.accentName(), "green");
    EXPECT_TRUE(provider.reduceTransparency());

    // The system turning dark changes nothing the application forced, but the system's own.
    mac.ctl({"appearance", "dark"});
    runtime.runUntilIdle();
    // The one entry comes from setOverrides(), Light to Dark. The system's later turn to dark
    // leaves the effective value as it was, so it is told through systemAppearanceChanged alone.
    EXPECT_EQ(appearances, std::vector<Appearance>{Appearance::Dark});
    EXPECT_EQ(system, std::vector<Appearance>{Appearance::Dark});

    // Without overrides each value falls back to the machine's: still dark, because the system
    // turned dark meanwhile, but the accent returns to blue and transparency is no longer reduced.
    provider.setOverrides({});
    EXPECT_TRUE(provider.isDark());
    EXPECT_EQ(provider.accentName(), "blue");
    EXPECT_FALSE(provider.reduceTransparency());
}

struct AccentCase {
    const char* name;
    QColor colour;
};

class AccentColours : public ::testing::TestWithParam<AccentCase> {};

TEST_P(AccentColours, ByName) {
    EXPECT_EQ(AppearanceProvider::colorForAccent(GetParam().name), GetParam().colour);
}

// "Orange" shows that case does not matter, and "unknown" that a name not in the table gets blue's
// colour. The names also become the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, AccentColours,
                         ::testing::Values(AccentCase{"blue", QColor(0, 122, 255)},
                                           AccentCase{"graphite", QColor(142, 142, 147)},
                                           AccentCase{"Orange", QColor(255, 149, 0)},
                                           AccentCase{"unknown", QColor(0, 122, 255)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
