#pragma once
// Fitting a hidden window into its screen, in the bottom-left screen frame: the frame keeps its
// size and place when it fits the visible frame, shrinks to it when larger, and slides inside
// when it sticks out on any side. The caller converts once at the window edge.
#include <QRectF>

namespace voltaro::window {

QRectF clampToVisibleFrame(const QRectF& frame, const QRectF& visibleFrame);

}  // namespace voltaro::window
