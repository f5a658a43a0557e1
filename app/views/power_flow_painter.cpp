#include "app/views/power_flow_painter.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/views/component_edge_shadow.h"
#include "app/views/power_flow_shapes.h"
#include "app/views/ui_fonts.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/materials.h"

namespace voltaro::views {

namespace {

QColor white(double alpha) {
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}

QColor primary(bool dark, double alpha) {
    return dark ? white(alpha) : QColor::fromRgbF(0, 0, 0, float(alpha));
}

QPainterPath bandPath(const PowerFlowBand& band, double thickness, double toThickness) {
    SmoothPowerBand shape{band.fromY, band.toY, thickness, toThickness, 4};
    return shape.path(QRectF(0, 0, band.canvas.width, band.canvas.height)).translated(band.canvas.x, band.canvas.y);
}

QPainterPath tilePath(const PowerFlowTile& tile) {
    FlowTileShape shape{tile.leading, tile.trailing, tile.connectsLeft, tile.connectsRight};
    return shape.path(QRectF(0, 0, tile.frame.width, tile.frame.height)).translated(tile.frame.x, tile.frame.y);
}

void paintGlassBody(QPainter& p, const QPainterPath& path, bool drawsStroke, bool dark) {
    p.fillPath(path, platform::qt::materialFill(platform::qt::Material::ultraThin, dark));
    p.fillPath(path, white(0.06));
    const QRectF bounds = path.boundingRect();
    QLinearGradient sheen(bounds.topLeft(), bounds.bottomLeft());
    sheen.setColorAt(0, white(0.10));
    sheen.setColorAt(0.5, white(0));
    sheen.setColorAt(1, white(0));
    p.fillPath(path, sheen);
    if (drawsStroke) p.strokePath(path, QPen(white(0.14), 0.5));
}

// One transparent layer the size of the diagram, at the device's pixel ratio.
QImage makeLayer(const PowerFlowScene& scene, double dpr) {
    const QSize pixels(int(std::ceil(std::max(scene.width, 1.0) * dpr)), int(std::ceil(scene.height * dpr)));
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    return layer;
}

// Draws `layer` where the sweep mask lets it show. Outside the lit stretch the masked layer is
// transparent, so only that stretch is copied, masked and drawn.
void drawMasked(QPainter& p, const QImage& layer, const PowerFlowScene& scene, const PowerFlowSweepProfile& profile,
                const PowerFlowPaintStyle& style) {
    const SweepMask mask = sweepMask(scene.sweep, 0, scene.height, profile, style.now, style.shown);
    const SweepMask::Span span = mask.litSpan(scene.width);
    if (span.empty()) return;
    const double dpr = layer.devicePixelRatio();
    // Whole device pixels, so the part lies on the layer's pixel grid.
    const int left = std::max(0, int(std::floor(span.from * dpr)));
    const int right = std::min(layer.width(), int(std::ceil(span.to * dpr)));
    if (right <= left) return;
    QImage part = layer.copy(left, 0, right - left, layer.height());
    part.setDevicePixelRatio(dpr);
    const double x0 = left / dpr;
    {
        QPainter m(&part);
        m.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        const QRectF all(0, 0, (right - left) / dpr, scene.height);
        if (mask.mode == SweepMask::Mode::flat) {
            m.fillRect(all, white(mask.flatAlpha));
        } else {
            const double start = mask.gradientStart + mask.translation - x0;
            const double end = mask.gradientEnd + mask.translation - x0;
            QLinearGradient gradient(start, 0, end, 0);
            for (const auto& stop : mask.stops)
                gradient.setColorAt(std::clamp(stop.location, 0.0, 1.0), white(stop.alpha));
            m.fillRect(all, gradient);
        }
    }
    p.drawImage(QPointF(x0, 0), part);
}

// A font that shrinks to fit `budget`, down to `minimumScale` of its size.
QFont fittedFont(const QString& text, double size, QFont::Weight weight, double budget, double minimumScale,
                 double letterSpacing = 0) {
    QFont font = uiFont(size, weight);
    if (letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    if (budget > 0 && width > budget) {
        const double scale = std::max(minimumScale, budget / width);
        font = uiFont(size * scale, weight);
        if (letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing * scale);
    }
    return font;
}

void paintBandLabel(QPainter& p, const PowerFlowBand& band, bool dark) {
    const auto& label = *band.label;
    const QString text = QString::fromStdString(label.text);
    const QFont font = fittedFont(text, label.fontSize, QFont::DemiBold, label.budget, 0.8);
    p.setFont(font);
    const QPointF centre(band.canvas.x + label.position.x, band.canvas.y + label.position.y);
    const QRectF box(centre.x() - label.budget / 2, centre.y() - label.fontSize, label.budget, 2 * label.fontSize);
    p.setPen(QColor::fromRgbF(0, 0, 0, dark ? 0.22f : 0.08f));
    p.drawText(box.translated(0, 0.4), Qt::AlignCenter, text);
    p.setPen(primary(dark, 0.92));
    p.drawText(box, Qt::AlignCenter, text);
}

void paintInnerHighlight(QPainter& p, const PowerFlowBand& band) {
    const double thickness = std::max(0.5, band.thickness - 1);
    const double toThickness = band.toThickness > 0.5 ? std::max(0.5, band.toThickness - 1) : 0;
    const QPainterPath inset = bandPath(band, thickness, toThickness);
    p.save();
    p.setClipPath(inset);
    QPen pen(white(0.22), 1);
    pen.setMiterLimit(10);
    p.strokePath(inset, pen);
    p.restore();
}

// The tile's icon (text glyph, symbol or plug) in `colour`, centred and raised over a power text.
void paintTileIcon(QPainter& p, const PowerFlowTile& tile, const QColor& colour,
                   const platform::qt::IconProvider& icons) {
    const TileMetrics m = tileMetrics(tile.frame.height, tile.powerText.has_value());
    const QPointF centre(tile.frame.x + tile.frame.width / 2, tile.frame.centerY() - m.iconRaise);
    if (tile.textGlyph) {
        const QString text = QString::fromStdString(*tile.textGlyph);
        p.setFont(fittedFont(text, m.textGlyphSize, QFont::DemiBold, tile.frame.width - 6, 0.7, 0.2));
        p.setPen(colour);
        p.drawText(QRectF(tile.frame.x, centre.y() - m.textGlyphSize, tile.frame.width, 2 * m.textGlyphSize),
                   Qt::AlignCenter, text);
    } else if (tile.symbol) {
        const QString name = QString::fromStdString(*tile.symbol);
        const QSizeF size = icons.size(name, m.symbolSize);
        icons.paint(p, name,
                    QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()),
                    colour);
    } else {
        const QRectF box(centre.x() - m.plugWidth / 2, centre.y() - m.plugHeight / 2, m.plugWidth, m.plugHeight);
        p.fillPath(PowerPlugGlyph{}.path(box), colour);
    }
}

void paintBadge(QPainter& p, const PowerFlowTile& tile) {
    const auto padding = badgePadding(tile.badge);
    if (!padding) return;
    const QString text = QString::number(*tile.badge);
    const QFont font = uiFont(8.5, QFont::Bold);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    const double width = std::max(12.0, textWidth + 2 * *padding);
    const double height = 12;
    // Bottom-trailing corner, moved 4 pt right and down.
    const QRectF box(tile.frame.right() - width / 2 + 4 - width / 2, tile.frame.y + tile.frame.height - height + 4,
                     width, height);
    QPainterPath capsule;
    capsule.addRoundedRect(box, height / 2, height / 2);
    p.fillPath(capsule, toQColor(flow_palette::portGold));
    p.strokePath(capsule, QPen(white(0.9), 1));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, text);
}

void paintTile(QPainter& p, const PowerFlowTile& tile, const platform::qt::IconProvider& icons, bool dark) {
    const QPainterPath path = tilePath(tile);
    ComponentEdgeShadow(ComponentEdgeShadow::Elevation::control, false).paint(p, path, dark);
    paintGlassBody(p, path, true, dark);
    const QColor base = tile.baseColor ? toQColor(*tile.baseColor) : neutralTileColor(dark);
    paintTileIcon(p, tile, base, icons);
    if (tile.powerText) {
        const TileMetrics m = tileMetrics(tile.frame.height, true);
        const QString text = QString::fromStdString(*tile.powerText);
        p.setFont(fittedFont(text, m.powerTextSize, QFont::DemiBold, tile.frame.width - 4, 0.75));
        p.setPen(primary(dark, 0.85));
        const double y = tile.frame.centerY() + m.powerTextDrop;
        p.drawText(QRectF(tile.frame.x, y - m.powerTextSize, tile.frame.width, 2 * m.powerTextSize), Qt::AlignCenter,
                   text);
    }
    paintBadge(p, tile);
}

double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

FlowRect lerp(const FlowRect& a, const FlowRect& b, double t) {
    return {lerp(a.x, b.x, t), lerp(a.y, b.y, t), lerp(a.width, b.width, t), lerp(a.height, b.height, t)};
}

}  // namespace

QColor toQColor(const FlowColor& colour, double alpha) {
    return QColor::fromRgbF(float(colour.red), float(colour.green), float(colour.blue), float(alpha));
}

QColor neutralTileColor(bool dark) {
    return dark ? white(0.78) : toQColor(flow_palette::neutralLight);
}

PowerFlowLayers renderPowerFlowLayers(const PowerFlowScene& scene, const platform::qt::IconProvider& icons, bool dark,
                                      double devicePixelRatio) {
    PowerFlowLayers layers;
    layers.under = makeLayer(scene, devicePixelRatio);
    layers.bandColours = makeLayer(scene, devicePixelRatio);
    layers.over = makeLayer(scene, devicePixelRatio);
    layers.glyphColours = makeLayer(scene, devicePixelRatio);
    std::vector<QPainterPath> paths;
    paths.reserve(scene.bands.size());
    for (const auto& band : scene.bands) paths.push_back(bandPath(band, band.thickness, band.toThickness));
    {
        QPainter p(&layers.under);
        p.setRenderHint(QPainter::Antialiasing);
        for (const auto& path : paths) paintGlassBody(p, path, false, dark);
    }
    {
        QPainter p(&layers.bandColours);
        p.setRenderHint(QPainter::Antialiasing);
        for (std::size_t i = 0; i < scene.bands.size(); ++i) {
            const auto& band = scene.bands[i];
            QLinearGradient gradient(band.canvas.x, 0, band.canvas.right(), 0);
            gradient.setColorAt(0, toQColor(band.startColor));
            gradient.setColorAt(std::clamp(band.headShare, 0.0, 1.0), toQColor(band.startColor));
            gradient.setColorAt(1, toQColor(band.endColor));
            p.fillPath(paths[i], gradient);
        }
    }
    {
        QPainter p(&layers.over);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        for (const auto& band : scene.bands) {
            if (band.label) paintBandLabel(p, band, dark);
            paintInnerHighlight(p, band);
        }
        for (const auto& tile : scene.tiles) paintTile(p, tile, icons, dark);
    }
    {
        QPainter p(&layers.glyphColours);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        for (const auto& tile : scene.tiles) paintTileIcon(p, tile, toQColor(tile.overlayColor), icons);
    }
    return layers;
}

void compositePowerFlowLayers(QPainter& p, const PowerFlowLayers& layers, const PowerFlowScene& scene,
                              const PowerFlowPaintStyle& style) {
    p.drawImage(QPointF(0, 0), layers.under);
    drawMasked(p, layers.bandColours, scene, kBandSweepProfile, style);
    p.drawImage(QPointF(0, 0), layers.over);
    drawMasked(p, layers.glyphColours, scene, kSymbolSweepProfile, style);
}

QRectF sweepLitRect(const PowerFlowSweepContext& sweep, double width, double height, const PowerFlowPaintStyle& style) {
    double from = width, to = 0;
    for (const auto* profile : {&kBandSweepProfile, &kSymbolSweepProfile}) {
        const auto span = sweepMask(sweep, 0, height, *profile, style.now, style.shown).litSpan(width);
        if (span.empty()) continue;
        from = std::min(from, span.from);
        to = std::max(to, span.to);
    }
    return to > from ? QRectF(from, 0, to - from, height) : QRectF();
}

void paintPowerFlowScene(QPainter& p, const PowerFlowScene& scene, const platform::qt::IconProvider& icons,
                         const PowerFlowPaintStyle& style) {
    compositePowerFlowLayers(p, renderPowerFlowLayers(scene, icons, style.dark, style.devicePixelRatio), scene, style);
}

bool sameDrawing(const PowerFlowScene& a, const PowerFlowScene& b) {
    return a.arrangement == b.arrangement && a.expanded == b.expanded && a.width == b.width && a.height == b.height &&
           a.bands == b.bands && a.tiles == b.tiles && a.dataNotice == b.dataNotice;
}

bool sameLayout(const PowerFlowScene& a, const PowerFlowScene& b) {
    if (a.arrangement != b.arrangement || a.expanded != b.expanded) return false;
    if (a.bands.size() != b.bands.size() || a.tiles.size() != b.tiles.size()) return false;
    for (std::size_t i = 0; i < a.tiles.size(); ++i)
        if (a.tiles[i].node != b.tiles[i].node) return false;
    return true;
}

PowerFlowScene interpolatedScene(const PowerFlowScene& from, const PowerFlowScene& to, double t) {
    if (!sameLayout(from, to)) return to;
    PowerFlowScene scene = to;
    for (std::size_t i = 0; i < scene.bands.size(); ++i) {
        auto& band = scene.bands[i];
        const auto& a = from.bands[i];
        band.canvas = lerp(a.canvas, band.canvas, t);
        band.fromY = lerp(a.fromY, band.fromY, t);
        band.toY = lerp(a.toY, band.toY, t);
        band.thickness = lerp(a.thickness, band.thickness, t);
        band.toThickness = lerp(a.toThickness, band.toThickness, t);
        if (band.label && a.label) {
            band.label->position.x = lerp(a.label->position.x, band.label->position.x, t);
            band.label->position.y = lerp(a.label->position.y, band.label->position.y, t);
        }
    }
    for (std::size_t i = 0; i < scene.tiles.size(); ++i)
        scene.tiles[i].frame = lerp(from.tiles[i].frame, scene.tiles[i].frame, t);
    return scene;
}

}  // namespace voltaro::views
