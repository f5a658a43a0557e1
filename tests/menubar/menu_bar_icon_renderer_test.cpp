/*
 * Tests the menu-bar battery glyph in two stages. The first tests examine the plan, which turns a
 * level and a set of state flags into rectangles, colours, a number and a mark, all in points and
 * without painting. The later ones paint the same input and sample the bitmap, which has two
 * pixels per point and therefore needs the GUI application. Vertical positions in the plan count
 * from the bottom, so the pixel helper turns them over. Many expected numbers build on each other:
 * the body starts at 0.6 and is 22.5 wide, or 27.5 once the rounded level reaches 100.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/menubar/menu_bar_icon_renderer.h"
#include "tests/support/gui_application.h"

using namespace voltaro::menubar;

namespace {

MenuBarIconPlan planFor(MenuBarIconInput in) {
    return MenuBarIconRenderer::plan(MenuBarIconRenderer::Style::glyph, in);
}

QColor rgb(double r, double g, double b) {
    return QColor::fromRgbF(r, g, b);
}
QColor white(double w, double a = 1) {
    return QColor::fromRgbF(w, w, w, a);
}

::testing::AssertionResult sameColor(const QColor& a, const QColor& b) {
    // QColor stores its channels as 16-bit integers, so a value read back can differ slightly from
    // the one given; the tolerance absorbs that.
    if (std::abs(a.redF() - b.redF()) < 1e-3 && std::abs(a.greenF() - b.greenF()) < 1e-3 &&
        std::abs(a.blueF() - b.blueF()) < 1e-3 && std::abs(a.alphaF() - b.alphaF()) < 1e-3)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.name(QColor::HexArgb).toStdString() << " vs "
                                         << b.name(QColor::HexArgb).toStdString();
}

::testing::AssertionResult near(const IconRect& a, const IconRect& b) {
    // The expected values are sums such as 0.6 + 22.5 + 0.4, which need not match the plan's own
    // arithmetic to the last bit.
    auto close = [](double x, double y) { return std::abs(x - y) < 1e-9; };
    if (close(a.x, b.x) && close(a.y, b.y) && close(a.width, b.width) && close(a.height, b.height) &&
        close(a.radius, b.radius))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.width << " x " << a.height << ", r "
                                         << a.radius << ") vs (" << b.x << ", " << b.y << ", " << b.width << " x "
                                         << b.height << ", r " << b.radius << ")";
}

TEST(MenuBarIconPlan, WidthNumberAndCapFollowTheRoundedLevel) {
    struct Case {
        const char* name;
        double percentage;
        double width, bodyWidth, fraction;
        const char* number;
        bool capInFill;
    } cases[] = {
        {"99.4", 99.4, 27, 22.5, 0.994, "99", false}, {"99.5", 99.5, 32, 27.5, 0.995, "100", true},
        {"100", 100, 32, 27.5, 1, "100", true},       {"above 100", 104, 32, 27.5, 1, "104", true},
        {"negative", -3.6, 27, 22.5, 0, "-4", false},
    };
    // The rounded number chooses the width and the cap's colour, so 99.5 is already wide although
    // its fill is 0.995. The fill fraction uses the unrounded level held within 0 to 1, while the
    // number is not held: 104 and -4 are shown as they are.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = planFor({.percentage = c.percentage, .showsPercentage = true});
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, 15);
        EXPECT_TRUE(near(p.body, IconRect{0.6, 1.1, c.bodyWidth, 12.8, 4.8}));
        // The cap stands 0.4 to the right of the body and is centred on half the height of 15,
        // hence 7.5 less half of its own 6.2.
        EXPECT_TRUE(near(p.cap, IconRect{0.6 + c.bodyWidth + 0.4, 7.5 - 3.1, 2.6, 6.2, 1.3}));
        EXPECT_DOUBLE_EQ(p.fillFraction, c.fraction);
        ASSERT_TRUE(p.number);
        EXPECT_EQ(p.number->toStdString(), c.number);
        EXPECT_TRUE(sameColor(p.capColor, c.capInFill ? p.fill : p.track));
    }
}

TEST(MenuBarIconPlan, AFillTooThinToSeeIsNotDrawn) {
    // 0.3 percent of a body 22.5 wide would be a sliver of about 0.07 points.
    EXPECT_FALSE(planFor({.percentage = 0.3}).fillRect);
    EXPECT_FALSE(planFor({.percentage = -20}).fillRect);
    auto p = planFor({.percentage = 50});
    ASSERT_TRUE(p.fillRect);
    // Half of 22.5 is 11.25. The fill has square corners, unlike the body with its radius of 4.8.
    EXPECT_TRUE(near(*p.fillRect, IconRect{0.6, 1.1, 11.25, 12.8, 0}));
}

TEST(MenuBarIconPlan, StatesChooseColoursShiftAndMark) {
    // The cases fix which flag wins. Charging beats plugged idle, and supplementing shows a plug
    // only while an adapter is present. The number moves left to make room for the mark: 1.6 for
    // the bolt, 3.2 for the minus or the plug, and nothing without a mark.
    struct Case {
        const char* name;
        MenuBarIconInput in;
        QColor fill, number;
        double shift;
        IconMark mark;
        QColor markColor;
    } cases[] = {
        {"charging while plugged idle: bolt, not plug",
         {.percentage = 60, .isCharging = true, .isPluggedIdle = true, .isAdapterPresent = true},
         rgb(0.2, 0.78, 0.35),
         white(1),
         -1.6,
         IconMark::bolt,
         white(1)},
        {"discharging on a light menu bar",
         {.percentage = 60, .isDischarging = true},
         white(0.11),
         rgb(1.0, 0.7, 0.18),
         -3.2,
         IconMark::minus,
         rgb(1.0, 0.7, 0.18)},
        {"supplementing with the adapter",
         {.percentage = 60, .isSupplementing = true, .isAdapterPresent = true},
         MenuBarIconRenderer::dischargeColor(),
         white(1),
         -3.2,
         IconMark::plug,
         white(1)},
        {"supplementing without adapter, not discharging",
         {.percentage = 60, .isSupplementing = true},
         MenuBarIconRenderer::dischargeColor(),
         white(1),
         0,
         IconMark::none,
         QColor()},
        {"low battery on battery, dark menu bar",
         {.percentage = 12, .isLowPower = true, .menuBarIsDark = true},
         white(0.953),
         rgb(0.86, 0.24, 0.22),
         0,
         IconMark::none,
         QColor()},
        {"plugged idle, dark menu bar",
         {.percentage = 80, .isPluggedIdle = true, .isAdapterPresent = true, .menuBarIsDark = true},
         white(0.953),
         rgb(0.204, 0.498, 0.69),
         -3.2,
         IconMark::plug,
         rgb(0.204, 0.498, 0.69)},
    };
    // Copied, not referenced, because the loop switches the number on in the const-like table
    // entry; number colour and shift matter only with it.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        c.in.showsPercentage = true;
        auto p = planFor(c.in);
        EXPECT_TRUE(sameColor(p.fill, c.fill));
        EXPECT_TRUE(sameColor(p.numberColor, c.number));
        EXPECT_DOUBLE_EQ(p.numberShift, c.shift);
        EXPECT_EQ(p.mark, c.mark);
        // Without a mark its colour has no meaning, so the plan may leave any value there.
        if (c.mark != IconMark::none) {
            EXPECT_TRUE(sameColor(p.markColor, c.markColor));
        }
    }
}

TEST(MenuBarIconPlan, MarksSitAtTheBodysRightEnd) {
    auto minus = planFor({.percentage = 50, .isDischarging = true});
    // 23.1 is the body's right edge, 0.6 + 22.5. The minus starts 7.6 before it and is 6.4 wide,
    // which leaves 1.2 free on the right.
    EXPECT_TRUE(near(minus.markRect, IconRect{23.1 - 7.6, 7.5 - 0.9, 6.4, 1.8, 0.9}));
    auto bolt = planFor({.percentage = 50, .isCharging = true});
    // The bolt takes 62 percent of the body's height, about 7.94, and keeps a 7 to 12 shape, so it
    // is about 4.63 wide.
    double h = 12.8 * 0.62, w = h * 7 / 12;
    EXPECT_TRUE(near(bolt.markRect, IconRect{23.1 - w - 1.5, 7.5 - h / 2, w, h, 0}));
    auto plug = planFor({.percentage = 50, .isPluggedIdle = true, .isAdapterPresent = true});
    EXPECT_TRUE(near(plug.markRect, IconRect{23.1 - 7.6, 7.5 - 4.2, 6.6, 8.6, 0}));
    auto parts = MenuBarIconRenderer::plugParts(plug.markRect);
    // The plug's parts are fractions of its box and scale with it: 0.52 of 6.6 is about 3.43, and
    // the corner radius is 0.28 of that part width.
    EXPECT_DOUBLE_EQ(parts[0].width, 0.52 * 6.6);
    EXPECT_DOUBLE_EQ(parts[0].radius, 0.28 * 0.52 * 6.6);
    EXPECT_DOUBLE_EQ(parts[3].y, plug.markRect.y + 0.1 * 8.6);
}

TEST(MenuBarIconPlan, WithoutTheNumberALowBatteryFillsWithTheWarningColour) {
    auto off = planFor({.percentage = 12, .isLowPower = true});
    EXPECT_FALSE(off.number);
    EXPECT_TRUE(sameColor(off.fill, rgb(1.0, 0.42, 0.38)));
    auto on = planFor({.percentage = 12, .isLowPower = true, .showsPercentage = true});
    // With the number shown the fill keeps its normal colour, since the number itself then carries
    // the warning.
    EXPECT_TRUE(sameColor(on.fill, white(0.11)));
    EXPECT_TRUE(on.number);
    // Other states keep their fill without the number.
    EXPECT_TRUE(sameColor(planFor({.percentage = 60}).fill, white(0.11)));
}

TEST(MenuBarIconPlan, ANonFiniteLevelDrawsAnEmptyGlyphWithoutANumber) {
    // Neither value can be rounded to a number or used as a fraction, so the plan falls back to
    // the narrow, empty body. Infinity in particular must not count as a full battery.
    for (double level : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        auto p = planFor({.percentage = level, .showsPercentage = true});
        EXPECT_FALSE(p.number);
        EXPECT_FALSE(p.fillRect);
        EXPECT_EQ(p.width, 27);
        EXPECT_TRUE(sameColor(p.capColor, p.track));
    }
    EXPECT_FALSE(roundedPercent(std::numeric_limits<double>::quiet_NaN()));
    // Limited before the conversion to int, because converting a double outside the int range is
    // undefined in C++.
    EXPECT_EQ(roundedPercent(1e300), 9999);
    // Halves go away from zero on both sides, so the result does not depend on banker's rounding.
    EXPECT_EQ(roundedPercent(2.5), 3);
    EXPECT_EQ(roundedPercent(-2.5), -3);
}

class MenuBarIconImage : public ::testing::Test {
protected:
    void SetUp() override { voltaro::testing::guiApplication(); }
    static QColor at(const QImage& image, double xPt, double yPtFromBottom) {
        // Two pixels per point, with the vertical axis turned over: the point (4, 7.5) becomes
        // pixel (8, 15).
        return image.pixelColor(static_cast<int>(xPt * 2), static_cast<int>((15 - yPtFromBottom) * 2));
    }
};

TEST_F(MenuBarIconImage, TheBitmapIsTwiceThePointSize) {
    auto narrow = MenuBarIconRenderer::image(MenuBarIconRenderer::Style::glyph, {.percentage = 50});
    EXPECT_EQ(narrow.size(), QSize(54, 30));
    EXPECT_EQ(narrow.devicePixelRatio(), 2);
    auto wide = MenuBarIconRenderer::image(MenuBarIconRenderer::Style::glyph, {.percentage = 100});
    EXPECT_EQ(wide.size(), QSize(64, 30));
}

TEST_F(MenuBarIconImage, TheFillCoversTheLevelAndTheTrackTheRest) {
    auto image = MenuBarIconRenderer::image(MenuBarIconRenderer::Style::glyph, {.percentage = 80, .isCharging = true});
    QColor filled = at(image, 4, 7.5);
    EXPECT_GT(filled.greenF(), 0.7);
    EXPECT_LT(filled.redF(), 0.3);
    // The fill ends at 0.6 + 0.8 * 22.5 = 18.6, so 19.2 is just past it. The bolt reaches down to
    // about 3.5, so a height of 2.5 is clear of it as well.
    QColor track = at(image, 19.2, 2.5);  // past 80 % of the body, below the bolt
    EXPECT_NEAR(track.alphaF(), 0.34, 0.02) << track.name(QColor::HexArgb).toStdString();
    // The cap ends at 26.1 and the body's top at 13.9, so both samples must be fully transparent.
    EXPECT_EQ(at(image, 26.9, 7.5).alpha(), 0);  // right of the cap
    EXPECT_EQ(at(image, 10, 14.6).alpha(), 0);   // above the body
}

TEST_F(MenuBarIconImage, TheNumberIsDrawnOnlyWhenShown) {
    // Count the pixels in the body's middle whose colour differs from the fill.
    auto countNumberPixels = [](const QImage& image) {
        int count = 0;
        // The window covers 4 to 16 points across and lies well inside the body, away from its
        // edges and the cap.
        for (int x = 8; x < 32; ++x)
            for (int y = 8; y < 22; ++y)
                if (image.pixelColor(x, y).lightnessF() > 0.6) ++count;
        return count;
    };
    // At 100 the whole window lies on the dark fill. A lower level would let the track into it and
    // blur the count.
    MenuBarIconInput in{.percentage = 100};
    EXPECT_EQ(countNumberPixels(MenuBarIconRenderer::image(MenuBarIconRenderer::Style::glyph, in)), 0);
    in.showsPercentage = true;
    // A lower bound and not an exact count, because the number of light pixels depends on the font
    // and its smoothing.
    EXPECT_GT(countNumberPixels(MenuBarIconRenderer::image(MenuBarIconRenderer::Style::glyph, in)), 20);
}

TEST_F(MenuBarIconImage, ThePlugIsOneFilledShape) {
    auto image = MenuBarIconRenderer::image(MenuBarIconRenderer::Style::glyph,
                                            {.percentage = 100, .isPluggedIdle = true, .isAdapterPresent = true});
    // At 100 the wide body ends at 0.6 + 27.5 = 28.1, and the plug's box hangs from that edge with
    // the same offsets as in the plan.
    IconRect box{28.1 - 7.6, 7.5 - 4.2, 6.6, 8.6, 0};
    // Body centre, a prong and the cord are painted white; the gap between the prongs is not.
    EXPECT_GT(at(image, box.x + 0.5 * box.width, box.y + 0.55 * box.height).lightnessF(), 0.9);
    EXPECT_GT(at(image, box.x + 0.375 * box.width, box.y + 0.88 * box.height).lightnessF(), 0.9);
    EXPECT_GT(at(image, box.x + 0.5 * box.width, box.y + 0.2 * box.height).lightnessF(), 0.9);
    // The height is close to that of the prong sample, but the position is midway between the
    // prongs, where the dark fill must show through.
    EXPECT_LT(at(image, box.x + 0.5 * box.width, box.y + 0.9 * box.height).lightnessF(), 0.5);
}

}  // namespace
