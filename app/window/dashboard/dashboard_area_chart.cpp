/*
 * Draws one history series and animates it as the pointer comes and goes. New data and pointer
 * reports go into m_plot together with the runtime's current time; the plot then yields, for a
 * size and a time, the frame that paintEvent turns into strokes and text. The widget itself keeps
 * no layout, only the plot, the colour and a timer that asks for repaints. State must reach the
 * plot before startFrames is called, since that asks the plot whether anything is moving.
 */
#include "app/window/dashboard/dashboard_area_chart.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/views/ui_fonts.h"
#include "app/window/widgets/dashboard_palette.h"
#include "app/window/widgets/window_palette.h"
#include "platform/runtime.h"

namespace voltaro::window {

namespace {

// The chart as one accessible element: its children (none) ignored, the value the plot's.
class ChartAccessible final : public QAccessibleWidget {
public:
    // Reports name and value straight from the chart on each query, so an assistive client reads
    // the current selection without the widget pushing updates. Other text kinds fall through to
    // the base class.
    explicit ChartAccessible(DashboardAreaChart* chart) : QAccessibleWidget(chart, QAccessible::Chart) {}
    QString text(QAccessible::Text t) const override {
        auto* chart = static_cast<DashboardAreaChart*>(widget());
        if (t == QAccessible::Name) return QString::fromUtf8(kChartAccessibleName);
        if (t == QAccessible::Value) return chart->accessibleValue();
        return QAccessibleWidget::text(t);
    }
};

// Qt asks the installed factories about objects of every class, so anything that isn't this chart
// must get nullptr, which leaves it to the other factories.
QAccessibleInterface* chartAccessibleFactory(const QString&, QObject* object) {
    if (auto* chart = dynamic_cast<DashboardAreaChart*>(object)) return new ChartAccessible(chart);
    return nullptr;
}

// Replaces the colour's alpha instead of multiplying it, so a translucent input loses its own
// opacity.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

QPointF qt(const ChartPoint& p) {
    return {p.x, p.y};
}

// Joins the points with straight segments in the order given. The filled form drops from the last
// point to the plot's bottom edge, runs back under the first and closes, so the area ends at the
// baseline and not at a chord between the end points. No points give an empty path, which draws
// nothing.
QPainterPath seriesPath(const std::vector<ChartPoint>& points, const ChartRect& plot, bool filled) {
    QPainterPath path;
    if (points.empty()) return path;
    path.moveTo(qt(points.front()));
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(qt(points[i]));
    if (filled) {
        path.lineTo(points.back().x, plot.maxY());
        path.lineTo(points.front().x, plot.maxY());
        path.closeSubpath();
    }
    return path;
}

// Text in `font`, shrunk down to `minimumScale` of its size to fit `width`.
QFont fitted(QFont font, const QString& text, double width, double minimumScale, const QPaintDevice* device) {
    double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    QFontMetricsF metrics(font, device);
    double advance = metrics.horizontalAdvance(text);
    if (advance <= width || advance <= 0) return font;
    // The scale never goes below the minimum, so the text can still be too wide. A text 100 wide
    // in a room of 80 gets 0.8; in a room of 60 the ratio 0.6 is raised to 0.75 and the text stays
    // about 75 wide.
    double scale = std::max(minimumScale, width / advance);
    return views::uiFont(size * scale, QFont::Weight(font.weight()), device);
}

void drawText(QPainter& p, const QRectF& box, int flags, const QString& text) {
    p.drawText(box, flags, text);
}

}  // namespace

DashboardAreaChart::DashboardAreaChart(platform::Runtime& runtime, DashboardChartSeries series, QColor color,
                                       std::optional<double> dashedLine, QWidget* parent)
    : QWidget(parent), m_runtime(runtime), m_plot(std::move(series), dashedLine), m_color(std::move(color)) {
    // The factory is registered once per process, by the first chart built; the static initialiser
    // keeps later charts from adding it again.
    static const bool installed = [] {
        QAccessible::installFactory(&chartAccessibleFactory);
        return true;
    }();
    (void)installed;
    // Without tracking, Qt sends move events only while a mouse button is held, and hovering would
    // not move the inspection.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(150);
    setAccessibleName(QString::fromUtf8(kChartAccessibleName));
    m_frames.setInterval(16);
    // On the tick that finds the easing over, the timer stops but update() still runs, so the end
    // state gets painted and not the last frame before it.
    connect(&m_frames, &QTimer::timeout, this, [this] {
        if (!animating()) m_frames.stop();
        update();
    });
}

// The current time goes in with the data because the plot's easing is measured on the runtime's
// clock. The explicit update() covers a change that starts no easing, when no timer would repaint.
void DashboardAreaChart::setSeries(DashboardChartSeries series, std::optional<double> dashedLine) {
    m_plot.setSeries(std::move(series), dashedLine, m_runtime.now());
    startFrames();
    update();
}

void DashboardAreaChart::pointerChanged(std::optional<QPointF> pointer) {
    std::optional<ChartPoint> p;
    if (pointer) p = ChartPoint{pointer->x(), pointer->y()};
    // False from the plot means the report needs no new picture, so a stream of mouse moves
    // doesn't repaint the chart each time.
    if (!m_plot.setPointer(p, m_runtime.now())) return;
    startFrames();
    update();
}

ChartFrame DashboardAreaChart::currentFrame() const {
    return m_plot.frame(chartSize(), m_runtime.now());
}

// Stops the timer as well as the easing, then repaints once, so the chart shows its end state
// without waiting for a tick.
void DashboardAreaChart::finishAnimation() {
    m_plot.finishAnimation();
    m_frames.stop();
    update();
}

bool DashboardAreaChart::animating() const {
    return m_plot.animating(m_runtime.now());
}

// The selection depends on the chart's size as well as on the pointer, so the index is worked out
// anew here for the size at this moment.
QString DashboardAreaChart::accessibleValue() const {
    return QString::fromStdString(m_plot.accessibleValue(m_plot.selectedIndex(chartSize())));
}

QColor DashboardAreaChart::labelShadowColor(bool dark) {
    return dark ? QColor::fromRgbF(0, 0, 0, 0.7) : QColor::fromRgbF(1, 1, 1, 0.7);
}

// Read from the widget at each use, so a resize needs no separate notice to the plot.
ChartSize DashboardAreaChart::chartSize() const {
    return {double(width()), double(height())};
}

// A running timer is left alone: start() on an active QTimer restarts its interval, and frequent
// pointer reports could keep pushing the next frame back.
void DashboardAreaChart::startFrames() {
    if (animating() && !m_frames.isActive()) m_frames.start();
}

// Paints back to front from a single frame: grid, dashed rule, area, line, axes, then the
// inspection on top. The frame is taken once, so all parts agree on the same moment of the easing.
// Without samples only the rounded placeholder with its centred text is drawn.
void DashboardAreaChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    const bool dark = isDarkPalette(palette());
    const ChartFrame f = currentFrame();
    const DashboardChartSeries& series = m_plot.series();

    if (!f.hasSamples) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(shape, withAlpha(primary, 0.04));
        p.setFont(views::uiFont(9, QFont::Normal, this));
        p.setPen(secondaryLabel(palette()));
        p.drawText(QRectF(rect()), Qt::AlignCenter, QString::fromUtf8(kChartCollectingText));
        return;
    }
    const ChartRect& plot = f.plot;
    // Grid: top, middle, bottom.
    p.setPen(QPen(withAlpha(primary, 0.13), 0.7));
    for (double y : {plot.minY(), plot.minY() + plot.height / 2, plot.maxY()})
        p.drawLine(QPointF(plot.minX(), y), QPointF(plot.maxX(), y));
    if (f.dashedY) {
        QPen dashed(withAlpha(DashboardPalette::dashedRule(), 0.75), 1);
        // Dash lengths count in pen widths; at width 1 this gives 4 on and 3 off.
        dashed.setDashPattern({4, 3});
        p.setPen(dashed);
        p.drawLine(QPointF(plot.minX(), *f.dashedY), QPointF(plot.maxX(), *f.dashedY));
    }
    // The gradient spans the plot's height and not the curve's, so a given height has the same
    // tint whatever the data.
    QLinearGradient fill(QPointF(0, plot.minY()), QPointF(0, plot.maxY()));
    fill.setColorAt(0, withAlpha(m_color, 0.36));
    fill.setColorAt(1, withAlpha(m_color, 0.05));
    const auto points = curvePoints(series, plot, devicePixelRatioF());
    p.fillPath(seriesPath(points, plot, true), fill);
    QPen line(m_color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.strokePath(seriesPath(points, plot, false), line);
    // A path of one point has no segment to stroke, so the frame asks for a dot where one is
    // needed.
    if (f.singleDot) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(qt(*f.singleDot), 2.5, 2.5);
    }

    if (f.axesOpacity > 0) {
        // Opacity applies to all axis drawing during the fade; restore() brings back full opacity,
        // pen and font before the inspection is drawn.
        p.save();
        p.setOpacity(f.axesOpacity);
        QColor axis = withAlpha(primary, 0.85);
        QFont font = views::uiFont(9.5, QFont::Normal, this);
        for (const auto& label : f.valueLabels) {
            QString text = QString::fromStdString(label.text);
            // Fitted afresh from the base font for each label, so one long value doesn't shrink
            // the labels after it.
            p.setFont(fitted(font, text, label.width, 0.75, this));
            p.setPen(axis);
            QRectF box(label.center.x - label.width / 2, label.center.y - 8, label.width, 16);
            drawText(p, box, Qt::AlignRight | Qt::AlignVCenter, text);
        }
        p.setPen(QPen(withAlpha(primary, 0.16), 0.7));
        for (double x : f.tickXs) p.drawLine(QPointF(x, plot.maxY() + 4), QPointF(x, plot.maxY() + 11));
        p.setFont(font);
        p.setPen(axis);
        for (const auto& label : f.timeLabels) {
            QRectF box(label.center.x - label.width / 2, label.center.y - 7, label.width, 14);
            drawText(p, box, Qt::AlignCenter, QString::fromStdString(label.text));
        }
        p.restore();
    }

    if (const auto& in = f.inspection) {
        QPointF point = qt(in->point);
        p.setPen(QPen(withAlpha(primary, 0.28), 0.8));
        p.drawLine(QPointF(point.x(), 0), QPointF(point.x(), in->guideHeight));
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(m_color, 0.18));
        p.drawEllipse(point, 9, 9);
        p.setBrush(m_color);
        p.drawEllipse(point, 4.5, 4.5);

        QString value = QString::fromStdString(in->valueText);
        QString time = QString::fromStdString(in->timeText);
        QFont valueFont = fitted(views::uiFont(17, QFont::Bold, this), value, in->labelWidth, 0.7, this);
        QFont timeFont = views::uiFont(10, QFont::DemiBold, this);
        double valueHeight = QFontMetricsF(valueFont, this).height();
        double timeHeight = QFontMetricsF(timeFont, this).height();
        // The two text lines are centred as one block. With heights 20 and 12 around a centre at
        // 30, the value starts at 14 and the time at 34.
        double top = in->labelCenter.y - (valueHeight + timeHeight) / 2;
        double left = in->labelCenter.x - in->labelWidth / 2;
        QRectF valueBox(left, top, in->labelWidth, valueHeight);
        QRectF timeBox(left, top + valueHeight, in->labelWidth, timeHeight);
        // The shadow keeps the label legible over the curve: the text spread by a point around.
        QColor shadow = labelShadowColor(dark);
        // Halved because the four shifted copies overlap: 0.7 becomes 0.35 per copy, and the
        // strokes build up again where they coincide.
        shadow.setAlphaF(shadow.alphaF() / 2);
        for (QPointF d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)}) {
            p.setPen(shadow);
            p.setFont(valueFont);
            p.drawText(valueBox.translated(d), Qt::AlignLeft | Qt::AlignVCenter, value);
            p.setFont(timeFont);
            p.drawText(timeBox.translated(d), Qt::AlignLeft | Qt::AlignVCenter, time);
        }
        p.setPen(primary);
        p.setFont(valueFont);
        p.drawText(valueBox, Qt::AlignLeft | Qt::AlignVCenter, value);
        p.setFont(timeFont);
        p.drawText(timeBox, Qt::AlignLeft | Qt::AlignVCenter, time);
    }
}

void DashboardAreaChart::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    pointerChanged(event->position());
}

// Entering already carries a position, so inspection starts even if the pointer then rests without
// a move event.
void DashboardAreaChart::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    pointerChanged(event->position());
}

void DashboardAreaChart::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    pointerChanged(std::nullopt);
}

// Clears the pointer on hiding too, so a chart shown again doesn't open with the old inspection
// still selected.
void DashboardAreaChart::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    pointerChanged(std::nullopt);
}

}  // namespace voltaro::window
