#pragma once
// The popover's surfaces from one resolver: the small controls' backdrop (`headerGlass`), the
// widget card (`PopoverCard`), the backdrop of the whole content (`menuBarBackground`) and the
// rounded outer clip (`MenuPanelOuterClip`). They follow the system version (glass from macOS
// 26), the reduce-transparency flag (the application's setting or the system's) and the
// appearance; the flag turns the popover and control backdrops opaque but never changes a card.
//
// Pure: colours and radii only; the widgets paint them.
#include <QColor>
#include <optional>

#include "platform/qt/materials.h"

namespace voltaro::views {

struct SurfaceConditions {
    bool glass = false;  // macOS 26 or later
    bool applicationReduceTransparency = false;
    bool systemReduceTransparency = false;
    bool dark = false;

    bool reduced() const { return applicationReduceTransparency || systemReduceTransparency; }
};

struct SurfaceOutline {
    QColor colour;
    double lineWidth = 0;
    bool operator==(const SurfaceOutline&) const = default;
};

struct HeaderGlassSurface {
    enum class Kind { opaqueControl, glass, material };
    Kind kind = Kind::material;
    QColor fill;
    std::optional<SurfaceOutline> outline;  // centred on the shape's edge
};

struct CardSurface {
    QColor fill;
    SurfaceOutline border;  // drawn inside the edge
    double cornerRadius = 16;
};

struct BackdropSurface {
    enum class Kind { glassBridge, material, windowBackground };
    Kind kind = Kind::material;
    QColor fill;
    std::optional<QColor> overlay;  // over the material, under every safe-area edge
    bool reduced = false;           // what the glass bridge hands to the glass host
};

struct OuterClip {
    std::optional<double> cornerRadius;    // none: the glass host rounds the window
    std::optional<SurfaceOutline> border;  // inside the edge
};

struct PopoverSurfaces {
    HeaderGlassSurface headerGlass;
    CardSurface card;
    BackdropSurface backdrop;
    OuterClip outerClip;
};

PopoverSurfaces resolvePopoverSurfaces(const SurfaceConditions& conditions);

}  // namespace voltaro::views
