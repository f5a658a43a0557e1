// The desktop power graph's controller with its panel on the offscreen platform.
#include "app/window/desktop_graph/desktop_power_graph_controller.h"

#include <gtest/gtest.h>
#include <QCloseEvent>
#include <QTest>

#include "app/window/desktop_graph/desktop_power_graph_model.h"
#include "app/window/desktop_graph/desktop_power_graph_view.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/qt/window_level.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"
#include "tests/window/companion_screen.h"

namespace {

using namespace voltaro::window;
using voltaro::telemetry::MetricSample;

// A battery service that has nothing but its watts history.
class WattsOnlyBattery final : public voltaro::core::BatteryServicePort {
public:
    // The fixture's environment hands out a pointer to this member, so a test feeds the graph by
    // calling set() here.
    DesktopPowerGraphController::WattsHistory watts;
    void start() override {}
    void stop() override {}
    platform::Cancellable sinkStatus(std::function<void(double, bool)>) override { return {}; }
};

class DesktopGraphControllerTest : public ::testing::Test {
protected:
    // Panels are widgets and need the application object before the first show().
    void SetUp() override { voltaro::testing::guiApplication(); }

    // Declared ahead of the members built from it: screens takes runtime.main(), and reverse
    // destruction takes screens down while the runtime still exists.
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    voltaro::testing::CompanionScreenWorkspace workspace;
    platform::qt::ScreenModel screens{workspace, runtime.main()};
    platform::qt::IconProvider icons;
    std::shared_ptr<WattsOnlyBattery> battery = std::make_shared<WattsOnlyBattery>();
    int closes = 0;

    // Gives a controller that has its battery service and close callback but no panel; the panel
    // exists only after show(). The environment refers to the fixture's screens and icons and the
    // callback captures this, so the controller must die before the fixture, as a local in the
    // test body does.
    std::unique_ptr<DesktopPowerGraphController> make() {
        auto c = std::make_unique<DesktopPowerGraphController>(DesktopPowerGraphController::Environment{
            screens,
            icons,
            nullptr,
            [](voltaro::core::BatteryServicePort& port) { return &static_cast<WattsOnlyBattery&>(port).watts; },
            {}});
        c->setBatteryService(battery);
        c->setOnClose([this] { ++closes; });
        return c;
    }
    // Turns the panel's Qt geometry, measured from the top left, into the bottom-left coordinates
    // used for stored origins. It dereferences panel(), so call it only while a panel is shown.
    QRectF onScreen(const DesktopPowerGraphController& c) { return screens.fromQt(QRectF(c.panel()->geometry())); }
    std::optional<std::string> stored() {
        return platform::UserDefaults::standard().string(kDesktopPowerGraphFrameKey);
    }
};

TEST_F(DesktopGraphControllerTest, OpensAFloatingPanelAtTheDefaultCornerOnceAndOnlyWithABatteryService) {
    auto c = make();
    // Takes away the service make() has set, so the first show() has nothing to draw from.
    c->setBatteryService({});
    c->show();
    EXPECT_EQ(c->panel(), nullptr) << "without a battery service nothing happens";
    c->setBatteryService(battery);
    c->show();
    ASSERT_NE(c->panel(), nullptr);
    DesktopPowerGraphView* panel = c->panel();
    c->show();
    EXPECT_EQ(c->panel(), panel) << "show() while shown changes nothing";
    // The origin is the bottom-left corner: x is 1440 - 260 - 24 = 1156 and y is 875 - 130 - 120 =
    // 625. The panel's top is then at 755, which is 120 below the frame's top at 875.
    EXPECT_EQ(onScreen(*c), QRectF(1440 - 260 - 24, 875 - 130 - 120, 260, 130));
    EXPECT_EQ(platform::qt::windowLevel(panel->windowHandle()), 3);
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(stored(), std::nullopt) << "opening is no move";
    c->hide();
    EXPECT_EQ(c->panel(), nullptr);
    // A second hide() with no panel left must be harmless and must not count as a close either.
    c->hide();
    EXPECT_EQ(closes, 0) << "hiding is not closing";
}

TEST_F(DesktopGraphControllerTest, FollowsTheWattsHistory) {
    // Set before the controller exists, so show() has to pick up the history already there. The
    // newest value, 9.04, is shown with one decimal.
    battery->watts.set({{{}, 4}, {{}, 9.04}});
    auto c = make();
    c->show();
    EXPECT_EQ(c->panel()->currentText(), QString("9.0 W"));
    EXPECT_EQ(c->panel()->graphLine().size(), 2);
    std::vector<MetricSample> many;
    // The last index is 299, and 299 % 17 is 10, which gives the "10.0 W" expected below; the 300
    // values are cut to the newest 120 points.
    for (int i = 0; i < 300; ++i) many.push_back({{}, double(i % 17)});
    battery->watts.set(many);
    // Runs what the change has queued before the panel is read.
    runtime.runUntilIdle();
    EXPECT_EQ(c->panel()->graphLine().size(), 120);
    EXPECT_EQ(c->panel()->currentText(), QString("10.0 W"));
}

TEST_F(DesktopGraphControllerTest, StoresTheOriginAfterAMoveAndAResizeButNeverTheSize) {
    auto c = make();
    c->show();
    c->panel()->move(screens.toQt(QRectF(300, 400, 260, 130)).topLeft().toPoint());
    EXPECT_EQ(stored(), std::string("300,400"));
    // Resizing from the bottom edge moves the bottom-left origin down.
    QRect g = c->panel()->geometry();
    // The top edge stays put, so the panel grows to 180 high and its bottom-left y drops from 400
    // to 350.
    g.setBottom(g.bottom() + 50);
    c->panel()->setGeometry(g);
    EXPECT_EQ(stored(), std::string("300,350"));
    c->hide();
    c->show();
    EXPECT_EQ(onScreen(*c), QRectF(300, 350, 260, 130)) << "reopened at the stored origin, default size";
}

TEST_F(DesktopGraphControllerTest, AnUnreachableStoredOriginIsClampedIntoTheMainScreen) {
    // Must be stored before show(), which reads it. Both axes are out of reach: x is held to 1440
    // - 260 = 1180 and y to 70, the bottom of the main screen's usable frame.
    ASSERT_TRUE(platform::UserDefaults::standard().set(kDesktopPowerGraphFrameKey, std::string("9000,-9000")).ok());
    auto c = make();
    c->show();
    EXPECT_EQ(onScreen(*c), QRectF(1180, 70, 260, 130));
}

TEST_F(DesktopGraphControllerTest, TheCloseButtonShowsOnlyWhileHoveredAndOnlyItCallsOnClose) {
    auto c = make();
    c->show();
    DesktopPowerGraphView* panel = c->panel();
    EXPECT_FALSE(panel->closeButtonShown());
    // The offscreen platform has no pointer to move, so hovering is simulated by sending the enter
    // event straight to the panel.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(panel, &enter);
    EXPECT_TRUE(panel->closeButtonShown());
    QTest::mouseClick(panel, Qt::LeftButton, {}, panel->closeButtonRect().center().toPoint());
    EXPECT_EQ(closes, 1) << "the close button runs onClose";
    EXPECT_NE(c->panel(), nullptr) << "the setting's subscription hides it";
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(panel, &leave);
    EXPECT_FALSE(panel->closeButtonShown());

    panel->close();  // the window closed by other means: Qt at quit, a window manager
    EXPECT_EQ(closes, 1) << "only the close button turns the graph off";
    // The controller has let go of its panel by now, so the local pointer must not be used after
    // this.
    EXPECT_EQ(c->panel(), nullptr);
}

}  // namespace
