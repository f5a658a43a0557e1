#include "app/window/window_clamp.h"

#include <algorithm>

namespace voltaro::window {

QRectF clampToVisibleFrame(const QRectF& frame, const QRectF& visible) {
    const double w = std::min(frame.width(), visible.width());
    const double h = std::min(frame.height(), visible.height());
    // QRectF's bottom() is top + height; in the bottom-left frame that is the upper edge.
    const double minX = visible.left(), maxX = visible.left() + visible.width();
    const double minY = visible.top(), maxY = visible.top() + visible.height();
    const double x = std::min(std::max(frame.left(), minX), std::max(minX, maxX - w));
    const double y = std::min(std::max(frame.top(), minY), std::max(minY, maxY - h));
    return {x, y, w, h};
}

}  // namespace voltaro::window
