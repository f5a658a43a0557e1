/*
 * Turns a battery state into a small glyph image in two steps. plan() fixes the sizes, colours,
 * number and mark as plain values, and paint() draws them without looking at the battery state
 * again. Plans use a frame with y pointing up, so paint() flips the coordinates into Qt's downward
 * y as it draws. No state carries over between calls.
 */
#include "app/menubar/menu_bar_icon_renderer.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "app/views/ui_fonts.h"

namespace voltaro::menubar {

namespace {

constexpr double kHeight = 15;
// Centred in the height of 15, the body leaves 1.1 points free above and below.
constexpr double kBodyHeight = 12.8;

QColor white(double level, double alpha = 1) {
    return QColor::fromRgbF(level, level, level, alpha);
}
QColor rgb(double r, double g, double b) {
    return QColor::fromRgbF(r, g, b, 1);
}

// Maps a level to 0 to 1, so 45 gives 0.45. A non-finite level counts as empty, even positive
// infinity, because that test comes first.
double levelFraction(double percentage) {
    if (!std::isfinite(percentage) || percentage < 0) return 0;
    if (percentage >= 100) return 1;
    return percentage / 100;
}

// Discharging and supplementing take priority over low power, so a low battery that is discharging
// gets the orange and not the red.
QColor accentColor(const MenuBarIconInput& in) {
    bool dark = in.menuBarIsDark;
    if (in.isDischarging || in.isSupplementing) return dark ? rgb(0.85, 0.52, 0.02) : rgb(1.0, 0.7, 0.18);
    if (in.isLowPower) return dark ? rgb(0.86, 0.24, 0.22) : rgb(1.0, 0.42, 0.38);
    return dark ? rgb(0.204, 0.498, 0.69) : white(1);
}

// Negative values move the number left, away from the mark at the right end. The narrower bolt
// needs 1.6, the minus and plug 3.2. Idle or supplementing without an adapter and without
// discharging gives 0, as placeMark() then draws no plug.
double numberShift(const MenuBarIconInput& in) {
    if (in.isCharging) return -1.6;
    bool plugged = in.isSupplementing || in.isPluggedIdle;
    if (plugged && (in.isAdapterPresent || in.isDischarging)) return -3.2;
    if (in.isDischarging) return -3.2;
    return 0;
}

// Reads the body, accent and number colour from the plan, so plan() must set those before calling
// it. In the narrow body, whose right edge is at 23.1, the minus starts at 15.5 and ends at 21.9,
// 1.2 inside the edge.
void placeMark(MenuBarIconPlan& p, const MenuBarIconInput& in) {
    const IconRect& b = p.body;
    if (in.isDischarging) {
        p.mark = IconMark::minus;
        p.markRect = {b.right() - 7.6, b.centerY() - 0.9, 6.4, 1.8, 0.9};
        p.markColor = p.accent;
    } else if (in.isCharging) {
        double h = b.height * 0.62;
        double w = h * 7 / 12;
        p.mark = IconMark::bolt;
        p.markRect = {b.right() - w - 1.5, b.centerY() - h / 2, w, h, 0};
        p.markColor = white(1);
    } else if ((in.isSupplementing || in.isPluggedIdle) && in.isAdapterPresent) {
        p.mark = IconMark::plug;
        p.markRect = {b.right() - 7.6, b.centerY() - 4.2, 6.6, 8.6, 0};
        p.markColor = p.numberColor;
    }
}

// Flips a rectangle from y up to y down. In a height of 15, a plug box at y 3.3 that is 8.6 high
// gets its top at 15 - 3.3 - 8.6 = 3.1.
QRectF toQt(const IconRect& r, double height) {
    return {r.x, height - r.y - r.height, r.width, r.height};
}

void fillRounded(QPainter& painter, const IconRect& r, double height, const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(toQt(r, height), r.radius, r.radius);
    painter.fillPath(path, color);
}

}  // namespace

std::optional<long> roundedPercent(double percentage) {
    if (!std::isfinite(percentage)) return std::nullopt;
    return std::lround(std::clamp(percentage, -9999.0, 9999.0));
}

const QColor& MenuBarIconRenderer::dischargeColor() {
    // Built on first use and kept until the program ends, so callers may hold on to the reference.
    static const QColor color = rgb(0.984, 0.608, 0.024);
    return color;
}

MenuBarIconPlan MenuBarIconRenderer::plan(Style, const MenuBarIconInput& in) {
    MenuBarIconPlan p;
    auto n = roundedPercent(in.percentage);
    // Tests the rounded level, so 99.5 already gets the wide body with room for three digits.
    // Hiding the number does not change the width.
    bool wide = n && *n >= 100;
    p.width = wide ? 32 : 27;
    p.height = kHeight;
    p.body = {0.6, (kHeight - kBodyHeight) / 2, wide ? 27.5 : 22.5, kBodyHeight, 4.8};
    // The narrow body ends at 23.1, so the cap runs from 23.5 to 26.1 within a width of 27. The
    // wide one runs from 28.5 to 31.1 within 32.
    p.cap = {p.body.right() + 0.4, p.body.centerY() - 3.1, 2.6, 6.2, 1.3};

    bool dark = in.menuBarIsDark;
    p.base = dark ? white(0.953) : white(0.11);
    p.track = dark ? white(0.953, 0.62) : white(0.11, 0.34);
    p.accent = accentColor(in);
    // The first matching state wins. A low battery with its number shown keeps the base fill, and
    // the number carries the accent colour instead.
    if (in.isCharging)
        p.fill = rgb(0.2, 0.78, 0.35);
    else if (in.isSupplementing)
        p.fill = dischargeColor();
    else if (in.isLowPower && !in.showsPercentage)
        p.fill = p.accent;
    else
        p.fill = p.base;
    p.numberColor = (in.isCharging || in.isSupplementing) ? white(1) : p.accent;
    // 99.5 is where the rounded number becomes 100, so the cap takes the fill colour at the moment
    // the glyph reads full.
    p.capColor = (std::isfinite(in.percentage) && in.percentage >= 99.5) ? p.fill : p.track;

    p.fillFraction = levelFraction(in.percentage);
    double fillWidth = p.body.width * p.fillFraction;
    // In the narrow body 1 percent is 0.225 wide and is left out, while 2 percent is 0.45 and is
    // drawn. The corners stay square because paint() clips the fill to the body.
    if (fillWidth > 0.4) p.fillRect = IconRect{p.body.x, p.body.y, fillWidth, p.body.height, 0};

    if (in.showsPercentage && n) {
        p.number = QString::number(*n);
        p.numberShift = numberShift(in);
    }
    placeMark(p, in);
    return p;
}

std::array<IconRect, 4> MenuBarIconRenderer::plugParts(const IconRect& box) {
    // Positions and sizes are fractions of the box, but the radius is a fraction of the part's own
    // width, so 0.5 gives round ends. With y up, the prongs start at 0.76, where the body ends
    // (0.32 + 0.44).
    auto part = [&](double fx, double fy, double fw, double fh, double radiusOfWidth) {
        double w = fw * box.width;
        return IconRect{box.x + fx * box.width, box.y + fy * box.height, w, fh * box.height, radiusOfWidth * w};
    };
    return {part(0.24, 0.32, 0.52, 0.44, 0.28), part(0.3, 0.76, 0.15, 0.2, 0.5), part(0.55, 0.76, 0.15, 0.2, 0.5),
            part(0.4, 0.1, 0.2, 0.24, 0.5)};
}

std::array<std::pair<double, double>, 8> MenuBarIconRenderer::boltPoints(const IconRect& box) {
    // The points follow the outline in order, from the upper edge at 1.0 to the tip at 0.0.
    // Reordering them would make the edges cross.
    static constexpr std::array<std::pair<double, double>, 8> kFractions{
        {{0.57, 1.0}, {0.57, 0.6}, {1.0, 0.6}, {1.0, 0.42}, {0.29, 0.0}, {0.43, 0.42}, {0.0, 0.42}, {0.0, 0.6}}};
    std::array<std::pair<double, double>, 8> points;
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = {box.x + kFractions[i].first * box.width, box.y + kFractions[i].second * box.height};
    return points;
}

QImage MenuBarIconRenderer::image(Style style, const MenuBarIconInput& input) {
    return paint(plan(style, input));
}

QImage MenuBarIconRenderer::paint(const MenuBarIconPlan& p) {
    // A narrow glyph becomes 54 x 30 pixels and a wide one 64 x 30. The pixel ratio of 2 set below
    // lets the drawing code keep working in points.
    QImage image(static_cast<int>(p.width * 2), static_cast<int>(p.height * 2), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.setDevicePixelRatio(2);
    // A new QImage has undefined contents, so it is cleared before anything is blended onto it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (!painter.isActive()) return image;
    painter.setRenderHint(QPainter::Antialiasing);
    const double h = p.height;

    QPainterPath bodyPath;
    bodyPath.addRoundedRect(toQt(p.body, h), p.body.radius, p.body.radius);
    // The clip gives the square fill the body's rounded corners. It must be undone before the cap
    // is drawn, because the cap lies outside the body and would be cut away.
    painter.save();
    painter.setClipPath(bodyPath);
    painter.fillRect(toQt(p.body, h), p.track);
    if (p.fillRect) painter.fillRect(toQt(*p.fillRect, h), p.fill);
    painter.restore();

    fillRounded(painter, p.cap, h, p.capColor);

    if (p.number) {
        // Font and metrics are made for the image they are drawn on, so the measured width matches
        // the drawn text.
        QFont font = views::uiFont(kNumberPixels, QFont::Bold, &image);
        QFontMetricsF metrics(font, &image);
        double textWidth = metrics.horizontalAdvance(*p.number);
        double x = p.body.centerX() - textWidth / 2 + p.numberShift;
        double bottom = p.body.centerY() - metrics.height() / 2 + 0.4;
        painter.setFont(font);
        painter.setPen(p.numberColor);
        // drawText() expects the baseline with y down. With a text height of 11 and a descent of
        // 2, bottom is 7.5 - 5.5 + 0.4 = 2.4 and the baseline 15 - 2.4 - 2 = 10.6.
        painter.drawText(QPointF(x, h - bottom - metrics.descent()), *p.number);
    }

    switch (p.mark) {
        case IconMark::none:
            break;
        case IconMark::minus:
            fillRounded(painter, p.markRect, h, p.markColor);
            break;
        case IconMark::bolt: {
            QPolygonF polygon;
            for (auto [x, y] : boltPoints(p.markRect)) polygon << QPointF(x, h - y);
            QPainterPath bolt;
            bolt.addPolygon(polygon);
            bolt.closeSubpath();
            painter.fillPath(bolt, p.markColor);
            break;
        }
        case IconMark::plug: {
            QPainterPath plug;
            // The cord overlaps the body slightly. Under the default odd-even rule that overlap
            // would be left as a hole.
            plug.setFillRule(Qt::WindingFill);
            for (const auto& part : plugParts(p.markRect)) plug.addRoundedRect(toQt(part, h), part.radius, part.radius);
            painter.fillPath(plug, p.markColor);
            break;
        }
    }
    return image;
}

}  // namespace voltaro::menubar
