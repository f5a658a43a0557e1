// The flip-dock badge in the real application on Xvfb: 84 pt above the bottom of the visible
// area (no Dock here: the bottom of the screen), a long press and a drag moving it, and the
// next start putting it at the stored offset.
#include "tests/window/companion_sandbox.h"

namespace voltaro::window::testing {
namespace {

class FlipDockSandbox : public OneCompanionSandbox {
protected:
    FlipDockSandbox() : OneCompanionSandbox("Voltaro flip dock", "flipDockEnabled") {}
    std::optional<WindowGeometry> badge() { return companion(); }
};

TEST_F(FlipDockSandbox, SitsAboveTheDockAndALongPressAndADragMoveItForGood) {
    launchApp();
    ASSERT_TRUE(waitFor([&] { return badge().has_value(); }, 10s)) << "no badge";
    const WindowGeometry b = *badge();
    EXPECT_EQ(b.width, 80);
    EXPECT_EQ(b.height, 40) << "the badge and 4 pt of headroom";
    EXPECT_EQ(b.x, 720 - 40) << "centred";
    EXPECT_EQ(b.y + b.height, 900 - 84) << "its bottom 84 pt above the bottom of the visible area";
    const std::string props = xprop(b.id);
    for (const char* expected :
         {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_STATE_STICKY", "_NET_WM_DESKTOP(CARDINAL) = 4294967295"})
        EXPECT_NE(props.find(expected), std::string::npos) << expected;

    // Xvfb runs no compositor, so the window is shaped to the badge as it grows: once the open
    // flip has ended the shape is the whole 80 x 36 badge, and the badge takes the pointer.
    ASSERT_TRUE(
        waitFor([&] { return windowShape(b.id).find("Window shape extents:  80x36") != std::string::npos; }, 10s))
        << windowShape(b.id);

    // A long press (edit mode after 1.0 s; held well past it, so a busy machine still sees it),
    // then a drag of 100 pt to the right.
    const std::string x = std::to_string(b.x + 40), y = std::to_string(b.y + 22);
    ASSERT_TRUE(xdotool({"mousemove", x, y, "mousedown", "1", "sleep", "2.5", "mouseup", "1"}));
    ASSERT_TRUE(xdotool({"mousedown", "1", "mousemove", std::to_string(b.x + 90), y, "mousemove",
                         std::to_string(b.x + 140), y, "mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return stored("flipDockPositionOffset") == platform::Value(100.0); }, 10s))
        << "the offset was not stored: "
        << stored("flipDockPositionOffset").value_or(platform::Value()).asDouble().value_or(-1);
    ASSERT_TRUE(waitFor([&] { return badge() && badge()->x == 780; }, 10s)) << "the badge did not move";
    click(b.x + 140, b.y + 22);  // a click ends edit mode

    restartApp();
    ASSERT_TRUE(waitFor([&] { return badge().has_value(); }, 10s)) << "no badge after the restart";
    EXPECT_EQ(badge()->x, 780) << "the next start puts it at the stored offset";
}

}  // namespace
}  // namespace voltaro::window::testing
