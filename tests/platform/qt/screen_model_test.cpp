// The screen model: the one conversion between the bottom-left frame and Qt's, Qt's screens
// less the menu-bar strip, and the machine's own screen when it sets one.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "sim/in_process_machine.h"
#include "tests/support/gui_application.h"

namespace {

using namespace platform;
using namespace platform::qt;

struct ConversionCase {
    const char* name;
    QRectF bottomLeft;
    double mainHeight;
    QRectF qt;
};

class ScreenConversion : public ::testing::TestWithParam<ConversionCase> {};

// A rectangle's y becomes the main screen's height less its y and its height, so the panel's 565
// turns into 900 - 565 - 307 = 28 while x and size stay. The same sum undoes itself, which is why
// each case is checked in both directions.
TEST_P(ScreenConversion, GoesBothWays) {
    const auto& c = GetParam();
    EXPECT_EQ(bottomLeftToQt(c.bottomLeft, c.mainHeight), c.qt);
    EXPECT_EQ(qtToBottomLeft(c.qt, c.mainHeight), c.bottomLeft);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenConversion,
                         ::testing::Values(
                             // The panel under the strip's item on a 1440 x 900 screen: its top 4 pt below the strip.
                             ConversionCase{"panelUnderTheStrip", {998, 565, 438, 307}, 900, {998, 28, 438, 307}},
                             ConversionCase{"oneByOneAtAClick", {1300, 889, 1, 1}, 900, {1300, 10, 1, 1}},
                             ConversionCase{"wholeScreen", {0, 0, 1440, 900}, 900, {0, 0, 1440, 900}},
                             // A second screen above the main one has negative Qt y.
                             ConversionCase{"screenAbove", {0, 900, 1920, 1080}, 900, {0, -1080, 1920, 1080}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A point has no height to take off, so y becomes 900 - 890 = 10. Qt's origin at the top left
// lands on y 900, the main screen's upper edge.
TEST(ScreenConversionPoint, FlipsAboutTheMainScreensHeight) {
    EXPECT_EQ(bottomLeftToQt(QPointF(1300, 890), 900), QPointF(1300, 10));
    EXPECT_EQ(qtToBottomLeft(QPointF(0, 0), 900), QPointF(0, 900));
}

struct ScreenModelTest : ::testing::Test {
    VirtualRuntime runtime;
    ::sim::InProcessMachine mac{runtime};
    void SetUp() override {
        voltaro::testing::guiApplication();
        mac.install();
    }
};

TEST_F(ScreenModelTest, QtScreensLessTheStripWhileItShows) {
    ScreenModel model(workspace(), runtime.main());
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    const QRect g = primary->geometry();
    auto main = model.mainScreen();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->frame, QRectF(0, 0, g.width(), g.height()));
    // Kept because the desktop may already reserve some of the screen; a strip height of 0 must
    // bring back this very rectangle.
    const QRectF before = main->visibleFrame;

    int changes = 0;
    QObject::connect(&model, &ScreenModel::screensChanged, [&] { ++changes; });
    model.setMenuBarStripHeight(24);
    model.setMenuBarStripHeight(24);
    EXPECT_EQ(changes, 1);
    main = model.mainScreen();
    EXPECT_EQ(main->visibleFrame.top(), before.top());
    // bottom() is y plus height, which in the bottom-left frame is the upper edge. The strip and
    // what the desktop had already reserved at the top are not added up: the lower of the two
    // limits wins.
    EXPECT_EQ(main->visibleFrame.bottom(), std::min(before.bottom(), g.height() - 24.0));
    // On a screen h high this is h - (h - 24) - 24 = 0, so the strip's own area starts at Qt's top
    // edge.
    EXPECT_EQ(model.toQt(QRectF(10, g.height() - 24.0, 30, 24)), QRectF(10, 0, 30, 24));

    model.setMenuBarStripHeight(0);
    EXPECT_EQ(model.mainScreen()->visibleFrame, before);
}

TEST_F(ScreenModelTest, TheMachinesScreenReplacesQtsAndConvertsByItsHeight) {
    ScreenModel model(workspace(), runtime.main());
    int changes = 0;
    QObject::connect(&model, &ScreenModel::screensChanged, [&] { ++changes; });
    mac.ctl({"screen", "1512", "982", "inset", "32", "aux-left", "0", "950", "660", "32", "aux-right", "852", "950",
             "660", "32"});
    // Turns the queues so that the machine's change reaches the model before the count is read.
    runtime.runUntilIdle();
    EXPECT_EQ(changes, 1);
    auto screens = model.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, QRectF(0, 0, 1512, 982));
    // The inset comes off the top: 982 - 32 = 950, where the two auxiliary areas begin.
    EXPECT_EQ(screens[0].visibleFrame, QRectF(0, 0, 1512, 950));
    EXPECT_EQ(screens[0].topSafeAreaInset, 32);
    EXPECT_EQ(screens[0].auxiliaryTopLeftArea, QRectF(0, 950, 660, 32));
    EXPECT_EQ(screens[0].auxiliaryTopRightArea, QRectF(852, 950, 660, 32));
    // 982 is the machine's height, so the point is meant to reach Qt y 0 by flipping about that
    // height and not about the height of Qt's primary screen.
    EXPECT_EQ(model.toQt(QPointF(100, 982)), QPointF(100, 0));
    // The strip belongs to Qt's screens; the machine's already has its menu bar.
    model.setMenuBarStripHeight(24);
    EXPECT_EQ(model.mainScreen()->visibleFrame, QRectF(0, 0, 1512, 950));
    ASSERT_TRUE(model.screenContaining(QPointF(700, 500)));
    EXPECT_FALSE(model.screenContaining(QPointF(1600, 500)));

    mac.ctl({"screen", "clear"});
    runtime.runUntilIdle();
    // One for the machine's screen and one for its removal; the strip height set in between added
    // none.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(model.mainScreen()->frame.width(), QGuiApplication::primaryScreen()->geometry().width());
}

}  // namespace
