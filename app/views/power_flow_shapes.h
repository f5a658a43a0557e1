#pragma once
// The small vector shapes the power-flow diagram and the percentage bar draw: the band that
// carries power between two columns, a node's tile, the adapter's plug glyph, and the symbol
// each diagram node shows. Pure path builders: no state, no settings, no drawing; the caller
// chooses fill rule, stroke and colours.
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

#include "app/telemetry/power_flow.h"

namespace voltaro::views {

// A band from (0, fromY) to (the rectangle's width, toY). Its four animatable values are
// fromY, toY, thickness and toThickness; the corner radius jumps.
struct SmoothPowerBand {
    double fromY = 0;
    double toY = 0;
    double thickness = 0;
    double toThickness = 0;  // 0.5 or less: as thick as the left end
    double capRadius = 0;

    struct AnimatableData {
        double fromY, toY, thickness, toThickness;
        bool operator==(const AnimatableData&) const = default;
    };
    AnimatableData animatableData() const { return {fromY, toY, thickness, toThickness}; }
    void setAnimatableData(const AnimatableData& d) {
        fromY = d.fromY;
        toY = d.toY;
        thickness = d.thickness;
        toThickness = d.toThickness;
    }

    // The rectangle's origin is not used: x runs from 0 to its width.
    QPainterPath path(const QRectF& rect) const;
};

struct FlowTileShape {
    bool leading = false;
    bool trailing = false;
    bool connectsLeft = false;
    bool connectsRight = false;

    // The rectangle's origin is not used.
    QPainterPath path(const QRectF& rect) const;
};

struct PowerPlugGlyph {
    // Fills the rectangle, origin included; prongs at the top (y down).
    QPainterPath path(const QRectF& rect) const;
};

// A label whose text changes without any transition: Qt labels already swap text at once, so
// this names the rule where the diagram sets its numbers rather than adding behaviour.
struct SnapTextUpdateModifier {
    static constexpr bool animatesTextChanges = false;
};

// The diagram's symbol for a node; an override wins for every node. `hasSymbol` is asked once
// per process whether "cable.connector.horizontal" exists.
std::optional<QString> symbolName(telemetry::PowerFlowNode node, const std::optional<QString>& override,
                                  bool hasHorizontalConnector);

// Whether the horizontal connector symbol exists, decided on the first call with `hasSymbol`
// and kept for the process.
bool hasHorizontalConnector(const std::function<bool(const QString&)>& hasSymbol);

}  // namespace voltaro::views
