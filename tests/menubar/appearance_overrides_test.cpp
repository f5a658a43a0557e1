// The application's appearance settings reach the appearance provider at once and after every
// change, on top of the system's state.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/menubar/appearance_overrides.h"
#include "tests/menubar/status_bar_fixture.h"

using namespace voltaro::menubar;
using voltaro::core::AccentColorChoice;
using voltaro::core::AppearanceMode;
using Overrides = platform::qt::AppearanceProvider::Overrides;

namespace {

TEST(AppearanceOverrides, EachSettingMapsToItsOverride) {
    struct Case {
        const char* name;
        AppearanceMode appearance;
        AccentColorChoice accent;
        bool reduceTransparency;
        Overrides expected;
    } cases[] = {
        {"all system", AppearanceMode::system, AccentColorChoice::system, false, {}},
        {"light", AppearanceMode::light, AccentColorChoice::system, false, {platform::qt::Appearance::Light}},
        {"dark", AppearanceMode::dark, AccentColorChoice::system, false, {platform::qt::Appearance::Dark}},
        {"blue accent", AppearanceMode::system, AccentColorChoice::blue, false, {std::nullopt, QString("blue")}},
        {"black is the views' primary colour, no accent", AppearanceMode::system, AccentColorChoice::black, false, {}},
        {"reduce transparency",
         AppearanceMode::system,
         AccentColorChoice::system,
         true,
         {std::nullopt, std::nullopt, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(appearanceOverrides(c.appearance, c.accent, c.reduceTransparency), c.expected);
    }
}

// The system: light, purple accent, transparency on.
platform::DesktopAppearance purpleAccent() {
    platform::DesktopAppearance a;
    a.accent = "purple";
    return a;
}

class FollowAppearanceSettingsTest : public voltaro::menubar::testing::StatusBarControllerTest {
protected:
    voltaro::menubar::testing::FakeWorkspace system{purpleAccent()};
    platform::qt::AppearanceProvider provider{system, runtime.main()};
    platform::CancellableSet tokens;
};

TEST_F(FollowAppearanceSettingsTest, TheSettingsApplyAtOnceAndFollowChanges) {
    settings.appearance.set(AppearanceMode::dark);
    followAppearanceSettings(settings, provider, tokens);
    EXPECT_TRUE(provider.isDark()) << "before the first delivery";
    EXPECT_EQ(provider.systemAppearance(), platform::qt::Appearance::Light) << "the menu bar keeps the system's";
    EXPECT_EQ(provider.accentName(), "purple");

    QSignalSpy appearance(&provider, &platform::qt::AppearanceProvider::appearanceChanged);
    QSignalSpy accent(&provider, &platform::qt::AppearanceProvider::accentChanged);
    QSignalSpy transparency(&provider, &platform::qt::AppearanceProvider::reduceTransparencyChanged);
    runtime.runUntilIdle();
    EXPECT_EQ(appearance.count(), 0) << "the first deliveries change nothing";

    settings.appearance.set(AppearanceMode::light);
    settings.accentColorChoice.set(AccentColorChoice::blue);
    settings.reduceTransparency.set(true);
    runtime.runUntilIdle();
    EXPECT_FALSE(provider.isDark());
    EXPECT_EQ(appearance.count(), 1);
    EXPECT_EQ(provider.accentColor(), platform::qt::AppearanceProvider::colorForAccent("blue"));
    EXPECT_EQ(accent.count(), 1);
    EXPECT_TRUE(provider.reduceTransparency());
    EXPECT_EQ(transparency.count(), 1);

    settings.accentColorChoice.set(AccentColorChoice::system);
    settings.appearance.set(AppearanceMode::system);
    runtime.runUntilIdle();
    EXPECT_EQ(provider.accentName(), "purple");
    EXPECT_FALSE(provider.isDark());

    tokens.cancelAll();
    settings.appearance.set(AppearanceMode::dark);
    runtime.runUntilIdle();
    EXPECT_FALSE(provider.isDark()) << "the tokens gone, the provider no longer follows";
}

}  // namespace
