/*
 * Turns a history into what a graph needs: the tail to show, a vertical range, the line through it
 * and a caption. Both ranges pad the extremes by 8 and widen to at least 20, so a nearly flat
 * history is not magnified into large swings.
 */
#include "app/views/popover_graph_model.h"

#include <algorithm>

#include "platform/format.h"

namespace voltaro::views {

std::vector<double> shownPoints(const std::vector<double>& history) {
    auto first = history.size() > kGraphPoints ? history.end() - kGraphPoints : history.begin();
    return {first, history.end()};
}

GraphRange levelScale(const std::vector<double>& percentages) {
    if (percentages.empty()) return {0, 100};
    double lo = 100, hi = 0;
    for (double v : percentages) {
        v = std::clamp(v, 0.0, 100.0);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    double lower = std::max(0.0, lo - 8), upper = std::min(100.0, hi + 8);
    // Centres a 20-wide window, then slides it back inside 0 to 100: values all at 50 give 40 to
    // 60, all at 100 give 80 to 100, all at 3 give 0 to 20.
    if (upper - lower < 20) {
        double c = (lower + upper) / 2 - 10;
        upper = c < 0 ? 20 : std::min(c + 20, 100.0);
        lower = std::max(0.0, upper - 20);
    }
    return {lower, upper};
}

GraphRange focusedScale(const std::vector<double>& values) {
    double lower = (values.empty() ? 0 : *std::min_element(values.begin(), values.end())) - 8;
    double upper = (values.empty() ? 100 : *std::max_element(values.begin(), values.end())) + 8;
    // Values all at 30 pad to 22 and 38, then widen to 20 and 40; unlike the level's range, this
    // one may go below zero.
    if (upper - lower < 20) {
        double mid = (lower + upper) / 2;
        return {mid - 10, mid + 10};
    }
    return {lower, upper};
}

QPainterPath linePath(const QSizeF& size, const std::vector<double>& values, const GraphRange& range) {
    QPainterPath path;
    if (size.width() <= 0 || size.height() <= 0 || values.size() < 2) return path;
    double step = size.width() / double(values.size() - 1);
    // At least 1, so that an empty range cannot divide by zero.
    double span = std::max(1.0, range.upper - range.lower);
    for (std::size_t i = 0; i < values.size(); ++i) {
        double v = std::clamp(values[i], range.lower, range.upper);
        // Flips the axis: the range's upper end lands at y 0, its lower end at the strip's height.
        QPointF p(double(i) * step, (1 - (v - range.lower) / span) * size.height());
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    return path;
}

std::string levelCaption(std::size_t historyLength) {
    if (historyLength < 2) return "记录中…（电量变化后出现曲线）";
    return "近 " + std::to_string(std::min(historyLength, kGraphPoints)) + " 个变化点";
}

std::string metricCaption(const std::vector<double>& shown, GraphMetric metric) {
    if (shown.empty()) return "记录中…";
    const char* unit = metric == GraphMetric::temperature ? "°C" : metric == GraphMetric::watts ? " W" : " %";
    return platform::formatC("%.1f%s", shown.back(), unit);
}

}  // namespace voltaro::views
