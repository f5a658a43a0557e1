#pragma once
// Picture comparisons for the widget tests.
#include <QImage>
#include <algorithm>
#include <cstdlib>

namespace voltaro::testing {

// The largest difference of any channel (alpha included) between two pictures of one size.
inline int worstDifference(const QImage& one, const QImage& other) {
    int worst = 0;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x) {
            const QRgb a = one.pixel(x, y), b = other.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    return worst;
}

}  // namespace voltaro::testing
