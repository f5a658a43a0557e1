/*
 * Turns a watts history into drawable samples, a header text and a polyline, and converts between
 * a panel position and its stored text. The functions keep no state between calls. The history is
 * expected oldest first: trimming drops the front and the text reads the back. A stored origin is
 * parsed, then tested against the visible frames, and is clamped only when too little of the panel
 * would show.
 */
#include "app/window/desktop_graph/desktop_power_graph_model.h"

#include <QStringList>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/window/window_clamp.h"
#include "platform/format.h"

namespace voltaro::window {

namespace {

// A decimal floating-point number filling the whole piece, finite only: an origin of "nan"
// or "inf" would open a panel nobody can reach.
std::optional<double> finiteNumber(const std::string& piece) {
    // from_chars takes neither leading spaces nor a plus sign, and reports an error for an empty
    // piece. Checking that it stopped at the end rejects trailing text such as "12px".
    double value = 0;
    const char* end = piece.data() + piece.size();
    auto [next, error] = std::from_chars(piece.data(), end, value);
    if (error != std::errc() || next != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool keepsEnoughInside(const QRectF& panel, const QRectF& visible) {
    const QRectF inside = panel.intersected(visible);
    return inside.width() >= kDesktopGraphMinimumVisible && inside.height() >= kDesktopGraphMinimumVisible;
}

}  // namespace

std::vector<double> desktopGraphSamples(const std::vector<telemetry::MetricSample>& wattsHistory) {
    // Comparing sizes first keeps the unsigned subtraction from wrapping: 50 entries start at 0,
    // 150 start at 30.
    const std::size_t first =
        wattsHistory.size() > kDesktopGraphSampleCount ? wattsHistory.size() - kDesktopGraphSampleCount : 0;
    std::vector<double> values;
    values.reserve(wattsHistory.size() - first);
    for (std::size_t i = first; i < wattsHistory.size(); ++i) values.push_back(wattsHistory[i].value);
    return values;
}

QString desktopGraphCurrentText(const std::vector<telemetry::MetricSample>& wattsHistory) {
    if (wattsHistory.empty()) return QStringLiteral("--");
    return QString::fromStdString(platform::formatC("%.1f W", wattsHistory.back().value));
}

QPolygonF desktopGraphLine(const std::vector<double>& samples, const QRectF& plot) {
    QPolygonF line;
    if (samples.size() < 2) return line;
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    const double low = *lo;
    // A range of at least 1 avoids dividing by zero and keeps tiny wobbles small: samples 5 and
    // 5.5 span half the plot's height, and equal samples lie along its bottom.
    const double range = std::max(*hi - low, 1.0);
    const double last = double(samples.size() - 1);
    line.reserve(qsizetype(samples.size()));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double x = plot.left() + plot.width() * (double(i) / last);
        const double y = plot.top() + plot.height() * (1.0 - (samples[i] - low) / range);
        line.append({x, y});
    }
    return line;
}

std::optional<QPointF> parseDesktopGraphOrigin(const std::string& stored) {
    std::vector<double> numbers;
    std::size_t start = 0;
    // The bound includes the size itself, so the empty piece after a trailing comma is still
    // visited; the next start lies past the end and stops the loop. "12,,7" gives two numbers,
    // "12," just one.
    while (start <= stored.size()) {
        std::size_t comma = stored.find(',', start);
        if (comma == std::string::npos) comma = stored.size();
        const std::string piece = stored.substr(start, comma - start);
        // Pieces that do not parse are dropped, as empty ones are; only two numbers make an origin.
        if (auto number = finiteNumber(piece)) numbers.push_back(*number);
        start = comma + 1;
    }
    if (numbers.size() != 2) return std::nullopt;
    return QPointF(numbers[0], numbers[1]);
}

std::string desktopGraphOriginText(QPointF origin) {
    return platform::formatC("%lld,%lld", static_cast<long long>(std::trunc(origin.x())),
                             static_cast<long long>(std::trunc(origin.y())));
}

QPointF desktopGraphOrigin(const std::optional<std::string>& stored, QSizeF size, const GraphScreens& screens) {
    if (stored) {
        if (auto origin = parseDesktopGraphOrigin(*stored)) {
            const QRectF panel(*origin, size);
            const bool reachable = std::any_of(screens.visibleFrames.begin(), screens.visibleFrames.end(),
                                               [&](const QRectF& v) { return keepsEnoughInside(panel, v); });
            // Without a main screen there is no frame to clamp into, so even an unreachable origin
            // is returned as stored.
            if (reachable || !screens.mainVisibleFrame) return *origin;
            return clampToVisibleFrame(panel, *screens.mainVisibleFrame).topLeft();
        }
    }
    if (!screens.mainVisibleFrame) return {100, 100};
    // For a 260 x 130 panel and a visible frame of 1440 x 900 at zero, the origin is (1156, 650).
    const QRectF& v = *screens.mainVisibleFrame;
    // Bottom-left frame: QRectF's bottom() is the top edge here.
    return {v.right() - size.width() - 24, v.bottom() - size.height() - 120};
}

}  // namespace voltaro::window
