/*
 * Builds graph contents from histories and paints them. The two content functions reduce a history
 * to its shown points, caption and range, so that painting needs no history; setContent stores the
 * result and schedules a repaint. paintEvent draws the header first, then either the placeholder
 * or the filled area with the line on top.
 */
#include "app/views/popover_graph_view.h"

#include <QLinearGradient>
#include <QPainter>

#include "app/views/popover_text_colours.h"
#include "app/views/ui_fonts.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::views {

namespace {

constexpr double kHeaderHeight = 13;
constexpr double kSpacing = 5;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(a);
    return c;
}

}  // namespace

GraphContent levelGraphContent(const std::vector<double>& levelHistory, const QColor& accent, bool dark) {
    GraphContent c;
    c.symbol = "chart.xyaxis.line";
    c.title = "电量图表：";
    // Gets the full length; levelCaption caps it itself, so 500 entries read as 120.
    c.caption = levelCaption(levelHistory.size());
    c.points = shownPoints(levelHistory);
    // Takes the shown points, not the full history, so values that have dropped out of view no
    // longer stretch the scale.
    c.range = levelScale(c.points);
    c.colour = accent;
    c.placeholderOpacity = dark ? 0.06 : 0.04;
    return c;
}

GraphContent metricGraphContent(const std::string& title, const std::string& symbol, const QColor& colour,
                                GraphMetric metric, const std::vector<double>& history) {
    GraphContent c;
    c.symbol = symbol;
    c.title = title + "：";
    c.points = shownPoints(history);
    // The caption shows the last value as the current one, so the history has to run from oldest
    // to newest.
    c.caption = metricCaption(c.points, metric);
    c.range = focusedScale(c.points);
    c.colour = colour;
    c.placeholderOpacity = 0.04;
    c.placeholderText = kMetricPlaceholder;
    return c;
}

PopoverGraphView::PopoverGraphView(const platform::qt::IconProvider& icons, QWidget* parent)
    : QWidget(parent), m_icons(icons) {
    // Mouse events pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PopoverGraphView::setContent(GraphContent content, bool dark) {
    m_content = std::move(content);
    m_dark = dark;
    update();
}

QSize PopoverGraphView::sizeHint() const {
    // 13 + 5 + 44 gives a height of 62.
    return {300, int(kHeaderHeight + kSpacing + kGraphHeight)};
}

void PopoverGraphView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor secondary = popoverSecondaryText(m_dark);
    QColor primary = m_dark ? Qt::white : Qt::black;
    QString symbol = qs(m_content.symbol);
    QSizeF s = m_icons.size(symbol, 9);
    m_icons.paint(p, symbol, QRectF(0, (kHeaderHeight - s.height()) / 2, s.width(), s.height()), secondary);
    p.setPen(secondary);
    p.setFont(uiFont(10, QFont::Medium, this));
    p.drawText(QRectF(s.width() + 4, 0, width(), kHeaderHeight), Qt::AlignVCenter | Qt::AlignLeft, qs(m_content.title));
    p.setFont(uiFont(9, QFont::Normal, this));
    p.drawText(QRectF(0, 0, width(), kHeaderHeight), Qt::AlignVCenter | Qt::AlignRight, qs(m_content.caption));

    QRectF strip(0, kHeaderHeight + kSpacing, width(), kGraphHeight);
    // The same limit under which linePath returns an empty path.
    if (m_content.points.size() < 2) {
        QPainterPath box;
        box.addRoundedRect(strip, 6, 6);
        p.fillPath(box, withAlpha(primary, m_content.placeholderOpacity));
        if (m_content.placeholderText) {
            p.setPen(secondary);
            p.setFont(uiFont(8, QFont::Normal, this));
            p.drawText(strip, Qt::AlignCenter, qs(*m_content.placeholderText));
        }
        return;
    }
    // linePath counts from its own origin, so the painter moves to the strip's corner; the
    // gradient below relies on this too.
    p.translate(strip.topLeft());
    QPainterPath line = linePath(strip.size(), m_content.points, m_content.range);
    // A copy is closed along the bottom for the fill, so the line stroked later does not run down
    // the sides.
    QPainterPath area = line;
    area.lineTo(strip.width(), strip.height());
    area.lineTo(0, strip.height());
    area.closeSubpath();
    QLinearGradient fill(0, 0, 0, strip.height());
    fill.setColorAt(0, withAlpha(m_content.colour, 0.22));
    fill.setColorAt(1, withAlpha(m_content.colour, 0.02));
    p.fillPath(area, fill);
    QPen pen(withAlpha(m_content.colour, 0.9), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.drawPath(line);
}

}  // namespace voltaro::views
