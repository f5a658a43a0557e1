/*
 * Supplies the cards' colours and computes the hover lift with pure functions. hoverLiftTarget
 * picks the end state, hoverSpring turns elapsed seconds into progress, and interpolate mixes two
 * states at that progress. The running state stays with the caller.
 */
#include "app/window/widgets/dashboard_palette.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voltaro::window {

namespace DashboardPalette {
// Built on the first call and kept until the program exits, so callers may hold the reference.
const QColor& level() {
    static const QColor c = QColor::fromRgbF(0.408f, 0.733f, 0.561f);
    return c;
}
const QColor& temperature() {
    static const QColor c = QColor::fromRgbF(0.345f, 0.627f, 0.941f);
    return c;
}
const QColor& watts() {
    static const QColor c = QColor::fromRgbF(0.659f, 0.353f, 0.988f);
    return c;
}
const QColor& capacity() {
    static const QColor c = QColor::fromRgbF(0.949f, 0.69f, 0.149f);
    return c;
}
const QColor& cycle() {
    static const QColor c = QColor::fromRgbF(0.98f, 0.322f, 0.286f);
    return c;
}
const QColor& dashedRule() {
    static const QColor c = QColor::fromRgbF(1.0f, 0.502f, 0.0f);
    return c;
}
}  // namespace DashboardPalette

CardSurface cardSurface(bool dark) {
    if (dark) return {QColor::fromRgbF(0.267f, 0.278f, 0.282f, 0.82f), QColor::fromRgbF(1, 1, 1, 0.12f)};
    return {QColor::fromRgbF(0.961f, 0.937f, 0.937f, 0.85f), QColor::fromRgbF(1, 1, 1, 0.45f)};
}

HoverLift hoverLiftTarget(double scale, bool hovering, bool dark, bool reduceMotion) {
    if (!hovering) return {};
    // Reduced motion drops only the growth; the shadow and the raised zIndex remain.
    return {reduceMotion ? 1.0 : scale, dark ? 0.38 : 0.2, 16, 7, 1};
}

HoverLift interpolate(const HoverLift& from, const HoverLift& to, double p) {
    auto mix = [p](double a, double b) { return a + (b - a) * p; };
    // The spring passes 1 by about 1 %, so fading 0.38 to 0 at p = 1.01 gives -0.0038; opacity and
    // blur are therefore limited, while scale and offset may overshoot.
    return {mix(from.scale, to.scale), std::clamp(mix(from.shadowOpacity, to.shadowOpacity), 0.0, 1.0),
            std::max(0.0, mix(from.shadowBlur, to.shadowBlur)), mix(from.shadowOffsetY, to.shadowOffsetY),
            // Raised as soon as the lift starts, lowered only when it has settled.
            p >= 1 ? to.zIndex : std::max(from.zIndex, to.zIndex)};
}

double hoverSpring(double seconds) {
    if (seconds <= 0) return 0;
    // A damped oscillator whose undamped period is the response.
    const double omega = 2 * std::numbers::pi / kHoverSpringResponse;
    // Must stay below 1, or omegaD becomes zero or not a number and the division by it breaks.
    const double zeta = kHoverSpringDamping;
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    const double decay = std::exp(-zeta * omega * seconds);
    return 1 - decay * (std::cos(omegaD * seconds) + zeta * omega / omegaD * std::sin(omegaD * seconds));
}

double hoverSpringDuration() {
    const double omega = 2 * std::numbers::pi / kHoverSpringResponse;
    // Solves exp(-zeta * omega * t) = 1/1000: 6.908 / (0.82 * 19.63) is roughly 0.43 s.
    return std::log(1000.0) / (kHoverSpringDamping * omega);
}

}  // namespace voltaro::window
