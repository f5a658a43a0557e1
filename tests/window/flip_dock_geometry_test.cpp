/*
 * Checks the pure functions behind the flip-dock badge: where it sits, how far it can be dragged,
 * what it shows for a battery level and how its height runs during a flip. Most tests are tables
 * whose rows lie on or just beside a boundary, so a changed comparison or rounding shows up as one
 * failing row. The functions keep no state, and the rows can be read in any order.
 */
#include "app/window/flip_dock/flip_dock_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace voltaro::window;

// Frames in the bottom-left screen frame: (x, y) is the lower-left corner.
TEST(FlipDockGeometryTest, TheBadgeSitsCentred84PointsAboveTheBottomOfTheVisibleArea) {
    const QRectF visible(0, 70, 1440, 830);
    struct Case {
        const char* name;
        std::optional<QRectF> visible;
        double offset;
        QRectF expected;
    };
    // The x is the middle of the visible area less half the badge plus the offset, so -250.5 gives
    // 680 - 250.5 = 429.5; fractions are kept. Without a screen the area starts at y 0, which puts
    // the badge at 84 instead of 70 + 84.
    const Case cases[] = {
        {"centred", visible, 0, {680, 154, 80, 36}},
        {"offset 100 to the right", visible, 100, {780, 154, 80, 36}},
        {"offset to the left", visible, -250.5, {429.5, 154, 80, 36}},
        {"no screen: 1440 x 900 at the origin", std::nullopt, 0, {680, 84, 80, 36}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flipDockFrame(c.visible, c.offset), c.expected);
    }
    // The window keeps the badge's bottom edge and adds the headroom for the overshoot above.
    EXPECT_EQ(flipDockWindowFrame({680, 154, 80, 36}), QRectF(680, 154, 80, 40));
}

TEST(FlipDockGeometryTest, ADragIsClampedToHalfTheWidthLessSixty) {
    const QRectF visible(0, 70, 1440, 830);
    struct Case {
        double candidate;
        std::optional<QRectF> visible;
        double expected;
    };
    // The limit follows the screen: 1440 / 2 - 60 = 660, but 800 / 2 - 60 = 340, so 300 passes
    // there and 500 is cut. A missing screen counts as 1440 wide.
    const Case cases[] = {
        {0, visible, 0},
        {660, visible, 660},
        {660.5, visible, 660},
        {-900, visible, -660},
        {2000, std::nullopt, 660},
        {300, QRectF(0, 0, 800, 600), 300},
        {500, QRectF(0, 0, 800, 600), 340},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(clampFlipDockOffset(c.candidate, c.visible), c.expected) << c.candidate;
}

TEST(FlipDockGeometryTest, SymbolTintAndTextFollowTheLevel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double percentage;
        bool charging;
        const char* symbol;
        FlipDockTint tint;
        const char* text;
    };
    // Symbol steps include their upper bound: 25 is still "battery.25", 25.5 already "battery.50".
    // The tint has its own steps, red up to 20, orange up to 50 and green above, and charging
    // makes it green at any level shown here. Text is rounded separately, so 50.5 reads "50%"
    // although symbol and tint have moved on.
    const Case cases[] = {
        {10, true, "battery.100.bolt", FlipDockTint::green, "10%"},
        {20, false, "battery.25", FlipDockTint::red, "20%"},
        {20.5, false, "battery.25", FlipDockTint::orange, "20%"},  // "%.0f" rounds half to even
        {25, false, "battery.25", FlipDockTint::orange, "25%"},
        {25.5, false, "battery.50", FlipDockTint::orange, "26%"},
        {42.6, false, "battery.50", FlipDockTint::orange, "43%"},
        {50, false, "battery.50", FlipDockTint::orange, "50%"},
        {50.5, false, "battery.75", FlipDockTint::green, "50%"},
        {75, false, "battery.75", FlipDockTint::green, "75%"},
        {75.1, false, "battery.100", FlipDockTint::green, "75%"},
        {100, false, "battery.100", FlipDockTint::green, "100%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percentage);
        EXPECT_EQ(flipDockSymbol(c.percentage, c.charging), QString(c.symbol));
        EXPECT_EQ(flipDockTint(c.percentage, c.charging), c.tint);
        EXPECT_EQ(flipDockPercentageText(c.percentage), QString(c.text));
    }
    // Each ordered comparison with NaN is false, so it falls within no step and ends at the full
    // symbol.
    EXPECT_EQ(flipDockSymbol(nan, false), QString("battery.100")) << "not a number shows full";
}

TEST(FlipDockGeometryTest, TheOpenFlipOvershootsWithinTheHeadroomAndTheCloseFlipEasesIn) {
    EXPECT_DOUBLE_EQ(flipOpenProgress(0), 0);
    EXPECT_DOUBLE_EQ(flipOpenProgress(1), 1);
    double peak = 0;
    // Samples the curve in steps of 0.001, as the highest point lies inside the run and not at its
    // ends.
    for (int i = 0; i <= 1000; ++i) peak = std::max(peak, flipOpenProgress(i / 1000.0));
    EXPECT_NEAR(peak, 1.098, 0.004);
    // A peak of 1.098 makes the badge about 39.5 high, just under the 36 + 4 the window offers; a
    // stronger overshoot would be cut off.
    EXPECT_LE(peak * kFlipDockHeight, kFlipDockHeight + kFlipDockHeadroom) << "the overshoot fits the headroom";

    EXPECT_DOUBLE_EQ(flipCloseProgress(0), 1);
    EXPECT_DOUBLE_EQ(flipCloseProgress(1), 0);
    // Ease-in: slow at first, so after a quarter of the run most of the height is still there.
    EXPECT_GT(flipCloseProgress(0.25), 0.9);
    EXPECT_LT(flipCloseProgress(0.75), 0.5);
}

}  // namespace
