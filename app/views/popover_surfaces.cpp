/*
 * Resolves the conditions into the fills, outlines and clip of the popover. Each helper decides
 * one surface on its own, and resolvePopoverSurfaces bundles them and adds the clip.
 */
#include "app/views/popover_surfaces.h"

namespace voltaro::views {

using platform::qt::Material;
using platform::qt::materialFill;

namespace {

QColor white(double alpha) {
    return QColor::fromRgbF(1, 1, 1, alpha);
}

HeaderGlassSurface headerGlass(const SurfaceConditions& c) {
    // Tested before glass, so reduced transparency wins even where glass is available.
    if (c.reduced())
        return {HeaderGlassSurface::Kind::opaqueControl, materialFill(Material::controlBackground, c.dark)};
    if (c.glass) return {HeaderGlassSurface::Kind::glass, materialFill(Material::regularGlass, c.dark)};
    return {HeaderGlassSurface::Kind::material, materialFill(Material::ultraThin, c.dark),
            SurfaceOutline{white(0.25), 0.6}};
}

CardSurface card(const SurfaceConditions& c) {
    QColor fill = c.glass ? materialFill(Material::regularGlass, c.dark) : white(c.dark ? 0.08 : 0.78);
    return {fill, {white(c.dark ? 0.16 : 0.42), 0.5}};
}

BackdropSurface backdrop(const SurfaceConditions& c) {
    // Here glass comes first: the fill stays transparent and the reduced flag is only passed
    // along.
    if (c.glass) return {BackdropSurface::Kind::glassBridge, QColor(Qt::transparent), std::nullopt, c.reduced()};
    if (!c.reduced())
        return {BackdropSurface::Kind::material, materialFill(Material::popover, c.dark),
                QColor::fromRgbF(0, 0, 0, c.dark ? 0.36 : 0.04)};
    return {BackdropSurface::Kind::windowBackground, materialFill(Material::windowBackground, c.dark)};
}

}  // namespace

PopoverSurfaces resolvePopoverSurfaces(const SurfaceConditions& c) {
    OuterClip clip;
    // With glass both members of the clip stay empty.
    if (!c.glass) clip = {40.0, SurfaceOutline{white(0.28), 0.6}};
    return {headerGlass(c), card(c), backdrop(c), clip};
}

}  // namespace voltaro::views
