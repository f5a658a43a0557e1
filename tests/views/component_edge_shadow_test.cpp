/*
 * Checks the two-layer edge shadow: its values for each elevation and appearance, the space it
 * reserves around a component, and the image drawn for an outline. The values and sizes are
 * compared as numbers, while the image is judged by sampling its alpha around a capsule and
 * comparing cache keys.
 */
#include <gtest/gtest.h>

#include <QPainterPath>

#include "app/views/component_edge_shadow.h"

using namespace voltaro::views;
using Elevation = ComponentEdgeShadow::Elevation;
using Layer = ComponentEdgeShadow::Layer;

namespace {

TEST(ComponentEdgeShadow, ValuesByElevationAndAppearance) {
    struct Case {
        const char* name;
        Elevation elevation;
        bool dark;
        Layer wide, contact;
    };
    // Dark keeps the radii and offsets of light and multiplies the opacities by 2.2, for example
    // 0.15 to 0.33. A product like that need not be exact, hence the tolerance on opacity.
    const Case cases[] = {
        {"control, light", Elevation::control, false, {0.15, 4, 1.5}, {0.06, 1, 0.5}},
        {"control, dark", Elevation::control, true, {0.33, 4, 1.5}, {0.132, 1, 0.5}},
        {"card, light", Elevation::card, false, {0.13, 7, 3}, {0.05, 1.5, 0.5}},
        {"card, dark", Elevation::card, true, {0.286, 7, 3}, {0.11, 1.5, 0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = ComponentEdgeShadow::style(c.elevation, c.dark);
        EXPECT_NEAR(s.wide.opacity, c.wide.opacity, 1e-9);
        EXPECT_EQ(s.wide.radius, c.wide.radius);
        EXPECT_EQ(s.wide.offsetY, c.wide.offsetY);
        EXPECT_NEAR(s.contact.opacity, c.contact.opacity, 1e-9);
        EXPECT_EQ(s.contact.radius, c.contact.radius);
        EXPECT_EQ(s.contact.offsetY, c.contact.offsetY);
    }
}

// With the flag true the margins are added to the size: a card of 100 by 50 becomes 100 + 7 + 7 by
// 50 + 3 + 8, which is 114 by 61. With false the size stays as it was.
TEST(ComponentEdgeShadow, ReservedSpaceChangesTheSize) {
    EXPECT_EQ(ComponentEdgeShadow(Elevation::card, true).sizeWithShadow({100, 50}), QSizeF(114, 61));
    EXPECT_EQ(ComponentEdgeShadow(Elevation::control, true).sizeWithShadow({100, 30}), QSizeF(108, 38));
    EXPECT_EQ(ComponentEdgeShadow(Elevation::card, false).sizeWithShadow({100, 50}), QSizeF(100, 50));
    EXPECT_EQ(ComponentEdgeShadow(Elevation::card, true).margins(), QMarginsF(7, 3, 7, 8));
}

TEST(ComponentEdgeShadow, TheShadowFallsBelowTheOutlineAndIsCachedPerSize) {
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(10, 10, 100, 30), 15, 15);
    // Filled in by shadowImage with the distance from the image's edge to the outline. The
    // capsule's own position of (10, 10) drops out, so its bottom edge is at padding + 30.
    double padding = 0;
    QImage light = ComponentEdgeShadow::shadowImage(capsule, Elevation::control, false, padding);
    ASSERT_FALSE(light.isNull());
    int cx = int(padding + 50);
    // Just below the bottom edge the shadow is darker than just above the top edge.
    int below = qAlpha(light.pixel(cx, int(padding + 30 + 1)));
    int above = qAlpha(light.pixel(cx, int(padding - 2)));
    EXPECT_GT(below, above);
    EXPECT_GT(below, 0);
    // Dark is stronger.
    QImage dark = ComponentEdgeShadow::shadowImage(capsule, Elevation::control, true, padding);
    EXPECT_GT(qAlpha(dark.pixel(cx, int(padding + 31))), below);
    // Same outline at another place: the cached pixmap.
    QImage again = ComponentEdgeShadow::shadowImage(capsule.translated(50, 50), Elevation::control, false, padding);
    // Equal cache keys mean that both images share the same pixel data, which a redrawn image with
    // identical pixels would not.
    EXPECT_EQ(again.cacheKey(), light.cacheKey());
}

}  // namespace
