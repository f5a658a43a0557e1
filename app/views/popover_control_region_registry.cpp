/*
 * Tests a point against the frames of one shared registry, one by one, and stops at the first that
 * holds it; with no frames, nothing matches.
 */
#include "app/views/popover_control_region_registry.h"

namespace voltaro::views {

bool containsHalfOpen(const QRectF& r, const QPointF& p) {
    // A frame with negative width or height still matches.
    QRectF n = r.normalized();
    return p.x() >= n.left() && p.x() < n.right() && p.y() >= n.top() && p.y() < n.bottom();
}

PopoverControlRegionRegistry& PopoverControlRegionRegistry::shared() {
    static PopoverControlRegionRegistry registry;
    return registry;
}

bool PopoverControlRegionRegistry::contains(const QPointF& point) const {
    for (const auto& [id, frame] : frames)
        if (containsHalfOpen(frame, point)) return true;
    return false;
}

}  // namespace voltaro::views
