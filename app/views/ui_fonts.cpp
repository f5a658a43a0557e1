/*
 * Builds fonts from pixel sizes by converting them to points with the dpi of the target device, or
 * of the primary screen when there is none.
 */
#include "app/views/ui_fonts.h"

#include <QGuiApplication>
#include <QPaintDevice>
#include <QScreen>

namespace voltaro::views {

namespace {

constexpr double kDefaultTextPixels = 13;

double logicalDpi(const QPaintDevice* device) {
    if (device) return device->logicalDpiY();
    if (auto* screen = QGuiApplication::primaryScreen()) return screen->logicalDotsPerInchY();
    // Used when there is neither a device nor a screen, so the division in uiFont still has a
    // usable dpi.
    return 96;
}

}  // namespace

QStringList uiFontFamilies() {
    return {QString::fromUtf8(kUIFontFamily), QString::fromUtf8(kCJKFontFamily)};
}

// At 96 dpi, 13 pixels become 13 * 72 / 96 = 9.75 points.
QFont uiFont(double pixels, QFont::Weight weight, const QPaintDevice* device) {
    QFont font;
    font.setFamilies(uiFontFamilies());
    font.setWeight(weight);
    // Points are 1/72 in: convert through the dpi so a fractional pixel size survives.
    font.setPointSizeF(pixels * 72.0 / logicalDpi(device));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

void installApplicationFont(QGuiApplication& application) {
    // setFont is static, so the argument is needed only to show that an application exists.
    Q_UNUSED(application);
    QGuiApplication::setFont(uiFont(kDefaultTextPixels));
}

}  // namespace voltaro::views
