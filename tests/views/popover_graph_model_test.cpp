/*
 * Checks the small history graph in three stages: choosing the vertical range for a set of values,
 * turning values and range into a path, and writing the caption. Both scales add 8 at each end and
 * widen to a span of at least 20, but only the level scale is confined to 0 to 100. Ranges are
 * compared with a tolerance, and the case name goes into the failure text.
 */
#include "app/views/popover_graph_model.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voltaro::views;

namespace {

void expectRange(GraphRange got, GraphRange want, const char* name) {
    EXPECT_NEAR(got.lower, want.lower, 1e-9) << name;
    EXPECT_NEAR(got.upper, want.upper, 1e-9) << name;
}

TEST(PopoverGraphScale, LevelRanges) {
    struct Case {
        const char* name;
        std::vector<double> values;
        GraphRange range;
    };
    // 96 to 100 pads to 88 to 108, then slides down whole to 80 to 100, so a range near a limit
    // keeps its span of 20 instead of being cut short.
    const Case cases[] = {
        {"no points", {}, {0, 100}},
        {"all at 50", {50, 50, 50}, {40, 60}},
        {"96 to 100", {96, 98, 100}, {80, 100}},
        {"0 to 3", {0, 1.5, 3}, {0, 20}},
        {"out of range values are clamped", {-20, 140}, {0, 100}},
        {"wide enough", {20, 60}, {12, 68}},
    };
    for (const auto& c : cases) expectRange(levelScale(c.values), c.range, c.name);
}

TEST(PopoverGraphScale, MetricRangesAreNotClamped) {
    struct Case {
        const char* name;
        std::vector<double> values;
        GraphRange range;
    };
    // 30.1 to 31.0 pads to a span of 16.9, below 20, so it becomes 10 either side of the middle,
    // 30.55. Without values, 0 to 100 is padded.
    const Case cases[] = {
        {"temperatures 30.1 to 31.0", {30.1, 30.5, 31.0}, {20.55, 40.55}},
        {"power 0 and 45", {0, 45}, {-8, 53}},
        {"no values", {}, {-8, 108}},
        {"one value", {12.8}, {2.8, 22.8}},
    };
    for (const auto& c : cases) expectRange(focusedScale(c.values), c.range, c.name);
}

TEST(PopoverGraphPath, PointsStepAcrossAndClampToTheStrip) {
    EXPECT_TRUE(linePath({0, 44}, {1, 2}, {0, 10}).isEmpty());
    EXPECT_TRUE(linePath({100, 44}, {1}, {0, 10}).isEmpty());
    QPainterPath p = linePath({100, 40}, {0, 5, 10, 20}, {0, 10});
    ASSERT_EQ(p.elementCount(), 4);
    EXPECT_EQ(QPointF(p.elementAt(0)), QPointF(0, 40));
    EXPECT_NEAR(p.elementAt(1).x, 100.0 / 3, 1e-9);
    EXPECT_NEAR(p.elementAt(1).y, 20, 1e-9);
    EXPECT_NEAR(p.elementAt(2).y, 0, 1e-9);
    EXPECT_NEAR(p.elementAt(3).y, 0, 1e-9);  // above the range: on the top edge
    EXPECT_NEAR(p.elementAt(3).x, 100, 1e-9);
    // A span below 1 counts as 1.
    QPainterPath flat = linePath({10, 10}, {5, 5.5}, {5, 5.5});
    EXPECT_NEAR(flat.elementAt(1).y, 5, 1e-9);
}

TEST(PopoverGraphCaptions, LevelAndMetric) {
    EXPECT_EQ(levelCaption(1), "记录中…（电量变化后出现曲线）");
    EXPECT_EQ(levelCaption(0), "记录中…（电量变化后出现曲线）");
    EXPECT_EQ(levelCaption(37), "近 37 个变化点");
    EXPECT_EQ(levelCaption(500), "近 120 个变化点");
    std::vector<double> history(500);
    for (std::size_t i = 0; i < history.size(); ++i) history[i] = double(i);
    // The newest 120 of the 500 values are kept, so the first one shown is 500 - 120 = 380.
    auto shown = shownPoints(history);
    ASSERT_EQ(shown.size(), 120u);
    EXPECT_EQ(shown.front(), 380);
    EXPECT_EQ(metricCaption({}, GraphMetric::watts), "记录中…");
    EXPECT_EQ(metricCaption({36.44}, GraphMetric::temperature), "36.4°C");
    EXPECT_EQ(metricCaption({1, 12.84}, GraphMetric::watts), "12.8 W");
    EXPECT_EQ(metricCaption({98.6}, GraphMetric::capacity), "98.6 %");
}

}  // namespace
