/*
 * Renders soft black shadows by rasterising a path, blurring its alpha and scaling the result by
 * an opacity. The paint method asks shadowImage for one picture of both layers; shadowImage takes
 * its numbers from style and looks in a cache shared by all instances before it has blurredLayer
 * render each layer. paintLayer runs the same blur for a single layer, outside that cache. Padding
 * ties the steps together: the image extends past the outline by that much on each side, and
 * whoever draws it has to shift it back by the same amount.
 */
#include "app/views/component_edge_shadow.h"

#include <QPainter>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace voltaro::views {

namespace {

// A blurred pixmap per outline; a popover has a handful of component sizes, so the cache stays
// small, and it is dropped whole when it would grow past this.
constexpr std::size_t kMaxCachedShadows = 64;

// Three box blurs of the alpha channel approximate a Gaussian of sigma = radius / 2, which is
// how far a shadow of that radius reaches visibly.
void boxBlurAlpha(std::vector<float>& a, int w, int h, int r) {
    if (r <= 0) return;
    std::vector<float> tmp(a.size());
    // Each pass slides a running sum over the 2r + 1 samples around i, so the cost per pixel does
    // not grow with r. After writing i it takes in i + r + 1 and lets go of i - r: with r = 2 and
    // i = 3, sample 6 enters and sample 1 leaves.
    auto pass = [&](std::vector<float>& src, std::vector<float>& dst, bool horizontal) {
        int n = horizontal ? w : h, lines = horizontal ? h : w;
        for (int line = 0; line < lines; ++line) {
            auto at = [&](int i) -> float& { return horizontal ? src[line * w + i] : src[i * w + line]; };
            auto out = [&](int i) -> float& { return horizontal ? dst[line * w + i] : dst[i * w + line]; };
            float sum = 0;
            for (int i = -r; i <= r; ++i)
                if (i >= 0 && i < n) sum += at(i);
            for (int i = 0; i < n; ++i) {
                // Samples beyond the edge count as zero while the divisor stays 2r + 1, so alpha
                // thins out towards the image border.
                out(i) = sum / float(2 * r + 1);
                int add = i + r + 1, drop = i - r;
                if (add < n) sum += at(add);
                if (drop >= 0) sum -= at(drop);
            }
        }
    };
    // Rows go from a to tmp and columns from tmp back to a, so after each round the result is in a
    // again.
    for (int k = 0; k < 3; ++k) {
        pass(a, tmp, true);
        pass(tmp, a, false);
    }
}

QImage blurredLayer(const QPainterPath& outline, const ComponentEdgeShadow::Layer& layer, double padding, QSize size) {
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        // The scope ends the painter before the mask's pixels are read below.
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(padding, padding + layer.offsetY);
        p.fillPath(outline, Qt::black);
    }
    std::vector<float> alpha(std::size_t(size.width()) * size.height());
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < size.width(); ++x) alpha[std::size_t(y) * size.width() + x] = qAlpha(line[x]) / 255.f;
    }
    // A radius of 7 gives lround(3.045) = 3 and a radius of 4 gives 2; the control's contact
    // radius of 1 gives 0, which leaves that layer unblurred.
    int boxRadius = std::max(0, int(std::lround(layer.radius / 2.0 * 0.87)));
    boxBlurAlpha(alpha, size.width(), size.height(), boxRadius);
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            int a = int(std::lround(alpha[std::size_t(y) * size.width() + x] * layer.opacity * 255));
            // Black has zero in its colour channels at every alpha, so the value is already
            // premultiplied.
            line[x] = qRgba(0, 0, 0, std::clamp(a, 0, 255));
        }
    }
    return out;
}

}  // namespace

ComponentEdgeShadow::Style ComponentEdgeShadow::style(Elevation elevation, bool dark) {
    Style s = elevation == Elevation::control ? Style{{0.15, 4, 1.5}, {0.06, 1, 0.5}, QMarginsF(4, 4, 4, 4)}
                                              : Style{{0.13, 7, 3}, {0.05, 1.5, 0.5}, QMarginsF(7, 3, 7, 8)};
    // Only the opacities change: a control's 0.15 becomes 0.33 and its 0.06 becomes 0.132.
    if (dark) {
        s.wide.opacity *= kDarkOpacityFactor;
        s.contact.opacity *= kDarkOpacityFactor;
    }
    return s;
}

QMarginsF ComponentEdgeShadow::margins() const {
    // The reserved space does not depend on the appearance, so the dark flag passed here makes no
    // difference.
    return m_reserves ? style(m_elevation, false).reserved : QMarginsF();
}

QSizeF ComponentEdgeShadow::sizeWithShadow(const QSizeF& size) const {
    QMarginsF m = margins();
    return {size.width() + m.left() + m.right(), size.height() + m.top() + m.bottom()};
}

QImage ComponentEdgeShadow::shadowImage(const QPainterPath& outline, Elevation elevation, bool dark, double& padding) {
    Style s = style(elevation, dark);
    // Written before the cache lookup, so a hit returns it too. For a card it is 14 + 3 = 17,
    // while three box blurs of radius 3 plus the offset reach 9 + 3 = 12.
    padding = std::ceil(s.wide.radius * 2 + s.wide.offsetY);
    QRectF bounds = outline.boundingRect();
    QPainterPath local = outline.translated(-bounds.topLeft());
    using Key = std::tuple<int, int, int, bool, qint64>;
    // The outline's shape within its size: its element count and first points tell a capsule
    // from a circle or a rounded rectangle of the same size.
    qint64 shapeKey = local.elementCount();
    for (int i = 0; i < std::min(4, local.elementCount()); ++i)
        shapeKey = shapeKey * 131 + qint64(std::lround(local.elementAt(i).x * 8)) * 17 +
                   qint64(std::lround(local.elementAt(i).y * 8));
    // Sizes are compared in quarter units, so widths of 100 and 100.1 both give 400 and can share
    // an image.
    Key key{int(std::lround(bounds.width() * 4)), int(std::lround(bounds.height() * 4)), int(elevation), dark,
            shapeKey};
    static std::map<Key, QImage> cache;
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    if (cache.size() >= kMaxCachedShadows) cache.clear();

    QSize size(int(std::ceil(bounds.width() + 2 * padding)), int(std::ceil(bounds.height() + 2 * padding)));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.drawImage(0, 0, blurredLayer(local, s.wide, padding, size));
        p.drawImage(0, 0, blurredLayer(local, s.contact, padding, size));
    }
    return cache.emplace(key, image).first->second;
}

void ComponentEdgeShadow::paintLayer(QPainter& painter, const QPainterPath& outline, const Layer& layer) {
    double padding = std::ceil(layer.radius * 2 + layer.offsetY);
    QRectF bounds = outline.boundingRect();
    QSize size(int(std::ceil(bounds.width() + 2 * padding)), int(std::ceil(bounds.height() + 2 * padding)));
    QImage image = blurredLayer(outline.translated(-bounds.topLeft()), layer, padding, size);
    painter.drawImage(bounds.topLeft() - QPointF(padding, padding), image);
}

void ComponentEdgeShadow::paint(QPainter& painter, const QPainterPath& outline, bool dark) const {
    double padding = 0;
    QImage image = shadowImage(outline, m_elevation, dark, padding);
    // Undoes both shifts made for the image: the outline's move to the origin and the padding.
    QPointF origin = outline.boundingRect().topLeft() - QPointF(padding, padding);
    painter.drawImage(origin, image);
}

}  // namespace voltaro::views
