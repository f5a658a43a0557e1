#pragma once
// What one history chart shows, decided without a display: the pointer (a move of under a
// quarter point in x is no move), the plot rectangle easing between its rest and inspecting
// forms over 0.18 s (at once with reduce motion), and for a chart size and a moment the frame
// to paint: grid, dashed rule, axes with their labels and fade, the selected sample with its
// guide, marker and label, and the accessible value. DashboardAreaChart paints the frame.
//
// Times are shown in the local time zone: "HH:mm" on the axes and the label, "yyyy-MM-dd
// HH:mm:ss" in the accessible value.
#include <optional>
#include <string>
#include <vector>

#include "app/window/dashboard/dashboard_chart_series.h"
#include "platform/clock.h"

namespace voltaro::window {

inline constexpr const char* kChartAccessibleName = "历史图表";
inline constexpr const char* kChartCollectingText = "数据收集中…（可能需要长达 30 分钟）";
inline constexpr const char* kChartNoHistoryText = "暂无历史数据";

std::string chartTimeText(platform::Date at);
std::string chartDetailText(platform::Date at);

struct ChartLabel {
    std::string text;
    ChartPoint center;
    double width = 0;
};

struct ChartInspection {
    std::size_t index = 0;
    ChartPoint point;
    double guideHeight = 0;  // the guide runs from y 0 to the chart's full height
    std::string valueText;
    std::string timeText;
    double labelWidth = 0;
    ChartPoint labelCenter;
};

struct ChartFrame {
    ChartRect plot;
    bool hasSamples = false;
    std::optional<double> dashedY;
    // The axes fade with the plot's narrowing: 0 at rest, 1 while inspecting.
    double axesOpacity = 0;
    std::vector<ChartLabel> valueLabels;  // top, middle, bottom
    std::vector<ChartLabel> timeLabels;
    std::vector<double> tickXs;  // each tick runs from plot.maxY + 4 to plot.maxY + 11
    std::optional<ChartPoint> singleDot;
    std::optional<ChartInspection> inspection;
};

class DashboardChartPlot {
public:
    static constexpr double kPointerTolerance = 0.25;
    static constexpr double kAnimationSeconds = 0.18;

    DashboardChartPlot(DashboardChartSeries series, std::optional<double> dashedLine);

    const DashboardChartSeries& series() const { return m_series; }
    // Keeps the pointer and the animation state; the inspection follows the new series.
    void setSeries(DashboardChartSeries series, std::optional<double> dashedLine, platform::MonoTime now);
    const std::optional<double>& dashedLine() const { return m_dashedLine; }
    void setReduceMotion(bool on) { m_reduceMotion = on; }

    // A pointer report in chart coordinates, none when hovering ends. Returns whether the
    // pointer changed (and the chart must be drawn again).
    bool setPointer(std::optional<ChartPoint> pointer, platform::MonoTime now);
    const std::optional<ChartPoint>& pointer() const { return m_pointer; }
    bool inspecting() const { return m_pointer && !m_series.empty(); }

    // The plot's animation: running between two moments, its end state reachable at once.
    bool animating(platform::MonoTime now) const;
    void finishAnimation();
    // 0 at rest, 1 fully narrowed, eased.
    double inspectionProgress(platform::MonoTime now) const;

    ChartFrame frame(ChartSize size, platform::MonoTime now) const;
    std::optional<std::size_t> selectedIndex(ChartSize size) const;
    std::string accessibleValue(std::optional<std::size_t> selected) const;

private:
    void retarget(platform::MonoTime now);
    double rawProgress(platform::MonoTime now) const;

    DashboardChartSeries m_series;
    std::optional<double> m_dashedLine;
    std::optional<ChartPoint> m_pointer;
    bool m_reduceMotion = false;
    // The animation of the inspection progress: from `m_from` at `m_start` to the target.
    double m_from = 0;
    double m_target = 0;
    platform::MonoTime m_start{};
};

// The curve's points in `plot`, thinned to what a raster of `pixelsPerPoint` can show: within one
// pixel column only the first, lowest, highest and last points are kept, in time order, so the
// drawn line is the same while a day of 1800 samples on a 300 pt chart costs a third as much.
std::vector<ChartPoint> curvePoints(const DashboardChartSeries& series, const ChartRect& plot,
                                    double pixelsPerPoint = 1);

// The ease-in-out timing curve (cubic Bézier 0.42, 0, 0.58, 1) at t in 0...1.
double easeInOut(double t);

}  // namespace voltaro::window
