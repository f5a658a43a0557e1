#pragma once
// The maths of the popover's history graphs: the points shown (the last 120), the vertical
// ranges (the level's, clamped to 0...100, and a metric's, unclamped), the line path in a
// y-down strip and the captions. Pure; the graph widget paints what these give.
#include <QPainterPath>
#include <QSizeF>
#include <string>
#include <vector>

namespace voltaro::views {

inline constexpr std::size_t kGraphPoints = 120;
inline constexpr double kGraphHeight = 44;

struct GraphRange {
    double lower = 0;
    double upper = 100;
    bool operator==(const GraphRange&) const = default;
};

enum class GraphMetric { temperature, watts, capacity };

// The last kGraphPoints values (all when fewer).
std::vector<double> shownPoints(const std::vector<double>& history);

GraphRange levelScale(const std::vector<double>& percentages);
GraphRange focusedScale(const std::vector<double>& values);
// Empty for a strip without area or fewer than 2 points; values outside the range sit on its edge.
QPainterPath linePath(const QSizeF& size, const std::vector<double>& values, const GraphRange& range);

std::string levelCaption(std::size_t historyLength);
std::string metricCaption(const std::vector<double>& shown, GraphMetric metric);
inline constexpr const char* kMetricPlaceholder = "记录中…（数据变化后出现曲线）";

}  // namespace voltaro::views
