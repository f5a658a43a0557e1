/*
 * Turns watt readings into heights, centres, curve points and short texts. The fork builders
 * reduce telemetry to two magnitudes and hand them to split; tailFork then reads that fork's
 * second branch to place the outputs, so the fork has to be built first. The output layout runs
 * allocate twice over the same values, once for the band ends and once for the taller tiles. Label
 * placement searches the curve that bandCenterLine defines, so the two depend on the same formula.
 */
#include "app/views/power_flow_geometry.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/format.h"

namespace voltaro::views {

namespace {

double sanitised(double v) {
    return std::isfinite(v) && v > 0 ? v : 0;
}

double finiteOrZero(double v) {
    return std::isfinite(v) ? v : 0;
}

double sum(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0);
}

}  // namespace

// Shares the span in rounds: shares below the floor are pinned to it, and the rest is split again
// among the open entries. Span 100, values 70, 22, 8 and minimum 20: the third is pinned first,
// the second then gets 22 / 92 * 80 = 19.1 and is pinned too, which leaves 60, 20, 20. A round
// either pins an entry or ends the loop.
std::vector<double> PowerFlowOutputLayout::allocate(double span, const std::vector<double>& values, double minimum) {
    const std::size_t n = values.size();
    std::vector<double> result(n, 0.0);
    if (n == 0) return result;
    std::vector<double> clean(n);
    std::transform(values.begin(), values.end(), clean.begin(), sanitised);
    double quotient = span / double(n);
    // std::min would return a NaN first argument, so that case is tested before it.
    double floor = std::isnan(quotient) ? minimum : std::min(quotient, minimum);
    std::vector<std::size_t> open(n);
    std::iota(open.begin(), open.end(), 0);
    double remaining = span;
    std::vector<double> shares;
    while (!open.empty()) {
        double total = 0;
        for (std::size_t i : open) total += clean[i];
        // A round's shares are all worked out before any is pinned, because pinning lowers
        // remaining.
        shares.assign(open.size(), 0.0);
        for (std::size_t k = 0; k < open.size(); ++k)
            shares[k] = total > 0 ? clean[open[k]] / total * remaining : remaining / double(open.size());
        std::vector<std::size_t> kept;
        bool clampedAny = false;
        for (std::size_t k = 0; k < open.size(); ++k) {
            if (shares[k] < floor) {
                result[open[k]] = floor;
                remaining -= floor;
                clampedAny = true;
            } else {
                kept.push_back(open[k]);
            }
        }
        if (!clampedAny) {
            for (std::size_t k = 0; k < open.size(); ++k) result[open[k]] = shares[k];
            break;
        }
        open = std::move(kept);
    }
    return result;
}

PowerFlowOutputLayout::PowerFlowOutputLayout(double height, double center, double span,
                                             const std::vector<double>& values) {
    if (values.empty()) return;
    const double n = double(values.size());
    const double clampedSpan = span > 0 ? span : 0;
    inlet = allocate(clampedSpan, values, 1);
    const double clampedHeight = height > 0 ? height : 0;
    // The tiles may outgrow the span to get 36 each, but not the height: six outputs with span 164
    // and height 212 want 216 and get 212, or 35.3 each.
    const double nodeSpan = std::min(clampedHeight, std::max(clampedSpan, 36 * n));
    outlet = allocate(nodeSpan, values, 36);
    double gap = 0;
    if (values.size() >= 2) {
        gap = std::max(height - nodeSpan, 0.0) / (n - 1);
        gap = std::isnan(gap) ? 8 : std::min(gap, 8.0);
    }
    const double total = nodeSpan + (n - 1) * gap;
    // Keeps the column inside the height: at height 212 and total 180, a centre of 160 becomes 122
    // and the last tile ends at 212.
    const double columnCenter = std::min(height - total / 2, std::max(center, total / 2));
    double tileTop = columnCenter - total / 2;
    // The incoming ends stay stacked without gaps around the requested centre, even where the tile
    // column was shifted.
    double bandTop = center - clampedSpan / 2;
    for (std::size_t i = 0; i < values.size(); ++i) {
        inletCenters.push_back(bandTop + inlet[i] / 2);
        bandTop += inlet[i];
        outletCenters.push_back(tileTop + outlet[i] / 2);
        tileTop += outlet[i] + gap;
    }
}

// With nodeHeight 164, watts 30 and 10 give 123 and 41; 10 and 90 give 16.4, raised to 32, and
// 132. The second part is the remainder, so the two fill the tile. Without any power the split is
// even.
PowerFlowForkLayout PowerFlowForkLayout::split(double a, double b, double nodeHeight, double height) {
    a = finiteOrZero(a);
    b = finiteOrZero(b);
    const double share = a + b > 0 ? a / (a + b) : 0.5;
    const double whole = nodeHeight > 0 ? nodeHeight : 0;
    const double minimum = nodeHeight > 0 ? std::min(whole / 2, 32.0) : 0;
    const double first = std::min(whole - minimum, std::max(minimum, share * whole));
    const double second = whole - first;
    PowerFlowForkLayout fork;
    fork.trunkCenter = fork.branchCenter = height / 2;
    fork.trunkBands = fork.branchBands = fork.branchTiles = {first, second};
    fork.branchGap = height - nodeHeight > 0 ? height - nodeHeight : 0;
    return fork;
}

// For 123 and 41 with height 212 the gap is 48, so the centres are 61.5 and 191.5; trunkEndCenter
// has no gap and gives 85.5 and 167.5.
double PowerFlowForkLayout::branchTileCenter(int i) const {
    const double top = branchCenter - (branchTiles[0] + branchTiles[1] + branchGap) / 2;
    return i == 0 ? top + branchTiles[0] / 2 : top + branchTiles[0] + branchGap + branchTiles[1] / 2;
}

double PowerFlowForkLayout::trunkEndCenter(int i) const {
    const double top = trunkCenter - sum(trunkBands) / 2;
    return i == 0 ? top + trunkBands[0] / 2 : top + trunkBands[0] + trunkBands[1] / 2;
}

PowerFlowForkLayout chargeFork(const telemetry::MenuBarPowerFlow& flow, const PowerFlowDiagramSize& size) {
    const double a = std::fabs(flow.battery);
    // std::max lets a NaN load through here; split turns it into 0.
    const double b = std::max(flow.load.value_or(0), 0.0);
    return PowerFlowForkLayout::split(a, b, size.nodeHeight, size.height);
}

PowerFlowForkLayout jointFork(const telemetry::MenuBarPowerFlow& flow, const telemetry::BatteryStatus& status,
                              const PowerFlowDiagramSize& size) {
    const double a = std::fabs(flow.battery);
    const double b = std::max(status.adapterInputPower, 0.0);
    return PowerFlowForkLayout::split(a, b, size.nodeHeight, size.height);
}

PowerFlowOutputLayout tailFork(const telemetry::PowerFlowComponents& components, const PowerFlowForkLayout& fork,
                               bool batteryNodeShown, const PowerFlowDiagramSize& size) {
    double center = size.height / 2;
    double span = size.nodeHeight;
    // The tail continues from the fork's second branch tile, at the centre branchTileCenter(1)
    // gives. The fork must come from split, since a default one has no tiles to index.
    if (batteryNodeShown && components.inputs.size() < 2) {
        const double first = fork.branchTiles[0];
        const double second = fork.branchTiles[1];
        center = fork.branchCenter - (first + second + fork.branchGap) / 2 + first + fork.branchGap + second / 2;
        span = second;
    }
    std::vector<double> values;
    for (const auto& output : components.visibleOutputs()) values.push_back(output.watts.value_or(0));
    return PowerFlowOutputLayout(size.height, center, span, values);
}

BandAreaWidths bandAreaWidths(double width, bool expanded, const PowerFlowDiagramSize& size) {
    // Three node columns enclose two band areas, each with a gap on both sides, hence four gaps:
    // width 400 leaves 236, or 118 each.
    if (expanded) {
        const double free = std::max(width - 3 * size.nodeWidth - 4 * size.gap, 0.0);
        return {free / 2, free / 2};
    }
    return {std::max(width - 2 * size.nodeWidth - 2 * size.gap, 0.0), std::nullopt};
}

// A cubic Bézier with x controls at 0.38 and 0.62 of the width; y is flat at both ends, so a band
// leaves and arrives horizontally.
CurvePoint bandCenterLine(double t, double width, double fromY, double toY) {
    const double u = 1 - t;
    const double x = width * (3 * u * u * t * 0.38 + 3 * u * t * t * 0.62 + t * t * t);
    const double y = fromY + (toY - fromY) * (3 * t * t - 2 * t * t * t);
    return {x, y};
}

std::optional<BandLabelLayout> bandLabelLayout(std::string_view text, double width, double fromY, double toY, double,
                                               double) {
    if (!(width > 28)) return std::nullopt;
    BandLabelLayout layout;
    layout.text = std::string(text);
    layout.fontSize = 12;
    layout.budget = estimatedTextWidth(text, 12) + 4;
    // x rises steadily with t, so halving the range 16 times closes in on the parameter where the
    // curve crosses 55% of the width.
    const double targetX = 0.55 * width;
    double low = 0, high = 1;
    for (int step = 0; step < 16; ++step) {
        const double mid = (low + high) / 2;
        if (targetX > bandCenterLine(mid, width, fromY, toY).x)
            low = mid;
        else
            high = mid;
    }
    layout.parameter = (low + high) / 2;
    layout.position = {targetX, bandCenterLine(layout.parameter, width, fromY, toY).y};
    return layout;
}

double estimatedTextWidth(std::string_view text, double fontSize) {
    double weights = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // One weight per character, not per UTF-8 byte.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (c == ' ')
            weights += 0.30;
        else if (c == '.' || c == ',')
            weights += 0.32;
        else if (c == 'W')
            weights += 0.92;
        else
            weights += 0.60;
        // Stray bytes count as length 1, so the loop always advances; a cut-off last character
        // only moves i past the end.
        i += length;
    }
    return weights * fontSize;
}

std::string wattsText(std::optional<double> watts) {
    if (!watts || !std::isfinite(*watts)) return "— W";
    std::string text = *watts < 10 ? platform::formatC("%.2f W", *watts) : platform::formatC("%.1f W", *watts);
    // Only the one-decimal form can match: 12.04 becomes "12 W", while 5 stays "5.00 W".
    for (std::size_t at; (at = text.find(".0 W")) != std::string::npos;) text.replace(at, 4, " W");
    return text;
}

// Without this case 0.004 would read "0.00 W", the same as no flow.
std::string outputWattsText(std::optional<double> watts) {
    if (watts && std::isfinite(*watts) && *watts > 0 && *watts < 0.01) return "<0.01 W";
    return wattsText(watts);
}

std::optional<int> portBadgeCount(const telemetry::PowerFlowComponents& components) {
    if (components.supplyingPorts.size() >= 2) return int(components.supplyingPorts.size());
    return std::nullopt;
}

}  // namespace voltaro::views
