#pragma once
// The glint that sweeps across the power-flow diagram while power flows. One sweep for the whole
// diagram: every glinting piece is masked by the same horizontal white gradient laid out in the
// diagram's own coordinates, so all pieces show the same moment whatever their position. The
// phase is locked to the sweep's origin on the runtime's wall clock, so pieces that appear or are
// re-laid out later join in step. Pure: the widget turns a `SweepMask` into a gradient and
// paints each piece's colour layer through it.
#include <optional>
#include <vector>

#include "platform/clock.h"

namespace voltaro::views {

struct PowerFlowSweepProfile {
    double peakAlpha = 0.5;
    double leadingWidth = 0.02;
    double trailingWidth = 0.2;
    bool operator==(const PowerFlowSweepProfile&) const = default;
};

// The bands' colour fills and the node glyphs' colour copies.
inline constexpr PowerFlowSweepProfile kBandSweepProfile{0.5, 0.02, 0.2};
inline constexpr PowerFlowSweepProfile kSymbolSweepProfile{1.0, 0.125, 0.125};

// One sweep takes 10/3 s (0.3 sweeps a second).
inline constexpr double kSweepPeriodSeconds = 10.0 / 3.0;

struct PowerFlowSweepContext {
    double width = 0;  // the whole diagram
    std::optional<platform::Date> origin;
    bool flowing = false;
    bool reduceMotion = false;
    std::optional<double> frozenProgress;
    bool operator==(const PowerFlowSweepContext&) const = default;
};

struct SweepGradientStop {
    double location = 0;
    double alpha = 0;  // of white
    bool operator==(const SweepGradientStop&) const = default;
};

struct SweepMask {
    enum class Mode {
        hidden,    // the colour layer does not show
        flat,      // evenly at `flatAlpha` (reduce motion)
        frozen,    // the gradient stands at `translation`
        sweeping,  // the gradient moves; `translation` is its position now
    };
    Mode mode = Mode::hidden;
    double flatAlpha = 0;
    double translation = 0;
    // In diagram coordinates, before translation: from -width to 2 * width.
    double gradientStart = 0;
    double gradientEnd = 0;
    std::vector<SweepGradientStop> stops;

    // The mask's opacity at x in diagram coordinates.
    double alphaAt(double x) const;
    // Where the peak stands in diagram coordinates (meaningful while frozen or sweeping).
    double peakX() const { return (gradientStart + gradientEnd) / 2 + translation; }
    // The stretch of x in diagram coordinates where the mask is not transparent, within
    // 0...width: the ramps around the peak while frozen or sweeping, all of it while flat,
    // nothing while hidden. Outside it a masked layer shows nothing.
    struct Span {
        double from = 0;
        double to = 0;
        bool empty() const { return !(to > from); }
    };
    Span litSpan(double width) const;
};

// The mask of one piece whose left edge is `offset` in the diagram and whose height is
// `boundsHeight`; `shown` says whether the diagram is on screen.
SweepMask sweepMask(const PowerFlowSweepContext& context, double offset, double boundsHeight,
                    const PowerFlowSweepProfile& profile, platform::Date now, bool shown);

std::vector<SweepGradientStop> sweepGradientStops(const PowerFlowSweepProfile& profile);

// The translation of the moving sweep at `now`: -width + 2 * width * phase / period, the phase
// counted from the origin (an origin in the future gives phase 0).
double sweepTranslation(double width, platform::Date origin, platform::Date now);

// What a running animation was started with; the piece's offset is not part of it, so a piece
// that moves sideways keeps its animation.
struct SweepSignature {
    double width = 0;
    platform::Date origin;
    PowerFlowSweepProfile profile;
    bool operator==(const SweepSignature&) const = default;
};

// Keeps the signature of the animation a piece runs; a re-render with the same inputs keeps it.
class SweepAnimationState {
public:
    // True when the animation (re)starts: no animation yet or a different signature.
    bool apply(const SweepSignature& signature);
    void clear() { m_applied.reset(); }
    const std::optional<SweepSignature>& applied() const { return m_applied; }

private:
    std::optional<SweepSignature> m_applied;
};

}  // namespace voltaro::views
