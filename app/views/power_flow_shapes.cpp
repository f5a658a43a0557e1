/*
 * Builds closed outlines from a rectangle and a few numbers, and picks a symbol name for a diagram
 * node. The band and the tile are laid out from x = 0 and use only the rectangle's size, so
 * placing them is left to the caller; the plug adds the rectangle's origin itself. A node without
 * a symbol name is reported as an empty optional. The one kept value is the cached answer about
 * the horizontal connector symbol.
 */
#include "app/views/power_flow_shapes.h"

#include <algorithm>

namespace voltaro::views {

QPainterPath SmoothPowerBand::path(const QRectF& rect) const {
    const double w = rect.width();
    const double hs = std::max(thickness, 1.0) / 2;
    // The 0.5 limit selects the fallback before the 1 pt minimum applies: with thickness 20, a
    // toThickness of 0.3 gives a right end 20 thick, while 0.6 gives one 1 thick.
    const double he = std::max(toThickness > 0.5 ? toThickness : thickness, 1.0) / 2;
    // Caps stay 0.01 pt short of half the thickness, so the corners of one end never meet.
    const double cs = std::min({capRadius, hs - 0.01, w / 2});
    // Each end has its own limit. With capRadius 6 and thickness 8 the cap becomes 3.99, which
    // leaves 0.02 of straight edge between the two corners. Half the width is the other limit, so
    // the caps of a very short band cannot cross.
    const double ce = std::min({capRadius, he - 0.01, w / 2});
    const double ts = fromY - hs, bs = fromY + hs, te = toY - he, be = toY + he;

    QPainterPath p;
    p.moveTo(0, ts + cs);
    p.quadTo(0, ts, cs, ts);
    // Each control point shares the y of its nearest end, so the edge leaves and arrives
    // horizontally and joins the caps without a kink. The lower edge uses the same fractions in
    // reverse, which keeps both edges bending together.
    p.cubicTo(0.38 * w, ts, 0.62 * w, te, w - ce, te);
    p.quadTo(w, te, w, te + ce);
    p.lineTo(w, be - ce);
    p.quadTo(w, be, w - ce, be);
    p.cubicTo(0.62 * w, be, 0.38 * w, bs, cs, bs);
    p.quadTo(0, bs, 0, bs - cs);
    p.closeSubpath();
    return p;
}

QPainterPath FlowTileShape::path(const QRectF& rect) const {
    const double w = rect.width(), h = rect.height();
    // A connected side is square even when it is also leading or trailing, so that it sits flush
    // against its neighbour.
    double rl = connectsLeft ? 0 : (leading ? 18 : 4);
    double rr = connectsRight ? 0 : (trailing ? 18 : 4);
    // Two corners share each side, so neither may take more than half the height: a tile 20 high
    // gets 10 instead of 18.
    rl = std::min(rl, h / 2);
    rr = std::min(rr, h / 2);

    QPainterPath p;
    p.moveTo(rl, 0);
    p.lineTo(w - rr, 0);
    if (rr > 0) p.quadTo(w, 0, w, rr);
    p.lineTo(w, h - rr);
    if (rr > 0) p.quadTo(w, h, w - rr, h);
    p.lineTo(rl, h);
    if (rl > 0) {
        p.quadTo(0, h, 0, h - rl);
        p.lineTo(0, rl);
        p.quadTo(0, 0, rl, 0);
    } else {
        // With a zero radius this draws the whole left edge up to the starting corner; the curved
        // branch would only add curves of no length.
        p.lineTo(0, rl);
    }
    p.closeSubpath();
    return p;
}

QPainterPath PowerPlugGlyph::path(const QRectF& rect) const {
    const double x0 = rect.x(), y0 = rect.y(), w = rect.width(), h = rect.height();
    auto at = [&](double a, double b) { return QPointF(x0 + a * w, y0 + b * h); };

    // The prongs reach down to 0.32 of the height and the body starts at 0.26, so the three
    // subpaths overlap. The fill rule used when painting decides whether that overlap is filled.
    QPainterPath p;
    // Qt has no continuous corner; a circular corner of the same radius stands in for it.
    const double r = 0.08 * w;
    p.addRoundedRect(QRectF(at(0.2, 0), QSizeF(0.2 * w, 0.32 * h)), r, r);
    p.addRoundedRect(QRectF(at(0.6, 0), QSizeF(0.2 * w, 0.32 * h)), r, r);

    p.moveTo(at(0.02, 0.40));
    p.quadTo(at(0.02, 0.26), at(0.16, 0.26));
    p.lineTo(at(0.84, 0.26));
    p.quadTo(at(0.98, 0.26), at(0.98, 0.40));
    p.lineTo(at(0.98, 0.56));
    p.quadTo(at(0.98, 0.70), at(0.71, 0.74));
    p.lineTo(at(0.71, 0.90));
    p.quadTo(at(0.71, 1.00), at(0.61, 1.00));
    p.lineTo(at(0.39, 1.00));
    p.quadTo(at(0.29, 1.00), at(0.29, 0.90));
    p.lineTo(at(0.29, 0.74));
    p.quadTo(at(0.02, 0.70), at(0.02, 0.56));
    p.closeSubpath();
    return p;
}

std::optional<QString> symbolName(telemetry::PowerFlowNode node, const std::optional<QString>& override,
                                  bool horizontalConnector) {
    using telemetry::PowerFlowNode;
    if (override) return override;
    switch (node) {
        case PowerFlowNode::battery:
            return QStringLiteral("battery.100");
        case PowerFlowNode::adapter:
            return std::nullopt;  // the diagram draws PowerPlugGlyph
        case PowerFlowNode::macbook:
            return QStringLiteral("laptopcomputer");
        case PowerFlowNode::soc:
        case PowerFlowNode::cpu:
            return QStringLiteral("cpu");
        case PowerFlowNode::gpu:
            return QStringLiteral("square.grid.3x3");
        case PowerFlowNode::usb:
            return QStringLiteral("cable.connector");
        case PowerFlowNode::portOutput:
            return horizontalConnector ? QStringLiteral("cable.connector.horizontal")
                                       : QStringLiteral("cable.connector");
        case PowerFlowNode::display:
            return QStringLiteral("display");
        case PowerFlowNode::other:
            return QStringLiteral("ellipsis");
    }
    // Reached by a value that no case lists; the result then looks the same as the adapter's.
    return std::nullopt;
}

bool hasHorizontalConnector(const std::function<bool(const QString&)>& hasSymbol) {
    // A function static is initialised once, so later arguments are ignored. An empty function on
    // the first call settles the answer at false.
    static const bool has = hasSymbol && hasSymbol(QStringLiteral("cable.connector.horizontal"));
    return has;
}

}  // namespace voltaro::views
