/*
 * Pure calculations for the badge: frames and drag limits from a visible frame, looks from the
 * battery state, and flip progress from easing curves. Nothing here keeps state apart from the two
 * curves, each built on first use.
 */
#include "app/window/flip_dock/flip_dock_geometry.h"

#include <QEasingCurve>
#include <algorithm>
#include <cmath>

#include "platform/format.h"

namespace voltaro::window {

namespace {

QEasingCurve cubic(QPointF c1, QPointF c2) {
    // The segment starts at (0, 0) and ends at (1, 1). A control point with y above 1 lets the
    // curve overshoot.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

}  // namespace

QRectF flipDockFrame(const std::optional<QRectF>& visibleFrame, double positionOffset) {
    const QRectF v = visibleFrame.value_or(kFlipDockFallbackVisibleFrame);
    // With y growing upwards, top() is the lower edge. The fallback frame and offset 0 give x =
    // 720 - 40 = 680 and y = 84.
    return {v.center().x() + positionOffset - kFlipDockWidth / 2, v.top() + kFlipDockBottomGap, kFlipDockWidth,
            kFlipDockHeight};
}

QRectF flipDockWindowFrame(const QRectF& badgeFrame) {
    // Bottom-left frame: y is the bottom edge, so the headroom only adds height.
    return {badgeFrame.x(), badgeFrame.y(), badgeFrame.width(), badgeFrame.height() + kFlipDockHeadroom};
}

double clampFlipDockOffset(double candidate, const std::optional<QRectF>& mainVisibleFrame) {
    const double width = mainVisibleFrame ? mainVisibleFrame->width() : kFlipDockFallbackVisibleFrame.width();
    // A width of 1440 gives 660 either way: a candidate of 700 becomes 660, which leaves the
    // badge's outer edge 20 inside the frame.
    const double limit = width / 2 - 60;
    return std::max(-limit, std::min(candidate, limit));
}

QString flipDockSymbol(double percentage, bool isCharging) {
    if (isCharging) return QStringLiteral("battery.100.bolt");
    // A level that is not a number fails every comparison and shows full.
    if (percentage <= 25) return QStringLiteral("battery.25");
    if (percentage <= 50) return QStringLiteral("battery.50");
    if (percentage <= 75) return QStringLiteral("battery.75");
    return QStringLiteral("battery.100");
}

FlipDockTint flipDockTint(double percentage, bool isCharging) {
    if (isCharging) return FlipDockTint::green;
    // These limits differ from the symbol's: 22 shows battery.25 in orange, not red.
    if (percentage <= 20) return FlipDockTint::red;
    if (percentage <= 50) return FlipDockTint::orange;
    return FlipDockTint::green;
}

QString flipDockPercentageText(double percentage) {
    return QString::fromStdString(platform::formatC("%.0f%%", percentage));
}

double flipOpenProgress(double t) {
    static const QEasingCurve curve = cubic({0.34, 1.56}, {0.64, 1.0});
    // The result can exceed 1 on the way, so callers must allow for a height above full.
    return curve.valueForProgress(std::clamp(t, 0.0, 1.0));
}

double flipCloseProgress(double t) {
    // Ease-in (0.42, 0) (1, 1) running the height from full to none.
    static const QEasingCurve curve = cubic({0.42, 0.0}, {1.0, 1.0});
    // Halfway through, the ease-in has covered about 0.32, so about 0.68 of the height is left.
    return 1.0 - curve.valueForProgress(std::clamp(t, 0.0, 1.0));
}

}  // namespace voltaro::window
