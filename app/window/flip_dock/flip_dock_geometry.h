#pragma once
// What the flip-dock badge decides without a window: where it sits (in the bottom-left screen
// frame), how far a drag may move it, which symbol, tint and text it shows, and how far the open
// and close flips have grown it at a point of their run. The controller and the content view
// only apply these.
#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>

namespace voltaro::window {

inline constexpr double kFlipDockWidth = 80;
inline constexpr double kFlipDockHeight = 36;
// Above the bottom of the visible area, which is above the Dock when the Dock is at the bottom.
inline constexpr double kFlipDockBottomGap = 84;
// The open curve (0.34, 1.56) (0.64, 1.0) peaks at 1.098 of the height: 3.5 pt over 36 pt.
// The window carries this much room above the badge so the overshoot is not cut off.
inline constexpr double kFlipDockHeadroom = 4;
// With no screen at all the badge is placed on this visible frame.
inline const QRectF kFlipDockFallbackVisibleFrame{0, 0, 1440, 900};

// The badge's logical frame for the main screen's visible frame (none: no screen).
QRectF flipDockFrame(const std::optional<QRectF>& visibleFrame, double positionOffset);
// The window's frame: the badge plus the headroom above it.
QRectF flipDockWindowFrame(const QRectF& badgeFrame);
// A dragged offset kept within (visible width / 2 - 60) of the centre either way; a width of
// 1440 without a main screen.
double clampFlipDockOffset(double candidate, const std::optional<QRectF>& mainVisibleFrame);

enum class FlipDockTint { green, orange, red };

QString flipDockSymbol(double percentage, bool isCharging);
FlipDockTint flipDockTint(double percentage, bool isCharging);
// "%.0f%%": 42.6 reads "43%".
QString flipDockPercentageText(double percentage);

// How far the flips have grown the badge, as a fraction of its height, at the fraction `t` of
// their run: the open flip on its overshooting curve, the close flip on ease-in.
double flipOpenProgress(double t);
double flipCloseProgress(double t);

}  // namespace voltaro::window
