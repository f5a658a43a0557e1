#include "app/window/window_clamp.h"

#include <gtest/gtest.h>

namespace {

using voltaro::window::clampToVisibleFrame;

// Frames in the bottom-left screen frame: (x, y) is the lower-left corner.
TEST(WindowClampTest, FitsTheFrameIntoTheVisibleFrame) {
    // A 1440 x 900 screen without the menu bar (25) and a Dock of 70 at the bottom.
    const QRectF visible(0, 70, 1440, 805);
    struct Case {
        const char* name;
        QRectF frame;
        QRectF expected;
    };
    const Case cases[] = {
        {"fits: unchanged", {220, 150, 1000, 700}, {220, 150, 1000, 700}},
        {"half off the left edge: moved right, same size", {-500, 150, 1000, 700}, {0, 150, 1000, 700}},
        {"off the right edge", {900, 150, 1000, 700}, {440, 150, 1000, 700}},
        {"under the Dock", {100, 20, 1000, 700}, {100, 70, 1000, 700}},
        {"above the top of the visible frame", {100, 400, 1000, 700}, {100, 175, 1000, 700}},
        {"wider and taller than the screen: shrunk to it", {-50, -50, 2000, 1200}, {0, 70, 1440, 805}},
        {"taller only, sticking out at the top", {300, 500, 1000, 1000}, {300, 70, 1000, 805}},
        {"exactly the visible frame", {0, 70, 1440, 805}, {0, 70, 1440, 805}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clampToVisibleFrame(c.frame, visible), c.expected);
    }
}

TEST(WindowClampTest, ASecondScreenWithItsOwnOrigin) {
    // A screen left of the main one and lower: negative coordinates.
    const QRectF visible(-1920, -300, 1920, 1055);
    EXPECT_EQ(clampToVisibleFrame({-2100, -400, 1000, 700}, visible), QRectF(-1920, -300, 1000, 700));
    EXPECT_EQ(clampToVisibleFrame({-500, 600, 1000, 700}, visible), QRectF(-1000, 55, 1000, 700));
}

}  // namespace
