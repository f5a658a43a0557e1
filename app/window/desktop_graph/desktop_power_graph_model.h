#pragma once
// What the desktop power graph decides without a window: the samples it draws (the newest 120
// watts values), the header's text, the line through them, and where the panel opens (the
// stored origin, read strictly, or the top-right default corner) and what is stored after a
// move. Geometry is in the bottom-left screen frame.
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "app/telemetry/battery_history.h"

namespace voltaro::window {

inline constexpr const char* kDesktopPowerGraphFrameKey = "desktopPowerGraphFrame";
inline constexpr std::size_t kDesktopGraphSampleCount = 120;
inline constexpr QSizeF kDesktopGraphDefaultSize{260, 130};
// A stored origin whose panel keeps less than this inside every screen is off screen.
inline constexpr double kDesktopGraphMinimumVisible = 40;

std::vector<double> desktopGraphSamples(const std::vector<telemetry::MetricSample>& wattsHistory);
// "%.1f W" of the newest entry; "--" without one.
QString desktopGraphCurrentText(const std::vector<telemetry::MetricSample>& wattsHistory);
// The line through the samples in `plot` (Qt's frame: y down, the largest value at the top);
// empty below two samples.
QPolygonF desktopGraphLine(const std::vector<double>& samples, const QRectF& plot);

// The stored text as two finite numbers split at commas (empty pieces dropped); none for
// anything else ("12,abc", "1,2,3", "nan,5", "inf,0").
std::optional<QPointF> parseDesktopGraphOrigin(const std::string& stored);
// The origin as stored: both coordinates truncated toward zero, "x,y".
std::string desktopGraphOriginText(QPointF origin);

struct GraphScreens {
    std::optional<QRectF> mainVisibleFrame;
    std::vector<QRectF> visibleFrames;  // every screen's, the main one included
};

// Where a panel of `size` opens: the stored origin when its panel keeps at least 40 x 40 pt
// inside some screen's visible frame, else that panel clamped into the main screen's visible
// frame; without a usable stored origin, 24 pt in from the main screen's right edge with its
// top 120 pt below the top of the visible area; (100, 100) without a main screen.
QPointF desktopGraphOrigin(const std::optional<std::string>& stored, QSizeF size, const GraphScreens& screens);

}  // namespace voltaro::window
