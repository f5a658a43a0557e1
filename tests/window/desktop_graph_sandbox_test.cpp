// The desktop power graph in the real application on Xvfb: the floating panel at its default
// corner with the X11 hints of a floating companion, a drag storing its origin, and the close
// button turning the setting off for good, while a quit on SIGTERM leaves it on.
#include "tests/window/companion_sandbox.h"

namespace voltaro::window::testing {
namespace {

class DesktopGraphSandbox : public OneCompanionSandbox {
protected:
    DesktopGraphSandbox() : OneCompanionSandbox("Voltaro desktop power graph", "showDesktopPowerGraph") {}
    std::optional<WindowGeometry> graph() { return companion(); }
};

TEST_F(DesktopGraphSandbox, FloatsAtItsCornerOnEveryWorkspaceAndKeepsWhereItIsPut) {
    launchApp();
    ASSERT_TRUE(waitFor([&] { return graph().has_value(); }, 10s)) << "no desktop graph";
    const WindowGeometry g = *graph();
    EXPECT_EQ(g.width, 260);
    EXPECT_EQ(g.height, 130);
    EXPECT_EQ(g.x, 1440 - 260 - 24) << "24 pt in from the right edge";

    const std::string props = xprop(g.id);
    for (const char* expected :
         {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
          "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_DESKTOP(CARDINAL) = 4294967295",
          "Client accepts input or input focus: False"})
        EXPECT_NE(props.find(expected), std::string::npos) << expected << "\n" << props;

    // A drag by the background: with no window manager to answer, the drag itself moves it.
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(g.x + 130), std::to_string(g.y + 80), "mousedown", "1",
                         "mousemove", std::to_string(g.x + 30), std::to_string(g.y + 180), "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return stored("desktopPowerGraphFrame").has_value(); }, 10s)) << "no origin stored";
    ASSERT_TRUE(waitFor([&] { return graph() && graph()->x == g.x - 100; }, 10s));
    const auto moved = *graph();
    EXPECT_EQ(moved.y, g.y + 100);
    // Bottom-left origin: x as on screen, y from the bottom of the 900 pt screen.
    EXPECT_EQ(stored("desktopPowerGraphFrame"),
              platform::Value(std::to_string(moved.x) + "," + std::to_string(900 - moved.y - 130)));

    // The close button shows under the pointer, 10 pt in from the top-right corner.
    const int closeX = moved.x + 260 - 10 - 6, closeY = moved.y + 10 + 7;
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(closeX - 20), std::to_string(closeY + 40)}));
    click(closeX, closeY);
    ASSERT_TRUE(waitFor([&] { return !graph().has_value(); }, 10s)) << "the graph did not close";
    EXPECT_EQ(stored("showDesktopPowerGraph"), platform::Value(false));

    restartApp();
    EXPECT_FALSE(waitFor([&] { return graph().has_value(); }, 1500ms)) << "still off after a restart";
}

TEST_F(DesktopGraphSandbox, AQuitOnSigtermKeepsTheGraphForTheNextStart) {
    launchApp();
    ASSERT_TRUE(waitFor([&] { return graph().has_value(); }, 10s)) << "no desktop graph";
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("restart " + std::to_string(start));
        restartApp();  // SIGTERM, as a logout ends it
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(waitFor([&] { return graph().has_value(); }, 10s)) << "the graph did not come back";
        EXPECT_EQ(stored("showDesktopPowerGraph"), platform::Value(true));
    }
}

}  // namespace
}  // namespace voltaro::window::testing
