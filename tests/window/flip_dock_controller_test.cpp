// The flip-dock controller with its panel on the offscreen platform, its long press on the
// virtual clock. Flips run without animation unless a test says otherwise; their end is a
// method the test calls.
#include "app/window/flip_dock/flip_dock_controller.h"

#include <gtest/gtest.h>
#include <QTest>
#include <QWidget>

#include "app/window/flip_dock/flip_dock_content_view.h"
#include "app/window/flip_dock/flip_dock_geometry.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/qt/window_level.h"
#include "platform/runtime.h"
#include "tests/support/gui_application.h"
#include "tests/window/companion_screen.h"

namespace {

using namespace std::chrono_literals;
using namespace voltaro::window;

// Fixture whose controllers are made by make() as locals of each test, so a controller goes away
// before the runtime, screen model and icon provider it was given. Declaration order matters too:
// the screen model is built from the workspace and the runtime's main queue and therefore follows
// both.
class FlipDockControllerTest : public ::testing::Test {
protected:
    // Qt allows no widget without an application object, so it has to exist before the first
    // show() creates a panel.
    void SetUp() override { voltaro::testing::guiApplication(); }

    platform::VirtualRuntime runtime;
    voltaro::testing::CompanionScreenWorkspace workspace;
    platform::qt::ScreenModel screens{workspace, runtime.main()};
    platform::qt::IconProvider icons;
    // Filled by the callback that make() installs, in the order the offsets are reported.
    std::vector<double> reported;

    // With animates false a hide() releases the panel within the call; with true the panel stays
    // until finishClose(), which lets a test look at the state in between.
    std::unique_ptr<FlipDockController> make(bool animates = false) {
        auto controller = std::make_unique<FlipDockController>(
            FlipDockController::Environment{runtime.main(), screens, icons, nullptr, animates});
        controller->setOnPositionChanged([this](double offset) { reported.push_back(offset); });
        return controller;
    }
    // The badge's frame on screen, back in the bottom-left frame, without the headroom.
    QRectF badgeOnScreen(const FlipDockController& c) {
        // Qt measures y downwards from the top, the expected frames upwards from the bottom. After
        // fromQt() y is the lower edge, so shortening the height cuts the headroom off the top: 40
        // - 4 leaves the 36 of the badge, with y unchanged.
        QRectF window = screens.fromQt(QRectF(c.panel()->geometry()));
        return {window.x(), window.y(), window.width(), window.height() - kFlipDockHeadroom};
    }
    // Presses at the middle of the 80 x 36 view and moves in two steps, so the gesture sees a move
    // on the way as well as one at the end. The virtual clock stands still throughout, so a drag
    // can never turn into a long press.
    void drag(FlipDockContentView* view, int dx) {
        const QPoint start(40, 18);
        QTest::mousePress(view, Qt::LeftButton, {}, start);
        QTest::mouseMove(view, start + QPoint(dx / 2, 0));
        QTest::mouseMove(view, start + QPoint(dx, 0));
        QTest::mouseRelease(view, Qt::LeftButton, {}, start + QPoint(dx, 0));
    }
};

TEST_F(FlipDockControllerTest, ShowsA80By36BadgeCentred84PointsAboveTheBottomOfTheVisibleArea) {
    auto c = make();
    c->updateBatteryLevel(42.6, false);
    c->show();
    ASSERT_NE(c->panel(), nullptr);
    EXPECT_TRUE(c->panel()->isVisible());
    // The badge is centred at 1440 / 2 - 80 / 2 = 680, and its lower edge is 84 above a visible
    // area that starts at 70, giving 154.
    EXPECT_EQ(badgeOnScreen(*c), QRectF(680, 154, 80, 36));
    EXPECT_EQ(c->panel()->height(), 40) << "never sized to 0: the headroom above the badge";
    // The native window handle exists only once the panel has been created and shown, so this
    // check has to follow show().
    EXPECT_EQ(platform::qt::windowLevel(c->panel()->windowHandle()), 3) << "floating level";
    const auto flags = c->panel()->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(c->panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    // Here y counts downwards within the window, so 4 is the headroom left above the badge.
    EXPECT_EQ(c->contentView()->geometry(), QRect(0, 4, 80, 36)) << "the badge at the bottom of the window";
    EXPECT_EQ(c->contentView()->symbolName(), QString("battery.50"));
    EXPECT_EQ(c->contentView()->percentageLabelText(), QString("43%"));

    // Moving an open panel takes effect at once: 680 + 100 = 780, with no second show().
    c->setPositionOffset(100);
    EXPECT_EQ(badgeOnScreen(*c), QRectF(780, 154, 80, 36));
    c->setShowsPercentage(false);
    EXPECT_EQ(c->contentView()->percentageLabelText(), QString()) << "hidden";
    // Charging outranks the level: 10 without the charger would give the "battery.25" symbol.
    c->updateBatteryLevel(10, true);
    EXPECT_EQ(c->contentView()->symbolName(), QString("battery.100.bolt")) << "the symbol still updates";
}

TEST_F(FlipDockControllerTest, ShowTwiceReplaysTheFlipOnTheSamePanelAndHideReleasesIt) {
    auto c = make(true);
    c->hide();
    EXPECT_EQ(c->panel(), nullptr) << "hide without a panel does nothing";
    c->show();
    QWidget* panel = c->panel();
    EXPECT_DOUBLE_EQ(c->contentView()->contentOpacity(), 0) << "the flip starts collapsed and clear";
    EXPECT_FALSE(c->contentView()->isVisible());
    c->show();
    EXPECT_EQ(c->panel(), panel) << "no second panel";

    c->hide();
    EXPECT_TRUE(c->isClosing());
    EXPECT_EQ(c->panel(), panel) << "kept until the close flip ends";
    c->finishClose();
    EXPECT_EQ(c->panel(), nullptr);
    EXPECT_EQ(c->contentView(), nullptr);
}

TEST_F(FlipDockControllerTest, AShowDuringTheCloseCancelsThePendingRelease) {
    auto c = make(true);
    c->show();
    QWidget* panel = c->panel();
    c->hide();
    c->show();
    EXPECT_FALSE(c->isClosing());
    // Without a close in progress finishClose() must leave the panel alone, or a late end of the
    // first flip would take away the panel just reopened.
    c->finishClose();  // the stopped close flip's end, had it still been due
    EXPECT_EQ(c->panel(), panel);
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(FlipDockControllerTest, AOneSecondPressStartsEditModeAndADragClampsTheOffset) {
    auto c = make();
    c->show();
    FlipDockContentView* view = c->contentView();
    QTest::mousePress(view, Qt::LeftButton, {}, {40, 18});
    // The two steps pin the threshold from both sides: nothing at 999 ms, edit mode at exactly
    // 1000 ms.
    runtime.advance(999ms);
    EXPECT_FALSE(c->isInEditMode());
    runtime.advance(1ms);
    EXPECT_TRUE(c->isInEditMode());
    EXPECT_TRUE(view->isEditing()) << "the dashed border shows";
    QTest::mouseRelease(view, Qt::LeftButton, {}, {40, 18});
    EXPECT_TRUE(c->isInEditMode()) << "the press's release is no click";

    // Both distances overshoot the limit on purpose. The limit is 1440 / 2 - 60 = 660, and neither
    // 0 + 2000 nor 660 - 4000 lies within it. The badge then stands at 680 + 660 = 1340.
    drag(view, 2000);
    EXPECT_DOUBLE_EQ(c->positionOffset(), 660) << "1440 wide: clamped to 660";
    EXPECT_EQ(badgeOnScreen(*c).x(), 1340);
    drag(view, -4000);
    EXPECT_DOUBLE_EQ(c->positionOffset(), -660);
    EXPECT_EQ(reported, (std::vector<double>{660, -660})) << "each drag end reports the offset";
    EXPECT_FALSE(c->isDragging());

    QTest::mouseClick(view, Qt::LeftButton, {}, {40, 18});
    EXPECT_FALSE(c->isInEditMode()) << "a click while editing ends it";
    EXPECT_FALSE(view->isEditing());
}

TEST_F(FlipDockControllerTest, OutsideEditModeADragDoesNotMoveButStillReportsAndAClickDoesNothing) {
    auto c = make();
    c->setPositionOffset(25);
    c->show();
    const QRectF before = badgeOnScreen(*c);
    QTest::mousePress(c->contentView(), Qt::LeftButton, {}, {40, 18});
    runtime.advance(500ms);
    QTest::mouseRelease(c->contentView(), Qt::LeftButton, {}, {40, 18});
    EXPECT_FALSE(c->isInEditMode()) << "a press shorter than 1 s";
    drag(c->contentView(), 200);
    EXPECT_EQ(badgeOnScreen(*c), before);
    // Exactly one entry: the end of the drag reports the unchanged 25, while setting the offset
    // and the 500 ms press add nothing.
    EXPECT_EQ(reported, std::vector<double>{25});
    QTest::mouseClick(c->contentView(), Qt::LeftButton, {}, {40, 18});
    EXPECT_FALSE(c->isInEditMode());
}

TEST_F(FlipDockControllerTest, ClosingThePanelEndsEditMode) {
    auto c = make();
    // Edit mode belongs to an open panel, so a start before show() is dropped and not remembered
    // for later.
    c->startEditMode();
    EXPECT_FALSE(c->isInEditMode()) << "no panel, no edit mode";
    c->show();
    c->startEditMode();
    c->hide();
    EXPECT_EQ(c->panel(), nullptr);
    EXPECT_FALSE(c->isInEditMode());
    c->show();
    // The view of the new panel must start without the border, as the controller's edit mode ended
    // with the old panel.
    EXPECT_FALSE(c->contentView()->isEditing());
}

}  // namespace
