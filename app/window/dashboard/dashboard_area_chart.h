#pragma once
// DashboardAreaChart: one history series as a filled area under a line, with a light grid, an
// optional dashed reference rule and pointer inspection. It paints the frame its plot model
// gives (dashboard_chart_plot.h): while the pointer is over it the plot narrows for the axes and
// a guide, a marker and a label follow the nearest sample; leaving (or hiding) clears the
// pointer and the plot widens back. The 0.18 s easing runs on the runtime's clock, repainted by
// a frame timer only while it runs. Accessible as one element, "历史图表", whose value names the
// selected sample (the last one when nothing is selected).
#include <QColor>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "app/window/dashboard/dashboard_chart_plot.h"

namespace platform {
class Runtime;
}

namespace voltaro::window {

class DashboardAreaChart final : public QWidget {
public:
    DashboardAreaChart(platform::Runtime& runtime, DashboardChartSeries series, QColor color,
                       std::optional<double> dashedLine, QWidget* parent = nullptr);

    void setSeries(DashboardChartSeries series, std::optional<double> dashedLine);
    void setReduceMotion(bool on) { m_plot.setReduceMotion(on); }
    const DashboardChartPlot& plot() const { return m_plot; }
    // A pointer report in the chart's coordinates (none: hovering ended), as the mouse gives it.
    void pointerChanged(std::optional<QPointF> pointer);
    // The frame as painted now, and the end state of the plot's easing at once.
    ChartFrame currentFrame() const;
    void finishAnimation();
    bool animating() const;
    QString accessibleValue() const;
    // The label's shadow: black under the dark scheme, white under the light one.
    static QColor labelShadowColor(bool dark);

    QSize sizeHint() const override { return {300, 150}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ChartSize chartSize() const;
    void startFrames();

    platform::Runtime& m_runtime;
    DashboardChartPlot m_plot;
    QColor m_color;
    QTimer m_frames;
};

}  // namespace voltaro::window
