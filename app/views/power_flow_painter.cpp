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

// The material, the white wash and the top sheen are three constant or linear layers, so they
// are drawn as one gradient whose stops are already composed: one pass over the shape's pixels.
void paintGlassBody(QPainter& p, const QPainterPath& path, bool drawsStroke, bool dark) {
    using platform::qt::layeredFill;
    const QColor body = layeredFill(white(0.06), platform::qt::materialFill(platform::qt::Material::ultraThin, dark));
    const QRectF bounds = path.boundingRect();
    QLinearGradient fill(bounds.topLeft(), bounds.bottomLeft());
    fill.setColorAt(0, layeredFill(white(0.10), body));
    fill.setColorAt(0.5, body);
    fill.setColorAt(1, body);
    p.fillPath(path, fill);
    if (drawsStroke) p.strokePath(path, QPen(white(0.14), 0.5));
}

// One transparent layer on `grid`: the diagram and the margin around it, in device pixels.
QImage makeLayer(const PowerFlowScene& scene, const PowerFlowLayerGrid& grid) {
    const double reach = grid.scale * kPowerFlowOverMargin;
    const QSize pixels(int(std::ceil(grid.offset.x() + std::max(scene.width, 1.0) * grid.scale + reach)),
                       int(std::ceil(grid.offset.y() + scene.height * grid.scale + reach)));
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    return layer;
}

// The lit stretch of the sweep in whole device pixels of a layer `widthPixels` wide on `grid`,
// so a part lies on the layer's pixels; empty when nothing glints.
struct LitPixels {
    int left = 0;
    int right = 0;
    bool empty() const { return right <= left; }
};

LitPixels litPixels(const SweepMask& mask, const PowerFlowScene& scene, const PowerFlowLayerGrid& grid,
                    int widthPixels) {
    const SweepMask::Span span = mask.litSpan(scene.width);
    if (span.empty()) return {};
    return {std::max(0, int(std::floor(span.from * grid.scale + grid.offset.x()))),
            std::min(widthPixels, int(std::ceil(span.to * grid.scale + grid.offset.x())))};
}

// A premultiplied pixel times an opacity of 0 to 255, rounded as Qt's raster engine rounds it.
uint byteMul(uint pixel, uint alpha) {
    uint redBlue = (pixel & 0xff00ff) * alpha;
    redBlue = ((redBlue + ((redBlue >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    uint alphaGreen = ((pixel >> 8) & 0xff00ff) * alpha;
    alphaGreen = (alphaGreen + ((alphaGreen >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return alphaGreen | redBlue;
}

// The sweep's opacity (0 to 255) over each device pixel column of a stretch `widthPixels` wide
// that starts at `x0` in the diagram. The mask changes only across, so one row painted with the
// mask's gradient holds what a painter would apply to every row.
std::vector<uint> maskColumns(const SweepMask& mask, double x0, double dpr, int widthPixels) {
    QImage row(std::max(widthPixels, 1), 1, QImage::Format_ARGB32_Premultiplied);
    row.setDevicePixelRatio(dpr);
    {
        QPainter m(&row);
        m.setCompositionMode(QPainter::CompositionMode_Source);
        const QRectF all(0, 0, row.width() / dpr, 1 / dpr);
        if (mask.mode == SweepMask::Mode::flat) {
            m.fillRect(all, white(mask.flatAlpha));
        } else {
            QLinearGradient gradient(mask.gradientStart + mask.translation - x0, 0,
                                     mask.gradientEnd + mask.translation - x0, 0);
            for (const auto& stop : mask.stops)
                gradient.setColorAt(std::clamp(stop.location, 0.0, 1.0), white(stop.alpha));
            m.fillRect(all, gradient);
        }
    }
    std::vector<uint> alphas(std::size_t(std::max(widthPixels, 0)));
    const auto* pixels = reinterpret_cast<const QRgb*>(row.constScanLine(0));
    for (int i = 0; i < widthPixels; ++i) alphas[std::size_t(i)] = uint(qAlpha(pixels[i]));
    return alphas;
}

// The pixels of `source` from column `left` on, `widthPixels` wide, as the sweep shows them: each
// multiplied by the mask's opacity over its column, as CompositionMode_DestinationIn with the
// mask's gradient would; the column `left` starts at the diagram's `x0`, `scale` pixels a point.
// Done here in one pass over the stretch rather than by a painter, whose fill of a stretch this
// tall Qt splits over its thread pool, waking more than it saves.
QImage maskedStretch(const QImage& source, int left, int widthPixels, LayerRows rows, double x0, double scale,
                     const SweepMask& mask) {
    const std::vector<uint> alphas = maskColumns(mask, x0, scale, widthPixels);
    QImage part(widthPixels, rows.bottom - rows.top, QImage::Format_ARGB32_Premultiplied);
    part.setDevicePixelRatio(source.devicePixelRatio());
    for (int y = 0; y < part.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(rows.top + y)) + left;
        auto* to = reinterpret_cast<QRgb*>(part.scanLine(y));
        for (int x = 0; x < widthPixels; ++x) {
            // Most of a layer is transparent, and most of a glyph's stretch is masked out.
            const QRgb pixel = from[x];
            const uint alpha = alphas[std::size_t(x)];
            to[x] = pixel == 0 || alpha == 0 ? 0 : alpha == 255 ? pixel : byteMul(pixel, alpha);
        }
    }
    return part;
}

// Draws `layer`, a transparent layer on `grid`, where the sweep mask lets it show, the painter on
// the layer's pixels. Outside the lit stretch the masked layer is transparent, so only that
// stretch is masked and drawn.
void drawMasked(QPainter& p, const QImage& layer, LayerRows rows, const PowerFlowScene& scene,
                const PowerFlowSweepProfile& profile, const PowerFlowPaintStyle& style,
                const PowerFlowLayerGrid& grid) {
    const SweepMask mask = sweepMask(scene.sweep, 0, scene.height, profile, style.now, style.shown);
    const LitPixels lit = litPixels(mask, scene, grid, layer.width());
    if (lit.empty() || rows.bottom <= rows.top) return;
    const double x0 = (lit.left - grid.offset.x()) / grid.scale;
    p.drawImage(QPoint(lit.left, rows.top),
                maskedStretch(layer, lit.left, lit.right - lit.left, rows, x0, grid.scale, mask));
}

// Sets the painter, at the diagram's point (0, 0), to draw in whole device pixels from the pixel
// (0, 0) of layers on `grid`.
void onLayerPixels(QPainter& p, const PowerFlowLayerGrid& grid) {
    const QTransform device = p.deviceTransform();
    const QPointF first = device.map(QPointF(0, 0)) - grid.offset;
    const QTransform pixels = QTransform::fromTranslate(std::round(first.x()), std::round(first.y()));
    p.setWorldTransform(pixels * device.inverted() * p.worldTransform());
}

LayerRows contentRows(const QImage& layer) {
    auto empty = [&](int y) {
        const auto* row = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
        return std::all_of(row, row + layer.width(), [](QRgb pixel) { return pixel == 0; });
    };
    LayerRows rows{0, layer.height()};
    while (rows.top < rows.bottom && empty(rows.top)) ++rows.top;
    while (rows.bottom > rows.top && empty(rows.bottom - 1)) --rows.bottom;
    return rows;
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

// The inner half of a 1 pt line along the inset band: a 0.5 pt line along the band inset a
// further 0.25 pt on every side covers the same pixels without clipping to the shape.
void paintInnerHighlight(QPainter& p, const PowerFlowBand& band) {
    const double thickness = std::max(0.5, band.thickness - 1) - 0.5;
    const double toThickness = band.toThickness > 0.5 ? std::max(0.5, band.toThickness - 1) - 0.5 : 0;
    PowerFlowBand inset = band;
    inset.canvas.x += 0.25;
    inset.canvas.width = std::max(band.canvas.width - 0.5, 0.0);
    QPen pen(white(0.22), 0.5);
    pen.setMiterLimit(10);
    p.strokePath(bandPath(inset, std::max(thickness, 0.0), std::max(toThickness, 0.0)), pen);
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

namespace {

// The four passes of a scene, bottom to top; the second and the fourth are shown through the
// sweep's mask.
enum class Pass { under, bandColours, over, glyphColours };

// What every pass of one paint draws from: the scene with its band outlines, made once.
struct SceneDrawing {
    SceneDrawing(const PowerFlowScene& scene, const platform::qt::IconProvider& icons, bool dark)
        : scene(scene), icons(icons), dark(dark) {
        bands.reserve(scene.bands.size());
        for (const auto& band : scene.bands) bands.push_back(bandPath(band, band.thickness, band.toThickness));
    }
    const PowerFlowScene& scene;
    const platform::qt::IconProvider& icons;
    bool dark;
    std::vector<QPainterPath> bands;
};

void paintPass(QPainter& p, Pass pass, const SceneDrawing& d) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    switch (pass) {
        case Pass::under:
            for (const auto& outline : d.bands) paintGlassBody(p, outline, false, d.dark);
            break;
        case Pass::bandColours:
            for (std::size_t i = 0; i < d.bands.size(); ++i) {
                const auto& band = d.scene.bands[i];
                QLinearGradient gradient(band.canvas.x, 0, band.canvas.right(), 0);
                gradient.setColorAt(0, toQColor(band.startColor));
                gradient.setColorAt(std::clamp(band.headShare, 0.0, 1.0), toQColor(band.startColor));
                gradient.setColorAt(1, toQColor(band.endColor));
                p.fillPath(d.bands[i], gradient);
            }
            break;
        case Pass::over:
            for (const auto& band : d.scene.bands) {
                if (band.label) paintBandLabel(p, band, d.dark);
                paintInnerHighlight(p, band);
            }
            for (const auto& tile : d.scene.tiles) paintTile(p, tile, d.icons, d.dark);
            break;
        case Pass::glyphColours:
            for (const auto& tile : d.scene.tiles) paintTileIcon(p, tile, toQColor(tile.overlayColor), d.icons);
            break;
    }
}

QImage renderPass(Pass pass, const SceneDrawing& d, const PowerFlowLayerGrid& grid) {
    QImage layer = makeLayer(d.scene, grid);
    QPainter p(&layer);
    p.translate(grid.offset);
    p.scale(grid.scale, grid.scale);
    paintPass(p, pass, d);
    return layer;
}

// A swept pass drawn straight from the scene: only the lit stretch is painted, then masked.
void drawSweptPass(QPainter& p, Pass pass, const SceneDrawing& d, const PowerFlowSweepProfile& profile,
                   const PowerFlowPaintStyle& style) {
    const PowerFlowScene& scene = d.scene;
    const SweepMask mask = sweepMask(scene.sweep, 0, scene.height, profile, style.now, style.shown);
    const double dpr = style.devicePixelRatio;
    const int widthPixels = int(std::ceil(std::max(scene.width, 1.0) * dpr));
    const LitPixels lit = litPixels(mask, scene, {dpr, {}}, widthPixels);
    if (lit.empty()) return;
    QImage part(lit.right - lit.left, int(std::ceil(scene.height * dpr)), QImage::Format_ARGB32_Premultiplied);
    part.setDevicePixelRatio(dpr);
    part.fill(Qt::transparent);
    const double x0 = lit.left / dpr;
    {
        QPainter q(&part);
        q.translate(-x0, 0);
        paintPass(q, pass, d);
    }
    p.drawImage(QPointF(x0, 0), maskedStretch(part, 0, part.width(), {0, part.height()}, x0, dpr, mask));
}

}  // namespace

std::optional<PowerFlowLayerGrid> powerFlowLayerGrid(const QTransform& device) {
    if (device.type() > QTransform::TxScale || device.m11() != device.m22() || device.m11() <= 0) return std::nullopt;
    const double scale = device.m11();
    const double margin = std::ceil(kPowerFlowOverMargin * scale);
    // The fraction in 256ths: the same position reached through other steps gives the same grid.
    auto fraction = [](double at) {
        const double part = std::round((at - std::floor(at)) * 256) / 256;
        return part >= 1 ? 0.0 : part;
    };
    const QPointF origin = device.map(QPointF(0, 0));
    return PowerFlowLayerGrid{scale, QPointF(margin + fraction(origin.x()), margin + fraction(origin.y()))};
}

PowerFlowLayers renderPowerFlowLayers(const PowerFlowScene& scene, const platform::qt::IconProvider& icons, bool dark,
                                      const PowerFlowLayerGrid& grid) {
    const SceneDrawing drawing(scene, icons, dark);
    PowerFlowLayers layers{renderPass(Pass::under, drawing, grid),
                           renderPass(Pass::bandColours, drawing, grid),
                           renderPass(Pass::over, drawing, grid),
                           renderPass(Pass::glyphColours, drawing, grid),
                           {},
                           {},
                           grid};
    layers.bandRows = contentRows(layers.bandColours);
    layers.glyphRows = contentRows(layers.glyphColours);
    return layers;
}

void compositePowerFlowLayers(QPainter& p, const PowerFlowLayers& layers, const PowerFlowScene& scene,
                              const PowerFlowPaintStyle& style, bool withUnder) {
    p.save();
    onLayerPixels(p, layers.grid);
    if (withUnder) p.drawImage(QPoint(0, 0), layers.under);
    drawMasked(p, layers.bandColours, layers.bandRows, scene, kBandSweepProfile, style, layers.grid);
    p.drawImage(QPoint(0, 0), layers.over);
    drawMasked(p, layers.glyphColours, layers.glyphRows, scene, kSymbolSweepProfile, style, layers.grid);
    p.restore();
}

void drawPowerFlowUnder(QPainter& p, const PowerFlowLayers& layers) {
    p.save();
    onLayerPixels(p, layers.grid);
    p.drawImage(QPoint(0, 0), layers.under);
    p.restore();
}

QRectF sweepLitRect(const PowerFlowScene& scene, const PowerFlowPaintStyle& style) {
    const double width = scene.width;
    auto span = [&](const PowerFlowSweepProfile& profile) {
        return sweepMask(scene.sweep, 0, scene.height, profile, style.now, style.shown).litSpan(width);
    };
    double from = width, to = 0;
    auto add = [&](double left, double right) {
        if (!(right > left)) return;
        from = std::min(from, left);
        to = std::max(to, right);
    };
    const SweepMask::Span bands = span(kBandSweepProfile);
    if (!bands.empty()) add(bands.from, bands.to);
    // The glyphs' copies lie inside their tiles (a point more for their antialiased edges), and
    // the symbols' mask reaches well ahead of the bands': only its stretch over a tile changes.
    const SweepMask::Span glyphs = span(kSymbolSweepProfile);
    if (!glyphs.empty())
        for (const auto& tile : scene.tiles)
            add(std::max(glyphs.from, tile.frame.x - 1), std::min(glyphs.to, tile.frame.right() + 1));
    return to > from ? QRectF(from, 0, to - from, scene.height) : QRectF();
}

void paintPowerFlowScene(QPainter& p, const PowerFlowScene& scene, const platform::qt::IconProvider& icons,
                         const PowerFlowPaintStyle& style) {
    const SceneDrawing drawing(scene, icons, style.dark);
    p.save();
    paintPass(p, Pass::under, drawing);
    p.restore();
    drawSweptPass(p, Pass::bandColours, drawing, kBandSweepProfile, style);
    p.save();
    paintPass(p, Pass::over, drawing);
    p.restore();
    drawSweptPass(p, Pass::glyphColours, drawing, kSymbolSweepProfile, style);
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
