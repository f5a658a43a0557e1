#pragma once
// WCAG colour measures: the relative luminance of an sRGB colour and the contrast ratio of
// two luminances (1 to 21). The status item judges a tray host's panel with them; tests measure
// readability with the same numbers.
#include <QColor>
#include <algorithm>
#include <cmath>

namespace platform::qt {

inline double relativeLuminance(QRgb rgb) {
    auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

inline double contrastRatio(double luminanceA, double luminanceB) {
    return (std::max(luminanceA, luminanceB) + 0.05) / (std::min(luminanceA, luminanceB) + 0.05);
}

}  // namespace platform::qt
