// The window controller offscreen on virtual time: the window as built, the first page from
// "DEBUG_SECTION", showing with the clamp and the activation request, closing, appearance and
// the visibility report.
#include "app/window/main_window_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QWindow>

#include "app/shell/app_delegate.h"
#include "app/window/main_content_view.h"
#include "app/window/widgets/window_palette.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "tests/window/window_fixture.h"

namespace {

using voltaro::window::MainWindowController;
using voltaro::window::MainWindowDependencies;
using voltaro::window::PageFactories;
using voltaro::window::SidebarSection;

// The notification center and the two records are members, while the controllers are locals of the
// tests, so the callbacks handed over in `make` do not outlive what they write to.
class MainWindowControllerTest : public ::testing::Test, protected voltaro::window::testing::WindowGround {
protected:
    platform::NotificationCenter notifications;
    int activations = 0;
    // Each report in order, so a repeated value shows up as an extra entry when a test compares
    // the whole list.
    std::vector<bool> visibility;

    std::unique_ptr<MainWindowController> make() {
        MainWindowDependencies d{runtime,
                                 workspace,
                                 platform::UserDefaults::standard(),
                                 notifications,
                                 [this](bool visible) { visibility.push_back(visible); },
                                 [this](QWidget&) { ++activations; }};
        // No factories are passed, so these tests depend on no real page.
        return std::make_unique<MainWindowController>(services(), std::move(d), PageFactories{});
    }

    // The window's frame in the bottom-left screen frame.
    QRectF frameOf(MainWindowController& c) { return c.screens().fromQt(QRectF(c.window().frameGeometry())); }

    // Qt's event queue and the virtual runtime are separate, and work in one can queue more in the
    // other. Several rounds let such chains run out, where a single pass could stop halfway.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            runtime.runUntilIdle();
        }
    }
};

TEST_F(MainWindowControllerTest, TheWindowIsBuiltHiddenCentredAt1000By680) {
    auto controller = make();
    QWidget& window = controller->window();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(controller->isVisible());
    EXPECT_EQ(window.windowTitle(), "Voltaro");
    EXPECT_EQ(window.size(), QSize(1000, 680));
    EXPECT_EQ(window.minimumSize(), QSize(920, 640));
    // Centred in the visible frame (0, 70, 1440, 805).
    QRectF frame = frameOf(*controller);
    // In the bottom-left frame the centre is 1440 / 2 = 720 across and 70 + 402.5 = 472.5 up.
    // Windows sit on whole pixels, hence the tolerance of half a point.
    EXPECT_NEAR(frame.center().x(), 720, 0.5);
    EXPECT_NEAR(frame.center().y(), 70 + 805 / 2.0, 0.5);
    EXPECT_EQ(controller->content().selectedSection(), SidebarSection::dashboard);
    EXPECT_EQ(activations, 0);
}

TEST_F(MainWindowControllerTest, DebugSectionPicksTheFirstPageByExactTitle) {
    struct Case {
        const char* value;
        SidebarSection expected;
    };
    // Only the title as displayed counts. The enumerator's name "menuBar" and an empty text both
    // fall back to the dashboard.
    const Case cases[] = {{"菜单栏", SidebarSection::menuBar},
                          {"捷径", SidebarSection::shortcuts},
                          {"menuBar", SidebarSection::dashboard},
                          {"", SidebarSection::dashboard}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Stored before `make`, because the first page is chosen while the controller is built.
        // Each pass overwrites the value of the one before.
        ASSERT_TRUE(platform::UserDefaults::standard().set("DEBUG_SECTION", platform::Value(std::string(c.value))));
        auto controller = make();
        EXPECT_EQ(controller->content().selectedSection(), c.expected);
    }
}

TEST_F(MainWindowControllerTest, ShowingShowsRaisesAndAsksForActivation) {
    auto controller = make();
    controller->showWindow();
    EXPECT_TRUE(controller->isVisible());
    EXPECT_EQ(activations, 1);
    // "openSettings" does the same.
    controller->window().hide();
    // Posted while the window is hidden, so it has to be shown again and activation asked for a
    // second time.
    notifications.post(voltaro::core::kOpenSettingsNotification);
    runtime.runUntilIdle();
    EXPECT_TRUE(controller->isVisible());
    EXPECT_EQ(activations, 2);
}

TEST_F(MainWindowControllerTest, AHiddenWindowHalfOffTheLeftEdgeIsMovedInKeepingItsSize) {
    auto controller = make();
    QRect qt = controller->window().geometry();
    // `moveLeft` keeps the width, so half of the 1000 lies left of the screen. Only the position
    // has to be corrected, not the size.
    qt.moveLeft(-500);
    controller->window().setGeometry(qt);
    controller->showWindow();
    QRectF frame = frameOf(*controller);
    EXPECT_DOUBLE_EQ(frame.left(), 0);
    EXPECT_EQ(controller->window().size(), QSize(1000, 680));
}

TEST_F(MainWindowControllerTest, AWindowLargerThanTheVisibleFrameShrinksToIt) {
    auto controller = make();
    // The display's resolution was lowered: a 1024 x 600 screen.
    workspace.change([](platform::DesktopAppearance& a) {
        // The visible frame is now 575 high, less than both the window's 680 and its minimum
        // height of 640. Shrinking to fit works only if the minimum gives way too.
        a.screen = platform::ScreenDescription{{0, 0, 1024, 640}, {0, 40, 1024, 575}};
    });
    runtime.runUntilIdle();
    controller->showWindow();
    QRectF frame = frameOf(*controller);
    // Left and width are taken from the frame itself, so this compares only the bottom edge and
    // the height. The horizontal limits are checked on their own below.
    EXPECT_EQ(frame, QRectF(frame.left(), 40, frame.width(), 575));
    EXPECT_LE(frame.width(), 1024);
    EXPECT_GE(frame.left(), 0);
    EXPECT_LE(frame.right(), 1024);
    EXPECT_LE(controller->window().minimumHeight(), 575);

    // Back on the large screen the minimum is the window's own again.
    workspace.change([](platform::DesktopAppearance& a) {
        a.screen = platform::ScreenDescription{{0, 0, 1440, 900}, {0, 70, 1440, 805}};
    });
    runtime.runUntilIdle();
    // Hidden first, so that the next call shows a hidden window and fits it to the screen again.
    controller->window().hide();
    controller->showWindow();
    EXPECT_EQ(controller->window().minimumSize(), QSize(920, 640));
}

TEST_F(MainWindowControllerTest, AVisibleWindowIsNeverMovedByOpenSettings) {
    auto controller = make();
    controller->showWindow();
    // 300 points hang off the left edge. A hidden window would be moved in from there, but one
    // already on screen stays where the user put it, and activation is still requested.
    QRect placed(-300, 100, 1000, 680);
    controller->window().setGeometry(placed);
    notifications.post(voltaro::core::kOpenSettingsNotification);
    runtime.runUntilIdle();
    EXPECT_EQ(controller->window().geometry(), placed);
    EXPECT_EQ(activations, 2);
}

TEST_F(MainWindowControllerTest, ClosingHidesAndKeepsThePageAndTheUnlock) {
    settings->lockSettingsWhileSleepDisabled.set(true);
    settings->completelyDisableSleep.set(true);
    auto controller = make();
    controller->showWindow();
    controller->content().select(SidebarSection::other);
    controller->content().settingsLock().unlock();
    // True means the close was accepted. The controller keeps the window and its content, which is
    // why the section and the unlock are still there on the next show.
    EXPECT_TRUE(controller->window().close());
    EXPECT_FALSE(controller->isVisible());
    controller->showWindow();
    EXPECT_EQ(controller->content().selectedSection(), SidebarSection::other);
    EXPECT_FALSE(controller->content().isLocked());
}

TEST_F(MainWindowControllerTest, TheAppearanceSettingReachesTheHiddenWindow) {
    auto controller = make();
    EXPECT_FALSE(controller->isDark());
    settings->appearance.set(voltaro::core::AppearanceMode::dark);
    runtime.runUntilIdle();
    EXPECT_FALSE(controller->isVisible());
    EXPECT_TRUE(controller->isDark());
    EXPECT_TRUE(voltaro::window::isDarkPalette(controller->content().palette()));
    // The sidebar is checked as well as the content, since a child with a palette of its own could
    // miss the change.
    EXPECT_TRUE(voltaro::window::isDarkPalette(controller->content().sidebar()->palette()));

    // `system` follows the desktop; `light` stays light when the desktop goes dark.
    settings->appearance.set(voltaro::core::AppearanceMode::system);
    runtime.runUntilIdle();
    // The simulated desktop is still light here, so `system` has to turn the window back from
    // dark.
    EXPECT_FALSE(controller->isDark());
    workspace.change([](platform::DesktopAppearance& a) { a.dark = true; });
    runtime.runUntilIdle();
    EXPECT_TRUE(controller->isDark());
    settings->appearance.set(voltaro::core::AppearanceMode::light);
    runtime.runUntilIdle();
    EXPECT_FALSE(controller->isDark());
}

TEST_F(MainWindowControllerTest, VisibilityIsReportedFromTheFirstExposureOn) {
    auto controller = make();
    settle();
    // Empty is not the same as false: before the first exposure nothing has been reported, not
    // even that the window is hidden.
    EXPECT_EQ(controller->reportedVisible(), std::nullopt);
    EXPECT_TRUE(visibility.empty());
    controller->showWindow();
    settle();
    // An assertion, because the reports depend on exposure and the checks below would mean nothing
    // without it.
    ASSERT_TRUE(controller->window().windowHandle()->isExposed());
    EXPECT_EQ(visibility, std::vector{true});
    // Qt still calls a minimised window visible, so the report of false has to come from something
    // other than `isVisible`.
    controller->window().showMinimized();
    settle();
    EXPECT_EQ(visibility, (std::vector{true, false}));
    // The same call that shows a hidden window also brings back a minimised one.
    controller->showWindow();
    settle();
    EXPECT_EQ(visibility, (std::vector{true, false, true}));
    controller->window().close();
    settle();
    EXPECT_EQ(visibility, (std::vector{true, false, true, false}));
}

}  // namespace
