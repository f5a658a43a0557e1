#pragma once
// The dashboard's chart engine, value layer: a cleaned, time-sorted history series with its
// value range and time window, the hit test from a horizontal pointer position to the nearest
// sample, the mapping of a sample into a plot rectangle, the time ticks, and the layout of the
// plot inside a chart and of the hover label. Plain C++ without views; DashboardAreaChart draws
// with it and the chart cards build their series from the battery service's histories.
//
// Coordinates are the chart's own, y growing downwards.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

namespace voltaro::window {

struct DashboardChartSample {
    platform::Date at{};
    double value = 0;
    bool operator==(const DashboardChartSample&) const = default;
};

enum class DashboardChartMetric { percentage, temperature, watts, capacity, cycles };

// One formatted number with the metric's unit ("64%", "31.3°C", "12.5 W", "96.4%", "128 循环"),
// always in the C locale.
std::string text(DashboardChartMetric metric, double value);
// The narrowest value window an automatic range may have.
double minimumSpan(DashboardChartMetric metric);
// Whether an automatic range may reach below 0 (temperatures only).
bool mayGoBelowZero(DashboardChartMetric metric);

struct ChartRange {
    double lower = 0;
    double upper = 1;
    bool operator==(const ChartRange&) const = default;
};

struct DateRange {
    platform::Date lower{};
    platform::Date upper{};
    bool operator==(const DateRange&) const = default;
};

struct ChartPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ChartPoint&) const = default;
};

struct ChartSize {
    double width = 0;
    double height = 0;
};

struct ChartRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const ChartRect&) const = default;
};

struct TimeTick {
    double fraction = 0;
    platform::Date at{};
    bool operator==(const TimeTick&) const = default;
};

class DashboardChartSeries {
public:
    // `samples` in any order. A fixed range is kept only with finite bounds and lower < upper;
    // a time window only with finite bounds and lower < upper, and then it also filters.
    DashboardChartSeries(std::vector<DashboardChartSample> samples, DashboardChartMetric metric,
                         std::optional<ChartRange> fixedRange = std::nullopt,
                         std::optional<DateRange> timeRange = std::nullopt);

    const std::vector<DashboardChartSample>& samples() const { return m_samples; }
    DashboardChartMetric metric() const { return m_metric; }
    const ChartRange& range() const { return m_range; }
    const std::optional<DateRange>& timeRange() const { return m_timeRange; }
    bool empty() const { return m_samples.empty(); }

    // The sample nearest to a horizontal position given as a fraction of the time window;
    // a tie goes to the earlier sample. None for a non-finite fraction or an empty series.
    std::optional<std::size_t> nearestIndex(double fraction) const;
    // Where sample `index` (valid) lies inside `plot`.
    ChartPoint point(std::size_t index, const ChartRect& plot) const;
    std::vector<TimeTick> timeTicks() const;

private:
    std::vector<DashboardChartSample> m_samples;
    std::vector<double> m_seconds;  // the samples' times, for the binary search
    DashboardChartMetric m_metric;
    ChartRange m_range;
    std::optional<DateRange> m_timeRange;
    double m_lowerSeconds = 0;
    double m_upperSeconds = 0;
};

namespace DashboardChartLayout {

// The plot inside a chart of `size`; `inspecting` while the pointer is over a chart with samples.
ChartRect plotRect(ChartSize size, bool inspecting);
// The horizontal centre of a hover label `width` wide for a point at `pointX`.
double labelCenterX(double pointX, double width, const ChartRect& plot);

}  // namespace DashboardChartLayout

}  // namespace voltaro::window
