#pragma once
// Where the popover's widget cards are, so the reorder drag can tell which card lies under the
// pointer: card frames by widget key and the visible frame of the widget scroll area, both in
// the "popoverContent" space (origin top left, y down). Cards scrolled out of the viewport
// cannot be hit. Main thread only; one instance per process, never reset.
#include <QPointF>
#include <QRectF>
#include <QString>
#include <map>
#include <optional>

namespace voltaro::menubar {

class PopoverWidgetRegionRegistry {
public:
    static PopoverWidgetRegionRegistry& shared();

    std::map<QString, QRectF> frames;
    std::optional<QRectF> viewport;

    // The frames clipped to the viewport; those with nothing visible left are dropped.
    std::map<QString, QRectF> snapshot() const;
    std::optional<QString> regionID(const QPointF& point) const;
};

// How the popover measures its widget list and edit panel: a new height counts only when it is
// finite and differs from the stored one by more than 0.5 pt.
inline constexpr double kHeightChangeThreshold = 0.5;
bool acceptsMeasuredHeight(double stored, double measured);

}  // namespace voltaro::menubar
