/*
 * Checks the calculations behind the desktop power graph, with no window involved. The first tests
 * follow a watts history through its reduction to the newest 120 values, its caption and its
 * scaling into a plot rectangle. The others cover where the panel opens: a stored text is parsed
 * into an origin, written back as whole numbers, and either kept, clamped or replaced by the
 * default corner depending on the screens. Plot coordinates grow downward as in Qt, while panel
 * origins are bottom-left with y growing upward.
 */
#include "app/window/desktop_graph/desktop_power_graph_model.h"

#include <gtest/gtest.h>

namespace {

using namespace voltaro::window;
using voltaro::telemetry::MetricSample;

// Leaves each sample's first field at its default, since these functions are checked by order and
// value alone.
std::vector<MetricSample> history(std::vector<double> values) {
    std::vector<MetricSample> samples;
    for (double v : values) samples.push_back({{}, v});
    return samples;
}

TEST(DesktopGraphModelTest, DrawsTheNewest120ValuesAndShowsTheNewest) {
    std::vector<double> values;
    for (int i = 0; i < 300; ++i) values.push_back(i);
    const auto samples = desktopGraphSamples(history(values));
    ASSERT_EQ(samples.size(), 120u);
    // Of the values 0 to 299 the newest 120 remain, so the first is 300 - 120 = 180.
    EXPECT_EQ(samples.front(), 180);
    EXPECT_EQ(samples.back(), 299);
    EXPECT_EQ(desktopGraphCurrentText(history(values)), QString("299.0 W"));
    EXPECT_EQ(desktopGraphCurrentText(history({12.34})), QString("12.3 W"));
    EXPECT_EQ(desktopGraphCurrentText({}), QString("--"));
    EXPECT_EQ(desktopGraphSamples(history({1, 2})).size(), 2u);
}

TEST(DesktopGraphModelTest, TheLineRunsOldestLeftToNewestRightOnARangeOfAtLeastOneWatt) {
    // Its bottom edge is at y = 30 + 90 = 120 and its right edge at x = 10 + 240 = 250.
    const QRectF plot(10, 30, 240, 90);
    EXPECT_TRUE(desktopGraphLine({}, plot).isEmpty());
    EXPECT_TRUE(desktopGraphLine({5}, plot).isEmpty()) << "one value: no line";

    // Three values make two steps of 240 / 2 = 120 across. The range is 10 - 4 = 6, so 7 lies
    // halfway up, at 120 - 45 = 75.
    const QPolygonF line = desktopGraphLine({4, 10, 7}, plot);
    ASSERT_EQ(line.size(), 3);
    EXPECT_EQ(line[0], QPointF(10, 120)) << "the smallest at the bottom, the oldest at the left";
    EXPECT_EQ(line[1], QPointF(130, 30)) << "the largest at the top";
    EXPECT_EQ(line[2], QPointF(250, 75)) << "the newest at the right";

    // Equal values have a range of zero; the 1 W minimum keeps the scaling from dividing by it.
    const QPolygonF flat = desktopGraphLine(std::vector<double>(120, 8.0), plot);
    for (const QPointF& p : flat) EXPECT_DOUBLE_EQ(p.y(), plot.bottom()) << "all equal: along the bottom edge";

    // 10.2 to 10.8 W on a 1 W range: the line stays within the lower 60 % of the plot.
    const QPolygonF narrow = desktopGraphLine({10.2, 10.8, 10.5}, plot);
    EXPECT_DOUBLE_EQ(narrow[0].y(), plot.bottom());
    // The spread of 0.6 W over the 1 W minimum lifts the peak by 0.6 * 90 = 54. The tolerance is
    // there because 10.8 - 10.2 is not exact in floating point.
    EXPECT_NEAR(narrow[1].y(), plot.bottom() - 0.6 * plot.height(), 1e-9);
}

TEST(DesktopGraphModelTest, TheStoredOriginIsTwoFiniteNumbers) {
    struct Case {
        const char* stored;
        std::optional<QPointF> expected;
    };
    // Pieces are filtered first and counted afterwards: "12,abc" leaves one number and "1,2,3"
    // leaves three, and neither count is accepted. Not-a-number and infinite values are refused
    // even when there are two pieces.
    const Case cases[] = {
        {"1180,640", QPointF(1180, 640)}, {"-40,870", QPointF(-40, 870)}, {"12.5,7.25", QPointF(12.5, 7.25)},
        {",,3,,4,", QPointF(3, 4)},  // empty pieces are dropped
        {"1,abc,2", QPointF(1, 2)},  // and so are pieces that do not parse
        {"12,abc", std::nullopt},         {"1,2,3", std::nullopt},        {"", std::nullopt},
        {"nan,5", std::nullopt},          {"inf,0", std::nullopt},        {"1e999,0", std::nullopt},
        {"-inf,-inf", std::nullopt},      {" 1,2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDesktopGraphOrigin(c.stored), c.expected) << c.stored;
}

TEST(DesktopGraphModelTest, TheOriginIsStoredTruncatedTowardZero) {
    EXPECT_EQ(desktopGraphOriginText({1180.9, 640.2}), "1180,640");
    // Truncation, unlike rounding down, turns -40.7 into -40, and -0.5 becomes a plain 0 without a
    // minus sign.
    EXPECT_EQ(desktopGraphOriginText({-40.7, -0.5}), "-40,0");
}

TEST(DesktopGraphModelTest, ThePanelOpensAtTheStoredOriginOrTheDefaultCornerAndStaysReachable) {
    const QRectF main(0, 70, 1440, 805);      // bottom-left frame: top at 875
    const QRectF right(1440, 0, 1920, 1080);  // a second screen to the right
    const GraphScreens two{main, {main, right}};
    // The same main screen without the second one, as after unplugging it; an origin of 2000 is
    // then clamped to 1440 - 260 = 1180.
    const GraphScreens one{main, {main}};
    const QSizeF size = kDesktopGraphDefaultSize;
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        GraphScreens screens;
        QPointF expected;
    };
    const Case cases[] = {
        {"nothing stored: top-right corner", std::nullopt, one, {1440 - 260 - 24, 875 - 130 - 120}},
        {"garbage: the same corner", std::string("12,abc"), one, {1156, 625}},
        {"nan: the same corner", std::string("nan,nan"), one, {1156, 625}},
        {"stored and on screen", std::string("300,400"), one, {300, 400}},
        {"partly off the left edge, 40 pt still inside", std::string("-220,400"), one, {-220, 400}},
        {"only 39 pt inside: clamped into the main screen", std::string("-221,400"), one, {0, 400}},
        {"on the second screen", std::string("2000,500"), two, {2000, 500}},
        {"where the second screen was", std::string("2000,500"), one, {1180, 500}},
        {"far below every screen", std::string("100,-5000"), two, {100, 70}},
        {"no screen at all: the stored origin", std::string("-9000,5"), GraphScreens{}, {-9000, 5}},
        {"no screen, nothing stored", std::nullopt, GraphScreens{}, {100, 100}},
    };
    // The reachability limit shows in the pair at the left edge: at x = -220 a strip of 260 - 220
    // = 40 remains and the origin is kept, at -221 only 39 remains and x becomes 0. With no
    // screens there is nothing to clamp against.
    for (const auto& c : cases) EXPECT_EQ(desktopGraphOrigin(c.stored, size, c.screens), c.expected) << c.name;
}

}  // namespace
