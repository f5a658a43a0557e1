/*
 * Computes where the glint stands at a given moment and how opaque it is at each x. sweepMask
 * picks a mode and lays out a gradient three diagram widths long; alphaAt then samples it and
 * litSpan bounds its visible part. Time comes in as an argument, so equal inputs give equal masks.
 * Only SweepAnimationState remembers anything between calls.
 */
#include "app/views/power_flow_sweep.h"

#include <algorithm>
#include <cmath>

namespace voltaro::views {

std::vector<SweepGradientStop> sweepGradientStops(const PowerFlowSweepProfile& profile) {
    return {
        {0, 0}, {0.5 - profile.trailingWidth, 0}, {0.5, profile.peakAlpha}, {0.5 + profile.leadingWidth, 0}, {1, 0}};
}

double sweepTranslation(double width, platform::Date origin, platform::Date now) {
    const double elapsed = std::max(platform::toSeconds(now - origin), 0.0);
    const double phase = std::fmod(elapsed, kSweepPeriodSeconds);
    // For a width of 300 this runs from -300 through 0 at half the period towards 300, so the peak
    // goes from x = -150 to 450 and wraps outside the diagram.
    return -width + 2 * width * phase / kSweepPeriodSeconds;
}

SweepMask sweepMask(const PowerFlowSweepContext& context, double offset, double boundsHeight,
                    const PowerFlowSweepProfile& profile, platform::Date now, bool shown) {
    SweepMask mask;
    const double width = context.width;
    // The negated comparisons also reject NaN. Offset and height only gate the result; they never
    // shift the gradient, which keeps all pieces in step.
    if (!(width > 0) || !std::isfinite(width) || !std::isfinite(offset) || !(boundsHeight > 0)) return mask;
    mask.gradientStart = -width;
    mask.gradientEnd = 2 * width;
    mask.stops = sweepGradientStops(profile);
    if (!context.flowing) return mask;
    // The order sets the precedence: reduce motion beats a frozen progress, and both beat the
    // clock.
    if (context.reduceMotion) {
        mask.mode = SweepMask::Mode::flat;
        mask.flatAlpha = profile.peakAlpha;
        return mask;
    }
    if (context.frozenProgress && std::isfinite(*context.frozenProgress)) {
        const double p = *context.frozenProgress;
        // Progress 0 to 1 maps to -1 to 1 widths and is clamped at both ends; 0.5 puts the peak in
        // the middle.
        const double f = p <= 0 ? -1 : 2 * std::min(p, 1.0) - 1;
        mask.mode = SweepMask::Mode::frozen;
        mask.translation = f * width;
        return mask;
    }
    // Being off screen hides only the moving sweep, since the flat and frozen masks have already
    // returned.
    if (!context.origin || !shown) return mask;
    mask.mode = SweepMask::Mode::sweeping;
    mask.translation = sweepTranslation(width, *context.origin, now);
    return mask;
}

double SweepMask::alphaAt(double x) const {
    switch (mode) {
        case Mode::hidden:
            return 0;
        case Mode::flat:
            return flatAlpha;
        case Mode::frozen:
        case Mode::sweeping:
            break;
    }
    const double length = gradientEnd - gradientStart;
    if (!(length > 0) || stops.empty()) return 0;
    const double location = (x - translation - gradientStart) / length;
    if (location <= stops.front().location) return stops.front().alpha;
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (location <= stops[i].location) {
            const auto& a = stops[i - 1];
            const auto& b = stops[i];
            const double span = b.location - a.location;
            // Linear between neighbouring stops: location 0.4 in the band profile gives 0.5 * 0.1
            // / 0.2 = 0.25. Stops at the same location would otherwise divide by zero.
            return span > 0 ? a.alpha + (b.alpha - a.alpha) * (location - a.location) / span : b.alpha;
        }
    }
    return stops.back().alpha;
}

SweepMask::Span SweepMask::litSpan(double width) const {
    switch (mode) {
        case Mode::hidden:
            return {};
        case Mode::flat:
            return flatAlpha > 0 ? Span{0, width} : Span{};
        case Mode::frozen:
        case Mode::sweeping:
            break;
    }
    const double length = gradientEnd - gradientStart;
    // From the stop before the first opaque one to the stop after the last.
    std::size_t first = stops.size(), last = 0;
    for (std::size_t i = 0; i < stops.size(); ++i) {
        if (stops[i].alpha <= 0) continue;
        first = std::min(first, i);
        last = i;
    }
    // If first still equals the size, no stop is opaque.
    if (!(length > 0) || first == stops.size()) return {};
    const double fromLocation = first > 0 ? stops[first - 1].location : 0.0;
    const double toLocation = last + 1 < stops.size() ? stops[last + 1].location : 1.0;
    const double origin = gradientStart + translation;
    // The band profile at width 300 and translation 0 spans -30 to 168, clamped to 0 to 168. At
    // translation -300 the end is -132, below the start of 0, which Span::empty() reports as
    // empty.
    return {std::max(origin + fromLocation * length, 0.0), std::min(origin + toLocation * length, width)};
}

bool SweepAnimationState::apply(const SweepSignature& signature) {
    if (m_applied && *m_applied == signature) return false;
    m_applied = signature;
    return true;
}

}  // namespace voltaro::views
