/*
 * Turns a series, a pointer position and a moment into a ChartFrame that a painter can draw
 * without further decisions. setPointer and setSeries store the new state and then call retarget,
 * which starts a run of the inspection progress towards 1 or 0. Nothing here ticks: callers pass
 * `now`, and rawProgress derives the position from m_from, m_target and m_start. frame eases that
 * progress, blends the resting and inspecting rectangles with it, and places labels, dashed line
 * and selected sample in the blend. curvePoints separately thins the polyline for drawing.
 */
#include "app/window/dashboard/dashboard_chart_plot.h"

#include <algorithm>
#include <cmath>

#include "platform/calendar.h"
#include "platform/format.h"

namespace voltaro::window {

// Falls back to a dash placeholder when the date can't be split into local calendar fields, so
// callers always get something to show.
std::string chartTimeText(platform::Date at) {
    auto f = platform::calendar::localFields(at);
    if (!f) return "--:--";
    return platform::formatC("%02d:%02d", f->hour, f->minute);
}

std::string chartDetailText(platform::Date at) {
    auto f = platform::calendar::localFields(at);
    if (!f) return "----";
    return platform::formatC("%04d-%02d-%02d %02d:%02d:%02d", f->year, f->month, f->day, f->hour, f->minute, f->second);
}

double easeInOut(double t) {
    t = std::clamp(t, 0.0, 1.0);
    // x(s) = 3(1-s)^2 s 0.42 + 3(1-s) s^2 0.58 + s^3; solve x(s) = t by bisection (monotone).
    auto x = [](double s) { return 3 * (1 - s) * (1 - s) * s * 0.42 + 3 * (1 - s) * s * s * 0.58 + s * s * s; };
    double lo = 0, hi = 1, s = t;
    // Forty halvings shrink the bracket to 2^-40, about 1e-12, far below anything visible.
    for (int i = 0; i < 40; ++i) {
        s = (lo + hi) / 2;
        if (x(s) < t)
            lo = s;
        else
            hi = s;
    }
    return 3 * (1 - s) * s * s + s * s * s;  // y(s) with control ys 0 and 1
}

// Relies on the samples being sorted by time, so that x never decreases and each pixel column is
// one contiguous run. Ys of 10, 14, 6, 12 in one column keep all four points; a flat run of any
// length keeps just its first and last.
std::vector<ChartPoint> curvePoints(const DashboardChartSeries& series, const ChartRect& plot, double pixelsPerPoint) {
    const std::size_t count = series.samples().size();
    std::vector<ChartPoint> out;
    // At most four points leave each column, so the estimate follows the plot's width and is
    // capped by the sample count.
    out.reserve(std::min<std::size_t>(count, static_cast<std::size_t>(plot.width * pixelsPerPoint * 4 + 8)));
    std::size_t i = 0;
    while (i < count) {
        ChartPoint first = series.point(i, plot);
        const double column = std::floor(first.x * pixelsPerPoint);
        std::size_t lowest = i, highest = i, last = i;
        ChartPoint low = first, high = first, end = first;
        for (std::size_t j = i + 1; j < count; ++j) {
            ChartPoint p = series.point(j, plot);
            if (std::floor(p.x * pixelsPerPoint) != column) break;
            last = j;
            end = p;
            if (p.y > low.y) low = p, lowest = j;  // y grows downwards
            if (p.y < high.y) high = p, highest = j;
        }
        out.push_back(first);
        // The extremes in the order they happened.
        std::size_t a = std::min(lowest, highest), b = std::max(lowest, highest);
        ChartPoint pa = a == lowest ? low : high, pb = b == lowest ? low : high;
        // An extreme that is also the first or last sample of the column is emitted by those
        // pushes, so it is skipped here to avoid duplicates.
        if (a != i && a != last) out.push_back(pa);
        if (b != i && b != last && b != a) out.push_back(pb);
        if (last != i) out.push_back(end);
        // Resumes at the sample that broke the column; since last is at least i, the loop always
        // advances.
        i = last + 1;
    }
    return out;
}

DashboardChartPlot::DashboardChartPlot(DashboardChartSeries series, std::optional<double> dashedLine)
    : m_series(std::move(series)), m_dashedLine(dashedLine) {}

void DashboardChartPlot::setSeries(DashboardChartSeries series, std::optional<double> dashedLine,
                                   platform::MonoTime now) {
    m_series = std::move(series);
    m_dashedLine = dashedLine;
    // Must follow the assignment above, because inspecting() depends on whether the series is
    // empty: an empty series under a resting pointer sends the progress back to 0.
    retarget(now);
}

bool DashboardChartPlot::setPointer(std::optional<ChartPoint> pointer, platform::MonoTime now) {
    // Compares with the last accepted pointer, not the last report, so slow drift adds up: steps
    // of 0.1 are refused at 0.1 and 0.2 and accepted at 0.3. Purely vertical moves are ignored, as
    // selection depends on x alone.
    if (pointer && m_pointer && std::abs(pointer->x - m_pointer->x) < kPointerTolerance) return false;
    if (!pointer && !m_pointer) return false;
    m_pointer = pointer;
    retarget(now);
    return true;
}

void DashboardChartPlot::retarget(platform::MonoTime now) {
    double target = inspecting() ? 1 : 0;
    // An unchanged target leaves a running animation alone; otherwise every pointer move would
    // restart it.
    if (target == m_target) return;
    // Has to be read before m_target and m_start are overwritten, since rawProgress computes from
    // both. With reduced motion, start equals target and the run has no length.
    m_from = m_reduceMotion ? target : rawProgress(now);
    m_target = target;
    m_start = now;
}

double DashboardChartPlot::rawProgress(platform::MonoTime now) const {
    double elapsed = platform::toSeconds(now - m_start);
    // The duration shrinks with the distance left, so turning back at 0.4 takes 0.4 * 0.18 = 0.072
    // s.
    double span = std::abs(m_target - m_from) * kAnimationSeconds;
    if (span <= 0 || elapsed >= span) return m_target;
    double t = std::max(0.0, elapsed / span);
    return m_from + (m_target - m_from) * t;
}

bool DashboardChartPlot::animating(platform::MonoTime now) const {
    // The exact comparison works because rawProgress returns m_target itself once the span has
    // elapsed.
    return rawProgress(now) != m_target;
}

void DashboardChartPlot::finishAnimation() {
    // Equal ends make the span zero, so later reads give the target whatever the time.
    m_from = m_target;
}

double DashboardChartPlot::inspectionProgress(platform::MonoTime now) const {
    double raw = rawProgress(now);
    // Also guards the division below, which would be 0 / 0 for a run without length.
    if (m_from == m_target) return m_target;
    // Ease over the whole run from m_from to m_target.
    double t = (raw - m_from) / (m_target - m_from);
    return m_from + (m_target - m_from) * easeInOut(t);
}

std::optional<std::size_t> DashboardChartPlot::selectedIndex(ChartSize size) const {
    if (!m_pointer || m_series.empty()) return std::nullopt;
    // Hit-tests against the fully narrowed plot even while it is still easing, so the selection
    // doesn't shift under a still pointer. On a 300 pt wide chart that plot spans 58 to 292, and x
    // = 175 gives (175 - 58) / 234 = 0.5.
    ChartRect plot = DashboardChartLayout::plotRect(size, true);
    return m_series.nearestIndex((m_pointer->x - plot.minX()) / plot.width);
}

namespace {

ChartRect mix(const ChartRect& a, const ChartRect& b, double t) {
    auto lerp = [t](double x, double y) { return x + (y - x) * t; };
    return {lerp(a.x, b.x), lerp(a.y, b.y), lerp(a.width, b.width), lerp(a.height, b.height)};
}

}  // namespace

ChartFrame DashboardChartPlot::frame(ChartSize size, platform::MonoTime now) const {
    ChartFrame f;
    f.hasSamples = !m_series.empty();
    double progress = f.hasSamples ? inspectionProgress(now) : 0;
    f.plot = mix(DashboardChartLayout::plotRect(size, false), DashboardChartLayout::plotRect(size, true), progress);
    if (!f.hasSamples) return f;
    const ChartRect& plot = f.plot;
    const ChartRange& range = m_series.range();

    // A value outside the range gets no line rather than one pinned to the plot's edge.
    if (m_dashedLine && std::isfinite(*m_dashedLine) && *m_dashedLine >= range.lower && *m_dashedLine <= range.upper)
        f.dashedY = plot.maxY() - plot.height * (*m_dashedLine - range.lower) / (range.upper - range.lower);
    if (m_series.samples().size() == 1 && !m_pointer) f.singleDot = m_series.point(0, plot);

    f.axesOpacity = progress;
    if (progress > 0) {
        // The labels sit left of the plot with a 7 pt gap. Early in the animation minX is near 0,
        // hence the floor of 1.
        double labelWidth = std::max(1.0, plot.minX() - 7);
        for (int i = 0; i < 3; ++i) {
            double value = range.upper - (range.upper - range.lower) * 0.5 * i;
            f.valueLabels.push_back(
                {text(m_series.metric(), value), {labelWidth / 2, plot.minY() + plot.height * 0.5 * i}, labelWidth});
        }
        for (const auto& tick : m_series.timeTicks()) {
            double x = plot.minX() + plot.width * tick.fraction;
            f.tickXs.push_back(x);
            // Labels are 36 wide, so a centre kept 18 inside each plot edge stops the outer ones
            // from sticking out. In low charts the height bound wins: at 60 pt high, maxY + 21 is
            // 63 and the label goes to 53.
            f.timeLabels.push_back({chartTimeText(tick.at),
                                    {std::min(plot.maxX() - 18, std::max(x, plot.minX() + 18)),
                                     std::min(size.height - 7, plot.maxY() + 21)},
                                    36});
        }
    }
    if (auto index = selectedIndex(size)) {
        ChartInspection in;
        in.index = *index;
        // The index comes from the final layout, but the point uses the blended plot, so the
        // marker stays on the curve while it narrows.
        in.point = m_series.point(*index, plot);
        in.guideHeight = size.height;
        const auto& sample = m_series.samples()[*index];
        in.valueText = text(m_series.metric(), sample.value);
        in.timeText = chartTimeText(sample.at);
        in.labelWidth = std::min(plot.width, 110.0);
        in.labelCenter = {DashboardChartLayout::labelCenterX(in.point.x, in.labelWidth, plot), plot.minY() + 17};
        f.inspection = std::move(in);
    }
    return f;
}

std::string DashboardChartPlot::accessibleValue(std::optional<std::size_t> selected) const {
    const auto& samples = m_series.samples();
    if (samples.empty()) return kChartNoHistoryText;
    // No selection, or an index beyond the current samples, falls back to the latest sample.
    const auto& sample = selected && *selected < samples.size() ? samples[*selected] : samples.back();
    std::string out = text(m_series.metric(), sample.value) + "，" + chartDetailText(sample.at);
    if (const auto& window = m_series.timeRange())
        out += "；显示范围：" + chartDetailText(window->lower) + " — " + chartDetailText(window->upper);
    return out;
}

}  // namespace voltaro::window
