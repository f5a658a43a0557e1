/*
 * Hit testing works on a clipped copy of the stored frames: regionID searches what snapshot
 * returns, so a point outside a set viewport finds no card.
 */
#include "app/menubar/popover_widget_region_registry.h"

#include <cmath>

#include "app/views/popover_control_region_registry.h"

namespace voltaro::menubar {

PopoverWidgetRegionRegistry& PopoverWidgetRegionRegistry::shared() {
    static PopoverWidgetRegionRegistry registry;
    return registry;
}

std::map<QString, QRectF> PopoverWidgetRegionRegistry::snapshot() const {
    if (!viewport) return frames;
    std::map<QString, QRectF> clipped;
    for (const auto& [id, frame] : frames) {
        QRectF visible = frame.intersected(*viewport);
        if (visible.isNull() || visible.width() <= 0 || visible.height() <= 0) continue;
        clipped.emplace(id, visible);
    }
    return clipped;
}

std::optional<QString> PopoverWidgetRegionRegistry::regionID(const QPointF& point) const {
    // The map is ordered by key, so where cards overlap the smallest key wins.
    for (const auto& [id, frame] : snapshot())
        if (views::containsHalfOpen(frame, point)) return id;
    return std::nullopt;
}

// With 100 stored, a measured 100.5 is rejected and 101 accepted.
bool acceptsMeasuredHeight(double stored, double measured) {
    return std::isfinite(measured) && std::abs(measured - stored) > kHeightChangeThreshold;
}

}  // namespace voltaro::menubar
