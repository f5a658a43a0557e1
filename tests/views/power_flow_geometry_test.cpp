/*
 * Checks the numbers behind the power flow diagram: how a span is shared among values, where
 * output tiles and fork branches land, how wide the bands are and where their labels go. The
 * sharing is proportional with a floor, so small values stay visible. The fork tests feed a flow
 * into a fork, then hang the tail of outputs on the fork's second branch. Layouts report centres,
 * so the tests add or subtract half a size to reach an edge.
 */
#include "app/views/power_flow_geometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace voltaro::views {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void expectList(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
    // A size mismatch has to end the helper here, since the loop indexes both lists up to the
    // expected size.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "entry " << i;
}

// One call to allocate with its expected shares. The name becomes part of the test's name, so it
// must be unique in the suite and hold only letters, digits and underscores.
struct AllocateCase {
    const char* name;
    double span;
    std::vector<double> values;
    double minimum;
    std::vector<double> expected;
};

class AllocateTest : public testing::TestWithParam<AllocateCase> {};

TEST_P(AllocateTest, SharesFollowTheValuesAboveTheFloor) {
    const auto& c = GetParam();
    expectList(PowerFlowOutputLayout::allocate(c.span, c.values, c.minimum), c.expected, 0.005);
}

// In the first case 0.2 of 11.2 would get 0.71 of the 40, below the floor of 1. It is set to 1,
// and the remaining 39 is shared again 10 to 1, giving 35.45 and 3.55. A floor that does not fit
// is lowered to the equal split, 9 / 3 = 3 instead of 4. When no value counts, the span is split
// evenly.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllocateTest,
    testing::Values(AllocateCase{"SecondPassAfterClamp", 40, {10, 1, 0.2}, 1, {35.45, 3.55, 1}},
                    AllocateCase{"FloorIsEqualSplitWhenSmaller", 9, {1, 0, 0}, 4, {3, 3, 3}},
                    AllocateCase{"NonFiniteAndNegativeCountAsZero", 30, {kNaN, -5, kInf}, 1, {10, 10, 10}},
                    AllocateCase{"ZeroSpan", 0, {3, 2}, 1, {0, 0}},
                    // 1 of 4 is exactly the floor of 1: not clamped.
                    AllocateCase{"ShareEqualToFloorKept", 4, {1, 3}, 1, {1, 3}}, AllocateCase{"Empty", 10, {}, 1, {}}),
    [](const auto& info) { return info.param.name; });

TEST(PowerFlowOutputLayoutTest, ColumnMovesInsideTheHeight) {
    // Three tiles of 36 with gaps of 8 need 124. Centred on 20 they would begin at -42, so the
    // column moves down to begin at 0. The inlets do not move with it and may start above the
    // edge.
    const PowerFlowOutputLayout layout(164, 20, 60, {10, 1, 0.2});
    expectList(layout.outlet, {36, 36, 36}, 1e-9);
    expectList(layout.outletCenters, {18, 62, 106}, 1e-9);
    // The bands stack from the incoming band's top edge at 20 - 30.
    double top = -10;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(layout.inletCenters[i], top + layout.inlet[i] / 2, 1e-9);
        top += layout.inlet[i];
    }
    EXPECT_NEAR(top, 50, 1e-9);
}

TEST(PowerFlowOutputLayoutTest, ZeroSpanPutsEveryInletAtTheCentre) {
    const PowerFlowOutputLayout layout(164, 70, 0, {3, 2});
    expectList(layout.inlet, {0, 0}, 1e-12);
    expectList(layout.inletCenters, {70, 70}, 1e-12);
}

TEST(PowerFlowOutputLayoutTest, OneValueHasNoGapAndIsClampedIntoTheColumn) {
    // The tile is raised to 36 although its band is 20 high. Centred on 10 it would begin at -8,
    // so the centre moves to 18.
    const PowerFlowOutputLayout layout(164, 10, 20, {5});
    expectList(layout.outlet, {36}, 1e-12);
    expectList(layout.outletCenters, {18}, 1e-12);
    const PowerFlowOutputLayout tall(164, 82, 164, {5});
    expectList(tall.outlet, {164}, 1e-12);
    expectList(tall.outletCenters, {82}, 1e-12);
}

TEST(PowerFlowOutputLayoutTest, ShortColumnIsFilledExactly) {
    // The usual 124 does not fit in 60, so the gaps vanish and the tiles share the height: 60 / 3
    // = 20 each, below the normal minimum.
    const PowerFlowOutputLayout layout(60, 30, 10, {1, 1, 1});
    expectList(layout.outlet, {20, 20, 20}, 1e-9);
    expectList(layout.outletCenters, {10, 30, 50}, 1e-9);
}

telemetry::MenuBarPowerFlow flowOf(double battery, std::optional<double> load) {
    telemetry::MenuBarPowerFlow flow;
    flow.battery = battery;
    flow.load = load;
    return flow;
}

// One charge fork with its expected split, where first is the battery's side and second the
// load's. The same pair is expected for trunk bands, branch bands and branch tiles.
struct ForkCase {
    const char* name;
    double battery;
    std::optional<double> load;
    double nodeHeight;
    double first;
    double second;
};

class ChargeForkTest : public testing::TestWithParam<ForkCase> {};

TEST_P(ChargeForkTest, SplitKeepsEachBranchAtItsMinimum) {
    const auto& c = GetParam();
    PowerFlowDiagramSize size;
    size.nodeHeight = c.nodeHeight;
    const auto fork = chargeFork(flowOf(c.battery, c.load), size);
    for (const auto* list : {&fork.trunkBands, &fork.branchBands, &fork.branchTiles})
        expectList(*list, {c.first, c.second}, 0.005);
    // Half of the diagram's default height of 212, which holds even for node heights that leave no
    // bands.
    EXPECT_EQ(fork.trunkCenter, 106);
    EXPECT_EQ(fork.branchCenter, 106);
}

// Proportional gives 164 * 20 / 30 = 109.33. At 1 to 30 the battery would get 5.3, so it is raised
// to 32 and the load is left with 164 - 32 = 132. Two sides that count as zero split evenly, but a
// single zero beside a real value gets the minimum of 32.
INSTANTIATE_TEST_SUITE_P(Cases, ChargeForkTest,
                         testing::Values(ForkCase{"Proportional", 20, 10, 164, 109.33, 54.67},
                                         ForkCase{"SmallBranchClampedTo32", 1, 30, 164, 32, 132},
                                         ForkCase{"BothZeroSplitEvenly", 0, 0, 164, 82, 82},
                                         ForkCase{"NaNSplitsEvenly", kNaN, kNaN, 164, 82, 82},
                                         ForkCase{"AbsentLoadCountsAsZero", 10, std::nullopt, 164, 132, 32},
                                         ForkCase{"NegativeLoadCountsAsZero", 10, -4, 164, 132, 32},
                                         ForkCase{"NoNodeHeight", 20, 10, 0, 0, 0},
                                         ForkCase{"NegativeNodeHeight", 20, 10, -5, 0, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(ForkTest, BranchGapIsHeightLessNodeHeight) {
    PowerFlowDiagramSize size;
    // 212 - 164 = 48 with the default sizes. A node taller than the diagram gives a gap of 0, not
    // -88.
    EXPECT_EQ(chargeFork(flowOf(20, 10), size).branchGap, 48);
    size.nodeHeight = 300;
    EXPECT_EQ(chargeFork(flowOf(20, 10), size).branchGap, 0);
}

TEST(ForkTest, JointForkTakesTheAdapterInput) {
    telemetry::BatteryStatus status;
    status.adapterInputPower = 12.5;
    // The discharging battery counts by its magnitude, 8, against the adapter's 12.5, so the tiles
    // are 64 and 100. The flow's load of 20 does not enter the split.
    const auto fork = jointFork(flowOf(-8, 20), status, PowerFlowDiagramSize{});
    expectList(fork.branchTiles, {164 * 8 / 20.5, 164 - 164 * 8 / 20.5}, 1e-9);
    status.adapterInputPower = -3;
    // A negative adapter input counts as zero and falls to the minimum of 32, which leaves the
    // battery 132.
    expectList(jointFork(flowOf(-8, 20), status, PowerFlowDiagramSize{}).branchTiles, {132, 32}, 1e-9);
}

TEST(ForkTest, TailForkHangsOffTheChargeForkSecondBranch) {
    telemetry::BatteryStatus status;
    status.isPluggedIn = true;
    status.hasLivePowerTelemetry = true;
    status.adapterInputPower = 30;
    status.batteryChargePower = 20;
    status.systemLoadPower = 10;
    const telemetry::PowerFlowComponents components(status, true);
    ASSERT_EQ(components.inputs.size(), 1u);
    PowerFlowDiagramSize size;
    // Charging at 20 W beside a load of 10 W repeats the 2 to 1 split, so the load's branch, from
    // which the tail starts, is 54.67 high.
    const auto fork = chargeFork(components.flow, size);
    const auto tail = tailFork(components, fork, true, size);
    // Two outputs (CPU, GPU) at the 36 pt minimum over the 54.67 pt branch, gap 8.
    ASSERT_EQ(tail.inlet.size(), components.visibleOutputs().size());
    double span = 0;
    for (double v : tail.inlet) span += v;
    EXPECT_NEAR(span, 54.67, 0.005);
    // The second branch ends at the bottom edge, so its centre is 212 - 54.67 / 2 = 184.67. The
    // tail's first inlet has to begin at that branch's top, about 157.33.
    EXPECT_NEAR(tail.inletCenters.front() - tail.inlet.front() / 2, 184.67 - 54.67 / 2, 0.005);
    // Not charging: centred on the height with the node height as its span.
    const auto plain = tailFork(components, fork, false, size);
    EXPECT_NEAR(plain.inletCenters.front() - plain.inlet.front() / 2, 106 - 82, 1e-9);
}

TEST(ForkTest, CentresOfBranchTilesAndTrunkEnds) {
    const auto fork = PowerFlowForkLayout::split(20, 10, 164, 212);
    // Tiles are spread over the full height with the gap of 48 between them, so the second is
    // centred at 109.33 + 48 + 27.33 = 184.67. The trunk ends touch each other and are centred as
    // one block, beginning at (212 - 164) / 2 = 24.
    EXPECT_NEAR(fork.branchTileCenter(0), 109.333 / 2, 0.01);
    EXPECT_NEAR(fork.branchTileCenter(1), 184.67, 0.005);
    EXPECT_NEAR(fork.trunkEndCenter(0), 24 + 109.333 / 2, 0.01);
    EXPECT_NEAR(fork.trunkEndCenter(1), 24 + 109.333 + 54.667 / 2, 0.01);
}

// A diagram width with its expected band widths. An empty output means there is no second band,
// which is different from a band of width 0.
struct WidthCase {
    const char* name;
    double width;
    bool expanded;
    double input;
    std::optional<double> output;
};

class BandAreaTest : public testing::TestWithParam<WidthCase> {};

TEST_P(BandAreaTest, WidthsFromTheTiles) {
    const auto& c = GetParam();
    const auto widths = bandAreaWidths(c.width, c.expanded, PowerFlowDiagramSize{});
    EXPECT_DOUBLE_EQ(widths.input, c.input);
    EXPECT_EQ(widths.output, c.output);
}

// Expanded, two equal bands share 236 of the 400 and the tiles take 164. Collapsed, one band gets
// 296 and the tiles take 104. A width smaller than what the tiles take gives 0, not a negative
// band.
INSTANTIATE_TEST_SUITE_P(Cases, BandAreaTest,
                         testing::Values(WidthCase{"Expanded", 400, true, 118, 118},
                                         WidthCase{"Collapsed", 400, false, 296, std::nullopt},
                                         WidthCase{"TooNarrow", 100, true, 0, 0},
                                         WidthCase{"TooNarrowCollapsed", 50, false, 0, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST(BandLabelTest, LabelSitsOnTheCentreLine) {
    const auto label = bandLabelLayout("12.3 W", 118, 20, 80, 10, 30);
    ASSERT_TRUE(label);
    // By the character weights tested further down, the text is 3.34 * 12 = 40.08 wide at size 12.
    // That is within the budget, so it is not clipped.
    EXPECT_NEAR(label->budget, 44.08, 1e-9);
    EXPECT_EQ(label->fontSize, 12);
    // x is 0.55 of the width. The parameter t is slightly larger because x does not grow evenly
    // along the curve, and y follows from t: 20 + 60 * (3t^2 - 2t^3) = 54.82.
    EXPECT_NEAR(label->position.x, 64.9, 1e-9);
    EXPECT_NEAR(label->position.y, 54.82, 0.005);
    EXPECT_NEAR(label->parameter, 0.5537, 0.0001);
    EXPECT_FALSE(label->clipped);
    // The thicknesses do not move it.
    EXPECT_DOUBLE_EQ(bandLabelLayout("12.3 W", 118, 20, 80, 1, 1)->position.y, label->position.y);
}

TEST(BandLabelTest, NarrowCanvasHasNoLabel) {
    // A canvas of 28 gets no label and 28.5 does. The result is empty when there is no room, so it
    // has to be tested before use.
    EXPECT_FALSE(bandLabelLayout("1 W", 28, 0, 0, 1, 1));
    EXPECT_TRUE(bandLabelLayout("1 W", 28.5, 0, 0, 1, 1));
    EXPECT_FALSE(bandLabelLayout("1 W", 0, 0, 0, 1, 1));
}

// The dash takes three bytes in UTF-8, so counting bytes would give it three weights instead of
// one.
TEST(BandLabelTest, TextWidthWeights) {
    EXPECT_NEAR(estimatedTextWidth(" .,W9", 10), (0.30 + 0.32 + 0.32 + 0.92 + 0.60) * 10, 1e-9);
    // One weight per character, not per byte.
    EXPECT_NEAR(estimatedTextWidth("— W", 10), (0.60 + 0.30 + 0.92) * 10, 1e-9);
}

// One reading with its text in both styles, which differ for amounts too small to show in two
// decimals.
struct WattsCase {
    const char* name;
    std::optional<double> watts;
    const char* text;
    const char* outputText;
};

class WattsTextTest : public testing::TestWithParam<WattsCase> {};

TEST_P(WattsTextTest, FormatChosenBeforeRounding) {
    const auto& c = GetParam();
    EXPECT_EQ(wattsText(c.watts), c.text);
    EXPECT_EQ(outputWattsText(c.watts), c.outputText);
}

// 0.004 is the one case where the texts differ, 0.00 W against <0.01 W; an exact zero stays 0.00 W
// in both. 10.04 rounds to 10.0 and then loses its decimal. Infinity is treated like an absent
// value.
INSTANTIATE_TEST_SUITE_P(
    Cases, WattsTextTest,
    testing::Values(WattsCase{"Fifteen", 15, "15 W", "15 W"}, WattsCase{"TenPointOhFour", 10.04, "10 W", "10 W"},
                    WattsCase{"JustBelowTen", 9.996, "10.00 W", "10.00 W"},
                    WattsCase{"Twelve", 12.34, "12.3 W", "12.3 W"}, WattsCase{"Small", 9.96, "9.96 W", "9.96 W"},
                    WattsCase{"Five", 5, "5.00 W", "5.00 W"}, WattsCase{"Zero", 0, "0.00 W", "0.00 W"},
                    WattsCase{"Negative", -0.4, "-0.40 W", "-0.40 W"}, WattsCase{"Tiny", 0.004, "0.00 W", "<0.01 W"},
                    WattsCase{"Hundredth", 0.01, "0.01 W", "0.01 W"}, WattsCase{"Absent", std::nullopt, "— W", "— W"},
                    WattsCase{"NaN", kNaN, "— W", "— W"}, WattsCase{"Infinite", kInf, "— W", "— W"}),
    [](const auto& info) { return info.param.name; });

TEST(PortBadgeTest, CountFromTwoSupplyingPorts) {
    telemetry::PowerFlowComponents components;
    // None and one supplying port both give no badge, so callers get an empty result here, not a
    // count of 0 or 1.
    EXPECT_EQ(portBadgeCount(components), std::nullopt);
    components.supplyingPorts.resize(1);
    EXPECT_EQ(portBadgeCount(components), std::nullopt);
    components.supplyingPorts.resize(2);
    EXPECT_EQ(portBadgeCount(components), 2);
}

}  // namespace
}  // namespace voltaro::views
