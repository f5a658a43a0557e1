#pragma once
// ComponentEdgeShadow: the one shadow of the popover and the power-flow diagram. Two soft
// black shadows (a wide one and a tight contact one, stronger in the dark appearance) under a
// control or a card, and optionally the space around it that keeps them from being clipped.
//
// A Qt widget takes a single QGraphicsDropShadowEffect, so the owner paints both shadows itself
// under the component's outline: `paint` blurs the outline once per size and shape and keeps
// the pixmap; later paints only draw it.
#include <QImage>
#include <QMarginsF>
#include <QPainterPath>
#include <QSizeF>

class QPainter;

namespace voltaro::views {

class ComponentEdgeShadow {
public:
    enum class Elevation { control, card };

    struct Layer {
        double opacity = 0;  // of black
        double radius = 0;
        double offsetY = 0;  // down
        bool operator==(const Layer&) const = default;
    };
    struct Style {
        Layer wide;
        Layer contact;
        QMarginsF reserved;  // left, top, right, bottom, when space is reserved
    };

    static constexpr double kDarkOpacityFactor = 2.2;

    ComponentEdgeShadow(Elevation elevation, bool reservesSpace) : m_elevation(elevation), m_reserves(reservesSpace) {}

    static Style style(Elevation elevation, bool dark);
    // The space added around the component: none unless it reserves space.
    QMarginsF margins() const;
    // The component's size with the reserved space (a card grows 14 x 11).
    QSizeF sizeWithShadow(const QSizeF& componentSize) const;

    // Draws both shadows of `outline` (in the painter's coordinates), wide first.
    void paint(QPainter& painter, const QPainterPath& outline, bool dark) const;
    // The two shadows of an outline at the origin, blurred, as one image whose (0, 0) lies at
    // (-padding, -padding) of the outline's frame. Cached per outline size, shape and look.
    static QImage shadowImage(const QPainterPath& outline, Elevation elevation, bool dark, double& padding);

    // One blurred shadow of an outline, for the few shadows outside the two elevations (the
    // percentage bar's marker); not cached.
    static void paintLayer(QPainter& painter, const QPainterPath& outline, const Layer& layer);

    Elevation elevation() const { return m_elevation; }
    bool reservesSpace() const { return m_reserves; }

private:
    Elevation m_elevation;
    bool m_reserves;
};

}  // namespace voltaro::views
