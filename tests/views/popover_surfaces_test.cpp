/*
 * Checks how a set of conditions (dark, glass and two reduce-transparency flags) resolves to the
 * look of the popover's card, backdrop, header and outer clip. Conditions left out of a case take
 * their defaults, so a case names just what it changes. Reduced transparency alters the header and
 * the backdrop but leaves the card as it was, with or without glass.
 */
#include <gtest/gtest.h>

#include "app/views/popover_surfaces.h"

using namespace voltaro::views;
using platform::qt::Material;
using platform::qt::materialFill;

namespace {

QColor white(double a) {
    return QColor::fromRgbF(1, 1, 1, a);
}

// Channels are compared with a tolerance because QColor stores them as 16-bit integers, so a value
// such as 0.78 does not come back exactly.
void expectColour(const QColor& actual, const QColor& expected) {
    EXPECT_NEAR(actual.redF(), expected.redF(), 1e-3);
    EXPECT_NEAR(actual.greenF(), expected.greenF(), 1e-3);
    EXPECT_NEAR(actual.blueF(), expected.blueF(), 1e-3);
    EXPECT_NEAR(actual.alphaF(), expected.alphaF(), 1e-3);
}

TEST(PopoverSurfaces, BeforeGlassLightAndDark) {
    struct Case {
        const char* name;
        bool dark;
        double cardFill, cardBorder, tint;
    };
    for (const Case& c : {Case{"light", false, 0.78, 0.42, 0.04}, Case{"dark", true, 0.08, 0.16, 0.36}}) {
        SCOPED_TRACE(c.name);
        auto s = resolvePopoverSurfaces({.dark = c.dark});
        expectColour(s.card.fill, white(c.cardFill));
        expectColour(s.card.border.colour, white(c.cardBorder));
        EXPECT_EQ(s.card.border.lineWidth, 0.5);
        EXPECT_EQ(s.card.cornerRadius, 16);
        EXPECT_EQ(s.backdrop.kind, BackdropSurface::Kind::material);
        expectColour(s.backdrop.fill, materialFill(Material::popover, c.dark));
        // A missing overlay ends the test here, so the dereference below is never reached without
        // a value. The overlay is a black tint, much stronger in dark mode: 0.36 against 0.04.
        ASSERT_TRUE(s.backdrop.overlay);
        expectColour(*s.backdrop.overlay, QColor::fromRgbF(0, 0, 0, c.tint));
        EXPECT_EQ(s.headerGlass.kind, HeaderGlassSurface::Kind::material);
        ASSERT_TRUE(s.headerGlass.outline);
        expectColour(s.headerGlass.outline->colour, white(0.25));
        EXPECT_EQ(s.headerGlass.outline->lineWidth, 0.6);
        EXPECT_EQ(s.outerClip.cornerRadius, 40);
        ASSERT_TRUE(s.outerClip.border);
        expectColour(s.outerClip.border->colour, white(0.28));
    }
}

TEST(PopoverSurfaces, EitherReduceFlagMakesBackdropsOpaqueButNeverTheCard) {
    auto plain = resolvePopoverSurfaces({});
    // Each flag is set alone, so a resolver that looked at just one of them, or needed both
    // together, would fail one of the two rounds.
    for (SurfaceConditions c : {SurfaceConditions{.applicationReduceTransparency = true},
                                SurfaceConditions{.systemReduceTransparency = true}}) {
        auto s = resolvePopoverSurfaces(c);
        EXPECT_EQ(s.headerGlass.kind, HeaderGlassSurface::Kind::opaqueControl);
        EXPECT_EQ(s.headerGlass.fill.alphaF(), 1.0);
        EXPECT_FALSE(s.headerGlass.outline);
        EXPECT_EQ(s.backdrop.kind, BackdropSurface::Kind::windowBackground);
        EXPECT_EQ(s.backdrop.fill.alphaF(), 1.0);
        // Exact equality is enough here, since both colours come from the same resolver and no
        // rounded literal is involved.
        EXPECT_EQ(s.card.fill, plain.card.fill);
        EXPECT_EQ(s.card.border, plain.card.border);
    }
}

TEST(PopoverSurfaces, FromMacOS26TheGlassCarriesEverything) {
    auto s = resolvePopoverSurfaces({.glass = true});
    EXPECT_EQ(s.headerGlass.kind, HeaderGlassSurface::Kind::glass);
    EXPECT_EQ(s.backdrop.kind, BackdropSurface::Kind::glassBridge);
    EXPECT_FALSE(s.backdrop.reduced);
    EXPECT_FALSE(s.outerClip.cornerRadius);
    EXPECT_FALSE(s.outerClip.border);
    // With glass the card takes the fill of the glass material in place of the 0.78 white that
    // light mode has without it.
    expectColour(s.card.fill, materialFill(Material::regularGlass, false));
    // Reduced on 26: the bridge tells the glass host; the header turns opaque; the card stays glass.
    auto reduced = resolvePopoverSurfaces({.glass = true, .applicationReduceTransparency = true});
    EXPECT_TRUE(reduced.backdrop.reduced);
    EXPECT_EQ(reduced.headerGlass.kind, HeaderGlassSurface::Kind::opaqueControl);
    EXPECT_EQ(reduced.card.fill, s.card.fill);
}

}  // namespace
