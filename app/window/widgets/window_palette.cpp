/*
 * Turns a light or dark flag and an accent into a complete QPalette, and supplies matching named
 * colours. The palette is also the channel to the widgets: the secondary label colour travels in
 * the PlaceholderText role, where secondaryLabel reads it back, and isDarkPalette recovers the
 * mode from the Window role. Changing what either role holds therefore changes those helpers too.
 */
#include "app/window/widgets/window_palette.h"

#include "platform/qt/materials.h"

namespace voltaro::window {

QPalette windowPalette(bool dark, const QColor& accent) {
    using platform::qt::Material;
    using platform::qt::materialFill;
    const QColor window = materialFill(Material::windowBackground, dark);
    const QColor base = materialFill(Material::controlBackground, dark);
    // Label colours are translucent black or white, so they blend with whatever background they
    // are painted on.
    const QColor label = dark ? QColor::fromRgbF(1, 1, 1, 0.85) : QColor::fromRgbF(0, 0, 0, 0.85);
    const QColor secondary = dark ? QColor::fromRgbF(1, 1, 1, 0.55) : QColor::fromRgbF(0, 0, 0, 0.5);
    const QColor button = dark ? QColor::fromRgbF(0.36, 0.36, 0.37) : QColor::fromRgbF(1, 1, 1);
    QPalette p;
    // All three groups get the same colours first; only the disabled text roles differ, and they
    // are overwritten afterwards.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Button, button);
        // lighter(130) multiplies the HSV value by 1.3, so the dark button's 0.37 becomes about
        // 0.48.
        p.setColor(group, QPalette::Light, dark ? button.lighter(130) : QColor(Qt::white));
        p.setColor(group, QPalette::Mid, dark ? QColor(80, 80, 82) : QColor(200, 200, 200));
        p.setColor(group, QPalette::Dark, dark ? QColor(30, 30, 30) : QColor(160, 160, 160));
        p.setColor(group, QPalette::WindowText, label);
        p.setColor(group, QPalette::Text, label);
        p.setColor(group, QPalette::ButtonText, label);
        p.setColor(group, QPalette::PlaceholderText, secondary);
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, label);
        p.setColor(group, QPalette::Highlight, accent);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, accent);
        p.setColor(group, QPalette::BrightText, Qt::white);
    }
    // Disabled content stays legible, dimmed.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        QColor dim = label;
        dim.setAlphaF(label.alphaF() * 0.45);
        p.setColor(QPalette::Disabled, role, dim);
    }
    return p;
}

bool isDarkPalette(const QPalette& palette) {
    // Only the window colour decides, so a palette from elsewhere is judged by its background, and
    // a lightness of exactly 0.5 counts as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor systemColor(SystemColor color, bool dark) {
    switch (color) {
        case SystemColor::blue:
            return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
        case SystemColor::purple:
            return dark ? QColor(191, 90, 242) : QColor(175, 82, 222);
        case SystemColor::orange:
            return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
        case SystemColor::green:
            return dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
        case SystemColor::red:
            return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
        case SystemColor::yellow:
            return dark ? QColor(255, 214, 10) : QColor(255, 204, 0);
    }
    // Reached only by a value outside the enumerators; the result is an invalid QColor. With no
    // default case, compilers can warn when a new colour is not handled.
    return {};
}

}  // namespace voltaro::window
