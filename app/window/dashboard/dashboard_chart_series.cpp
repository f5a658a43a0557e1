/*
 * Builds a chart series once, in the constructor, and then answers geometry questions about it.
 * Samples are filtered, sorted and deduplicated first, because the time window, the value range
 * and the binary search all depend on that order. m_seconds mirrors m_samples index by index, so a
 * hit found in one is valid in the other. point and nearestIndex share the same time window, one
 * mapping time to x and the other x back to a sample, while the layout functions decide where the
 * plot and hover label go.
 */
#include "app/window/dashboard/dashboard_chart_series.h"

#include <algorithm>
#include <cmath>

#include "platform/format.h"

namespace voltaro::window {

std::string text(DashboardChartMetric metric, double value) {
    switch (metric) {
        case DashboardChartMetric::percentage:
            return platform::formatC("%.0f%%", value);
        case DashboardChartMetric::temperature:
            return platform::formatC("%.1f°C", value);
        case DashboardChartMetric::watts:
            return platform::formatC("%.1f W", value);
        case DashboardChartMetric::capacity:
            return platform::formatC("%.1f%%", value);
        case DashboardChartMetric::cycles:
            return platform::formatC("%.0f 循环", value);
    }
    return {};
}

double minimumSpan(DashboardChartMetric metric) {
    switch (metric) {
        case DashboardChartMetric::percentage:
            return 10;
        case DashboardChartMetric::temperature:
            return 4;
        case DashboardChartMetric::watts:
            return 5;
        case DashboardChartMetric::capacity:
            return 2;
        case DashboardChartMetric::cycles:
            return 4;
    }
    return 1;
}

bool mayGoBelowZero(DashboardChartMetric metric) {
    return metric == DashboardChartMetric::temperature;
}

namespace {

// A missing, non-finite, empty or reversed window becomes none, and the constructor then takes the
// span of the samples instead.
std::optional<DateRange> keptWindow(const std::optional<DateRange>& given) {
    if (!given) return std::nullopt;
    double lower = platform::secondsSince1970(given->lower);
    double upper = platform::secondsSince1970(given->upper);
    if (!std::isfinite(lower) || !std::isfinite(upper) || !(lower < upper)) return std::nullopt;
    return given;
}

// Cleans, sorts stably and keeps the last of several samples with one time stamp.
std::vector<DashboardChartSample> cleaned(std::vector<DashboardChartSample> input,
                                          const std::optional<DateRange>& window) {
    // Non-finite times must go before the sort, since NaN would break its ordering. Both window
    // bounds are inclusive.
    std::erase_if(input, [&](const DashboardChartSample& s) {
        if (!std::isfinite(s.value) || !std::isfinite(platform::secondsSince1970(s.at))) return true;
        return window && (s.at < window->lower || s.at > window->upper);
    });
    // Stability keeps equal time stamps in input order, which is what lets the later one win
    // below: (5 s, 1), (3 s, 2), (5 s, 9) becomes (3 s, 2), (5 s, 9).
    std::stable_sort(input.begin(), input.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    std::vector<DashboardChartSample> out;
    out.reserve(input.size());
    for (const auto& s : input) {
        if (!out.empty() && out.back().at == s.at)
            out.back() = s;
        else
            out.push_back(s);
    }
    return out;
}

// Centres the data in a window 1.2 times its spread, or 1.2 times the metric's minimum span if
// that is larger. A constant 64 % gives 58 to 70. The minimum span is above zero, so the range
// always has height to divide by.
ChartRange automaticRange(const std::vector<DashboardChartSample>& samples, DashboardChartMetric metric) {
    double span0 = minimumSpan(metric);
    double lo = 0, hi = span0;
    if (!samples.empty()) {
        auto [mn, mx] = std::minmax_element(samples.begin(), samples.end(),
                                            [](const auto& a, const auto& b) { return a.value < b.value; });
        lo = mn->value;
        hi = mx->value;
    }
    double span = std::max(span0, hi - lo);
    double mid = (lo + hi) * 0.5;
    ChartRange range{mid - 0.6 * span, mid + 0.6 * span};
    if (!mayGoBelowZero(metric) && range.lower < 0) {
        // Shifts the window up instead of cutting it, keeping its width: an empty percentage
        // series starts at -1 to 11 and ends at 0 to 12.
        range.upper -= range.lower;
        range.lower = 0;
    }
    return range;
}

}  // namespace

DashboardChartSeries::DashboardChartSeries(std::vector<DashboardChartSample> samples, DashboardChartMetric metric,
                                           std::optional<ChartRange> fixedRange, std::optional<DateRange> timeRange)
    : m_metric(metric) {
    // Comes first because the window both filters the samples and, if valid, stays the time axis
    // even when no samples remain.
    auto window = keptWindow(timeRange);
    m_samples = cleaned(std::move(samples), window);
    if (window)
        m_timeRange = window;
    else if (!m_samples.empty())
        m_timeRange = DateRange{m_samples.front().at, m_samples.back().at};
    if (m_timeRange) {
        m_lowerSeconds = platform::secondsSince1970(m_timeRange->lower);
        m_upperSeconds = platform::secondsSince1970(m_timeRange->upper);
    }
    m_seconds.reserve(m_samples.size());
    for (const auto& s : m_samples) m_seconds.push_back(platform::secondsSince1970(s.at));

    if (fixedRange && std::isfinite(fixedRange->lower) && std::isfinite(fixedRange->upper) &&
        fixedRange->upper > fixedRange->lower)
        m_range = *fixedRange;
    else
        m_range = automaticRange(m_samples, metric);
}

// Turns the fraction into a time and compares the neighbours on either side. With samples at 0, 10
// and 40 s, a fraction of 0.6 means 24 s; the gaps are 14 and 16, so index 1 wins.
std::optional<std::size_t> DashboardChartSeries::nearestIndex(double fraction) const {
    if (!std::isfinite(fraction) || m_samples.empty()) return std::nullopt;
    if (m_samples.size() == 1) return 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    double target = m_lowerSeconds + (m_upperSeconds - m_lowerSeconds) * fraction;
    auto it = std::lower_bound(m_seconds.begin(), m_seconds.end(), target);
    if (it == m_seconds.begin()) return 0;
    // Reached when the window extends past the last sample and the target lies in that empty
    // stretch.
    if (it == m_seconds.end()) return m_samples.size() - 1;
    auto next = static_cast<std::size_t>(it - m_seconds.begin());
    double previousGap = target - m_seconds[next - 1];
    double nextGap = m_seconds[next] - target;
    return previousGap <= nextGap ? next - 1 : next;
}

ChartPoint DashboardChartSeries::point(std::size_t index, const ChartRect& plot) const {
    // A window without length has no scale, so its sample sits in the middle, matching the single
    // tick at 0.5 from timeTicks.
    double u = 0.5;
    if (m_timeRange && m_upperSeconds != m_lowerSeconds)
        u = std::clamp((m_seconds[index] - m_lowerSeconds) / (m_upperSeconds - m_lowerSeconds), 0.0, 1.0);
    // Values outside a fixed range are drawn on the plot's edge instead of leaving it.
    double v = std::clamp(m_samples[index].value, m_range.lower, m_range.upper);
    return {plot.minX() + plot.width * u,
            plot.maxY() - (v - m_range.lower) / (m_range.upper - m_range.lower) * plot.height};
}

// Ticks mark the start, middle and end of the window, not of the samples, so they stay put when a
// given window is only partly filled.
std::vector<TimeTick> DashboardChartSeries::timeTicks() const {
    if (m_samples.empty() || !m_timeRange) return {};
    if (m_timeRange->lower == m_timeRange->upper) return {{0.5, m_timeRange->lower}};
    auto middle = m_timeRange->lower + (m_timeRange->upper - m_timeRange->lower) / 2;
    return {{0, m_timeRange->lower}, {0.5, middle}, {1, m_timeRange->upper}};
}

namespace DashboardChartLayout {

// Margins scale with small charts and are capped on large ones. At 300 x 150 the resting plot is x
// 0, y 14, 300 x 122, and the inspecting one x 58, y 14, 234 x 106. Width and height never drop
// below 1, so callers can divide by them.
ChartRect plotRect(ChartSize size, bool inspecting) {
    double w = std::max(size.width, 1.0);
    double h = std::max(size.height, 1.0);
    double left = 0, right = 0, top = std::min(0.1 * h, 14.0), bottom = top;
    if (inspecting) {
        left = std::min(0.32 * w, 58.0);
        right = std::min(0.05 * w, 8.0);
        bottom = std::min(0.3 * h, 30.0);
    }
    return {left, top, std::max(1.0, w - left - right), std::max(1.0, h - top - bottom)};
}

double labelCenterX(double pointX, double width, const ChartRect& plot) {
    double half = std::min(plot.width, width) * 0.5;
    // The label goes right of the point if it fits with a 10 pt gap, otherwise left. In a plot
    // from 58 to 292 with width 110, a point at 100 centres it at 165 and a point at 200 at 135.
    double centre = plot.maxX() >= pointX + width + 10 ? pointX + half + 10 : pointX - half - 10;
    // Near the flip the left position can overhang: a point at 175 asks for 110 and is moved to
    // 113. Because half is limited by the plot's width, the two bounds can't contradict each
    // other.
    centre = std::max(centre, plot.minX() + half);
    return std::min(centre, plot.maxX() - half);
}

}  // namespace DashboardChartLayout

}  // namespace voltaro::window
