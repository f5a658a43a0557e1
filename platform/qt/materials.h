#pragma once
// The system's materials and the colours behind them, as this platform paints them: there is
// no blur here, so every material is one translucent fill, defined once for light and dark.
// The views ask for a material by its role and paint it; they never mix their own.
#include <QColor>

namespace platform::qt {

enum class Material {
    ultraThin,          // small controls' backdrop
    thin,               // banners over a window's content
    popover,            // the popover's backdrop
    regularGlass,       // the glass effect of macOS 26 and later
    controlBackground,  // opaque: a control with transparency reduced
    windowBackground,   // opaque: a window with transparency reduced
};

inline QColor materialFill(Material material, bool dark) {
    switch (material) {
        case Material::ultraThin:
            return dark ? QColor::fromRgbF(0.24, 0.24, 0.26, 0.42) : QColor::fromRgbF(1, 1, 1, 0.42);
        case Material::thin:
            return dark ? QColor::fromRgbF(0.22, 0.22, 0.24, 0.86) : QColor::fromRgbF(0.98, 0.98, 0.98, 0.86);
        case Material::popover:
            return dark ? QColor::fromRgbF(0.17, 0.17, 0.18, 0.90) : QColor::fromRgbF(0.96, 0.96, 0.96, 0.90);
        case Material::regularGlass:
            return dark ? QColor::fromRgbF(0.30, 0.30, 0.32, 0.36) : QColor::fromRgbF(1, 1, 1, 0.36);
        case Material::controlBackground:
            return dark ? QColor::fromRgbF(0.12, 0.12, 0.12) : QColor::fromRgbF(1, 1, 1);
        case Material::windowBackground:
            return dark ? QColor::fromRgbF(0.196, 0.196, 0.196) : QColor::fromRgbF(0.925, 0.925, 0.925);
    }
    return {};
}

// What painting `top` over `bottom` gives, as one colour: two layers of fill in one pass.
inline QColor layeredFill(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF() + bottom.alphaF() * (1 - top.alphaF());
    if (a <= 0) return QColor::fromRgbF(0, 0, 0, 0);
    auto channel = [&](double t, double b) {
        return float((t * top.alphaF() + b * bottom.alphaF() * (1 - top.alphaF())) / a);
    };
    return QColor::fromRgbF(channel(top.redF(), bottom.redF()), channel(top.greenF(), bottom.greenF()),
                            channel(top.blueF(), bottom.blueF()), float(a));
}

}  // namespace platform::qt
