/*
 * Checks the data side of a dashboard chart without drawing anything. A series takes raw samples,
 * puts them in time order, settles a value range and a time window, and then maps samples to
 * points, ticks and the index nearest a position. Tables of cases cover the range rules, the
 * nearest sample and the place of the inspection label; single tests cover duplicates, windows and
 * empty or lone samples.
 */
#include "app/window/dashboard/dashboard_chart_series.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace voltaro::window;
using platform::Date;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// 2026-12-27 00:00 UTC plus minutes.
Date at(double minutes) {
    return platform::dateFromSeconds1970(1798329600.0 + minutes * 60);
}

// Spaces the values one minute apart from at(0), in list order; the range cases depend on the
// values alone.
std::vector<DashboardChartSample> values(std::initializer_list<double> list) {
    std::vector<DashboardChartSample> out;
    double minute = 0;
    for (double v : list) out.push_back({at(minute++), v});
    return out;
}

// A fixed range is what the caller asks for; nullopt lets the series derive one from its samples
// and metric.
struct RangeCase {
    const char* name;
    std::vector<DashboardChartSample> samples;
    DashboardChartMetric metric;
    std::optional<ChartRange> fixed;
    ChartRange expected;
};

class ChartRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ChartRangeTest, Range) {
    const auto& c = GetParam();
    DashboardChartSeries series(c.samples, c.metric, c.fixed);
    EXPECT_NEAR(series.range().lower, c.expected.lower, 1e-9);
    EXPECT_NEAR(series.range().upper, c.expected.upper, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChartRangeTest,
    ::testing::Values(
        RangeCase{"EmptyPercentageMovedUp", {}, DashboardChartMetric::percentage, std::nullopt, {0, 12}},
        RangeCase{"EmptyTemperatureKeepsNegative", {}, DashboardChartMetric::temperature, std::nullopt, {-0.4, 4.4}},
        RangeCase{
            "NarrowLevelGetsMinimumSpan", values({50, 52}), DashboardChartMetric::percentage, std::nullopt, {45, 57}},
        RangeCase{
            "WideLevelMayExceed100", values({80, 100}), DashboardChartMetric::percentage, std::nullopt, {78, 102}},
        RangeCase{"SmallWattsMovedUp", values({0.5, 1.0}), DashboardChartMetric::watts, std::nullopt, {0, 6}},
        RangeCase{"SmallTemperatureBelowZero",
                  values({0.5, 1.0}),
                  DashboardChartMetric::temperature,
                  std::nullopt,
                  {-1.65, 3.15}},
        RangeCase{"FixedRangeKept", values({50, 52}), DashboardChartMetric::percentage, ChartRange{0, 100}, {0, 100}},
        RangeCase{"FixedRangeWithNaNIgnored",
                  values({50, 52}),
                  DashboardChartMetric::percentage,
                  ChartRange{kNaN, 100},
                  {45, 57}},
        RangeCase{"FixedRangeInfiniteIgnored",
                  values({50, 52}),
                  DashboardChartMetric::percentage,
                  ChartRange{0, kInf},
                  {45, 57}},
        RangeCase{"FixedRangeInvertedIgnored",
                  values({50, 52}),
                  DashboardChartMetric::percentage,
                  ChartRange{100, 0},
                  {45, 57}},
        RangeCase{
            "FixedRangeEmptyIgnored", values({50, 52}), DashboardChartMetric::percentage, ChartRange{5, 5}, {45, 57}},
        RangeCase{"NonFiniteValuesLeftOut",
                  values({50, kNaN, 52, kInf, -kInf}),
                  DashboardChartMetric::percentage,
                  std::nullopt,
                  {45, 57}},
        RangeCase{"CyclesMinimumSpan", values({100}), DashboardChartMetric::cycles, std::nullopt, {97.6, 102.4}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stable sort keeps value 1 before value 3 at minute 60, so taking the last of equal times
// leaves 3, the one given last.
TEST(ChartSeriesTest, SortsStablyAndTheLastDuplicateWins) {
    DashboardChartSeries series({{at(60), 1}, {at(0), 2}, {at(60), 3}}, DashboardChartMetric::percentage);
    std::vector<DashboardChartSample> expected{{at(0), 2}, {at(60), 3}};
    EXPECT_EQ(series.samples(), expected);
    ASSERT_TRUE(series.timeRange());
    EXPECT_EQ(series.timeRange()->lower, at(0));
    EXPECT_EQ(series.timeRange()->upper, at(60));
}

// Both ends belong to the window: minutes 10 and 20 stay, 0 and 30 go.
TEST(ChartSeriesTest, AGivenWindowFiltersInclusively) {
    DashboardChartSeries series({{at(0), 1}, {at(10), 2}, {at(20), 3}, {at(30), 4}}, DashboardChartMetric::watts,
                                std::nullopt, DateRange{at(10), at(20)});
    std::vector<DashboardChartSample> expected{{at(10), 2}, {at(20), 3}};
    EXPECT_EQ(series.samples(), expected);
    EXPECT_EQ(series.timeRange(), (DateRange{at(10), at(20)}));
}

// A window without positive length falls back to the span of the samples, 0 to 30, instead of
// filtering them out.
TEST(ChartSeriesTest, AWindowOfZeroOrNegativeLengthIsIgnored) {
    for (DateRange window : {DateRange{at(10), at(10)}, DateRange{at(20), at(10)}}) {
        DashboardChartSeries series({{at(0), 1}, {at(30), 4}}, DashboardChartMetric::watts, std::nullopt, window);
        EXPECT_EQ(series.samples().size(), 2u);
        EXPECT_EQ(series.timeRange(), (DateRange{at(0), at(30)}));
    }
}

TEST(ChartSeriesTest, EmptySeriesHasNoWindowTicksOrIndex) {
    DashboardChartSeries series({}, DashboardChartMetric::percentage);
    EXPECT_FALSE(series.timeRange());
    EXPECT_TRUE(series.timeTicks().empty());
    EXPECT_FALSE(series.nearestIndex(0.5));
}

struct NearestCase {
    const char* name;
    double fraction;
    std::optional<std::size_t> expected;
};

class NearestIndexTest : public ::testing::TestWithParam<NearestCase> {};

// Samples at 10:00, 10:10 and 10:40 on the window 10:00 ... 10:40.
TEST_P(NearestIndexTest, Nearest) {
    DashboardChartSeries series({{at(600), 1}, {at(610), 2}, {at(640), 3}}, DashboardChartMetric::watts);
    EXPECT_EQ(series.nearestIndex(GetParam().fraction), GetParam().expected);
}

// The window is 40 minutes long, so 0.125 is minute 5, halfway between the first two samples, and
// the earlier one wins; 0.13 is minute 5.2 and belongs to the second. Likewise 0.625 is minute 25,
// halfway between 10 and 40. Finite fractions outside 0 to 1 are clamped, others give no index.
INSTANTIATE_TEST_SUITE_P(Cases, NearestIndexTest,
                         ::testing::Values(NearestCase{"LeftEdge", 0, 0}, NearestCase{"BelowZeroClamps", -3, 0},
                                           NearestCase{"NegativeZero", -0.0, 0},
                                           NearestCase{"TieGoesToEarlier", 0.125, 0},
                                           NearestCase{"JustPastTie", 0.13, 1}, NearestCase{"ExactSample", 0.25, 1},
                                           NearestCase{"SecondTieGoesToEarlier", 0.625, 1},
                                           NearestCase{"JustPastSecondTie", 0.63, 2}, NearestCase{"RightEdge", 1, 2},
                                           NearestCase{"AboveOneClamps", 7, 2}, NearestCase{"NaN", kNaN, std::nullopt},
                                           NearestCase{"Infinite", kInf, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChartSeriesTest, TwoSamplesTenMinutesApart) {
    DashboardChartSeries series({{at(600), 1}, {at(610), 2}}, DashboardChartMetric::watts);
    EXPECT_EQ(series.nearestIndex(0.5), 0u);
    EXPECT_EQ(series.nearestIndex(0.51), 1u);
}

// A single time spans no window to divide by, so the sample is placed at 0.5: x = 10 + 200 / 2 =
// 110. Value 40 of 100 lies at y = 20 + 100 * 0.6 = 80, since y grows downwards.
TEST(ChartSeriesTest, OneSampleSitsInTheCentreWithOneTick) {
    DashboardChartSeries series({{at(5), 40}}, DashboardChartMetric::percentage, ChartRange{0, 100});
    for (double f : {0.0, 0.3, 1.0, -2.0}) EXPECT_EQ(series.nearestIndex(f), 0u);
    ChartRect plot{10, 20, 200, 100};
    EXPECT_EQ(series.point(0, plot), (ChartPoint{110, 80}));
    ASSERT_EQ(series.timeTicks().size(), 1u);
    EXPECT_EQ(series.timeTicks()[0], (TimeTick{0.5, at(5)}));
}

// The window opens an hour before the first sample, so minute 0 falls at 0.5 and x = 150. Value 50
// sits halfway down the plot, y = 14 + 122 / 2 = 75.
TEST(ChartSeriesTest, PointsAndTicksAcrossTheWindow) {
    DashboardChartSeries series({{at(0), 0}, {at(30), 150}, {at(60), 50}}, DashboardChartMetric::percentage,
                                ChartRange{0, 100}, DateRange{at(-60), at(60)});
    ChartRect plot{0, 14, 300, 122};
    EXPECT_EQ(series.point(0, plot), (ChartPoint{150, 136}));
    // Values above the range sit on its top edge.
    EXPECT_EQ(series.point(1, plot), (ChartPoint{225, 14}));
    EXPECT_EQ(series.point(2, plot), (ChartPoint{300, 75}));
    std::vector<TimeTick> ticks{{0, at(-60)}, {0.5, at(0)}, {1, at(60)}};
    EXPECT_EQ(series.timeTicks(), ticks);
}

// With axes, 58 points on the left, 8 on the right and 30 at the bottom are kept free: 300 - 58 -
// 8 = 234 and 150 - 14 - 30 = 106.
TEST(ChartLayoutTest, PlotInsideAChart) {
    EXPECT_EQ(DashboardChartLayout::plotRect({300, 150}, true), (ChartRect{58, 14, 234, 106}));
    EXPECT_EQ(DashboardChartLayout::plotRect({300, 150}, false), (ChartRect{0, 14, 300, 122}));
    // A tiny chart still gives a plot of at least one point.
    auto tiny = DashboardChartLayout::plotRect({0, -5}, true);
    EXPECT_GE(tiny.width, 1);
    EXPECT_GE(tiny.height, 1);
}

struct LabelCase {
    const char* name;
    double pointX;
    double expected;
};

class LabelCenterTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelCenterTest, Centre) {
    ChartRect plot{58, 14, 234, 106};
    EXPECT_DOUBLE_EQ(DashboardChartLayout::labelCenterX(GetParam().pointX, 110, plot), GetParam().expected);
}

// The label is 110 wide and keeps 10 from the point, so its centre is 65 away. At 172 the right
// edge is 237 + 55 = 292, just the plot's end; at 250 it would pass it and the label flips to 185.
// From 40 the centre would be 105, too far left, and is moved to 58 + 55 = 113.
INSTANTIATE_TEST_SUITE_P(Cases, LabelCenterTest,
                         ::testing::Values(LabelCase{"NoRoomRightFlipsLeft", 250, 185},
                                           LabelCase{"RoomRight", 100, 165}, LabelCase{"ExactlyEnoughRoom", 172, 237},
                                           LabelCase{"NearLeftEdgeRightOfPoint", 58, 123},
                                           LabelCase{"NearRightEdgeLeftOfPoint", 290, 225},
                                           LabelCase{"PushedInsideOnTheLeft", 40, 113}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChartMetricTest, TextsInTheCLocale) {
    EXPECT_EQ(text(DashboardChartMetric::percentage, 64.4), "64%");
    EXPECT_EQ(text(DashboardChartMetric::temperature, 31.26), "31.3°C");
    // 12.25 is exact in binary, and the tie goes to the even digit, hence 12.2 and not 12.3.
    EXPECT_EQ(text(DashboardChartMetric::watts, 12.25), "12.2 W");
    EXPECT_EQ(text(DashboardChartMetric::capacity, 96.44), "96.4%");
    EXPECT_EQ(text(DashboardChartMetric::cycles, 128), "128 循环");
    // German writes a decimal comma, and the text must keep its point. The locale belongs to the
    // whole process, so it is set back to C for the tests that follow.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(text(DashboardChartMetric::temperature, 31.26), "31.3°C");
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
