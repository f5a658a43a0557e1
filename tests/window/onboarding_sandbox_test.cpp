// The first run on a fresh sandbox: the onboarding window at step 0 half a second after launch
// with the main window closed, "跳过" storing completion and showing the main window, no
// onboarding on the next start, and the check step following the machine's own charging
// settings. The application runs on Xvfb without a window manager, so window positions are the
// ones it sets: the onboarding centred on the 1440 x 900 screen below the menu-bar strip.
#include "tests/window/companion_sandbox.h"

namespace voltaro::window::testing {
namespace {

constexpr int kOnboardingWidth = 500, kOnboardingHeight = 450;
constexpr int kMainWidth = 1000, kMainHeight = 680;
// In the onboarding window: the bottom bar's buttons (24 pt in, 24 pt up) and, on the check
// step with warnings, "打开系统电池设置" below the warning box.
constexpr int kLeftButtonX = 60, kRightButtonX = 446, kBottomButtonY = 412;
constexpr int kOpenSettingsX = 250, kOpenSettingsY = 337;

class OnboardingSandbox : public CompanionSandbox {
protected:
    std::optional<WindowGeometry> onboarding() { return window("Voltaro", kOnboardingWidth, kOnboardingHeight); }
    std::optional<WindowGeometry> mainWindow() { return window("Voltaro", kMainWidth, kMainHeight); }
    void clickIn(const WindowGeometry& w, int x, int y) { click(w.x + x, w.y + y); }
};

TEST_F(OnboardingSandbox, AFirstStartShowsOnboardingAndSkipHandsOverToTheMainWindowForGood) {
    launchApp();
    ASSERT_TRUE(waitFor([&] { return onboarding().has_value(); }, 10s)) << "no onboarding window";
    EXPECT_FALSE(mainWindow()) << "the main window waits for onboarding";
    const WindowGeometry w = *onboarding();
    EXPECT_NE(xprop(w.id).find("WM_NAME(UTF8_STRING) = \"Voltaro\""), std::string::npos) << xprop(w.id);
    EXPECT_EQ(stored("hasCompletedOnboarding"), std::nullopt);

    clickIn(w, kLeftButtonX, kBottomButtonY);  // "跳过" on step 0
    ASSERT_TRUE(waitFor([&] { return mainWindow().has_value(); }, 10s)) << "the main window did not open";
    EXPECT_FALSE(onboarding());
    EXPECT_EQ(stored("hasCompletedOnboarding"), platform::Value(true));

    restartApp();
    ASSERT_TRUE(waitFor([&] { return mainWindow().has_value(); }, 10s)) << "completed, autoLaunch off: main window";
    EXPECT_FALSE(onboarding()) << "the next start opens no onboarding";
}

TEST_F(OnboardingSandbox, TheCheckStepShowsTheMachinesOwnChargingSettings) {
    struct Case {
        const char* name;
        bool systemSettingsOn;
    };
    for (const Case c : {Case{"limit 90 and optimised charging on", true}, Case{"neither", false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ctl({"set", "limit", c.systemSettingsOn ? "90" : "100"}));
        ASSERT_TRUE(ctl({"set", "optimized", c.systemSettingsOn ? "on" : "off"}));
        const std::size_t openedBefore = openedURLs().size();
        launchApp();
        ASSERT_TRUE(waitFor([&] { return onboarding().has_value(); }, 10s)) << "no onboarding window";
        const WindowGeometry w = *onboarding();
        clickIn(w, kRightButtonX, kBottomButtonY);  // "继续" to the check step
        // With warnings the settings button sits below them; the passed view has nothing there.
        const std::string url = "x-apple.systempreferences:com.apple.Battery-Settings.extension";
        if (c.systemSettingsOn) {
            ASSERT_TRUE(waitFor(
                [&] {
                    clickIn(w, kOpenSettingsX, kOpenSettingsY);
                    return openedURLs().size() > openedBefore;
                },
                10s))
                << "打开系统电池设置 did not reach the URL opener";
            EXPECT_EQ(openedURLs().back(), url);
        } else {
            clickIn(w, kOpenSettingsX, kOpenSettingsY);
            EXPECT_FALSE(waitFor([&] { return openedURLs().size() > openedBefore; }, 1500ms))
                << "the passed view has no settings button";
        }
        ASSERT_EQ(stopApp(), 0);
    }
}

}  // namespace
}  // namespace voltaro::window::testing
