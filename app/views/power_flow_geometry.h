#pragma once
// The pure geometry and text measures of the power-flow diagram: the output column, the two-way
// forks, the tail fork that feeds the output column, the widths of the band areas, a band's
// centre line and the placement of its label, and the watt texts. No Qt, no state: the diagram
// recomputes all of it from its inputs on every paint. Lengths are points in the diagram's own
// space, y down; values are watts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/telemetry/battery_status.h"
#include "app/telemetry/power_flow.h"

namespace voltaro::views {

struct PowerFlowOutputLayout {
    std::vector<double> inlet;          // band thickness at the incoming side, stacked
    std::vector<double> outlet;         // output tile heights
    std::vector<double> inletCenters;   // centre of each band's incoming end
    std::vector<double> outletCenters;  // centre of each output tile

    // Shares of `span` proportional to the values, each at least min(span / n, minimum);
    // non-finite and non-positive values count as 0. A share equal to the floor is not clamped.
    static std::vector<double> allocate(double span, const std::vector<double>& values, double minimum);

    // An empty values list gives empty lists.
    PowerFlowOutputLayout(double height, double center, double span, const std::vector<double>& values);
};

struct PowerFlowForkLayout {
    double trunkCenter = 0;
    double branchCenter = 0;
    std::vector<double> trunkBands;
    std::vector<double> branchBands;
    std::vector<double> branchTiles;
    double branchGap = 0;

    // The split of one tile of `nodeHeight` between a first branch carrying `a` and a second
    // carrying `b`; each branch keeps at least min(nodeHeight / 2, 32).
    static PowerFlowForkLayout split(double a, double b, double nodeHeight, double height);
    // Centre of branch tile i (0 or 1) and of trunk band end i.
    double branchTileCenter(int i) const;
    double trunkEndCenter(int i) const;
};

struct PowerFlowDiagramSize {
    double height = 212;
    double nodeWidth = 44;
    double nodeHeight = 164;
    double gap = 8;
};

// Adapter into battery (first) and computer (second).
PowerFlowForkLayout chargeFork(const telemetry::MenuBarPowerFlow& flow, const PowerFlowDiagramSize& size);
// Battery (first) and adapter (second) into the computer.
PowerFlowForkLayout jointFork(const telemetry::MenuBarPowerFlow& flow, const telemetry::BatteryStatus& status,
                              const PowerFlowDiagramSize& size);
// The output column: off the charge fork's second branch in the charging layout with one input,
// else centred on the whole height with the node height as its span.
PowerFlowOutputLayout tailFork(const telemetry::PowerFlowComponents& components,
                               const PowerFlowForkLayout& chargeForkLayout, bool batteryNodeShown,
                               const PowerFlowDiagramSize& size);

struct BandAreaWidths {
    double input = 0;
    std::optional<double> output;  // none while collapsed
};
BandAreaWidths bandAreaWidths(double width, bool expanded, const PowerFlowDiagramSize& size);

struct CurvePoint {
    double x = 0;
    double y = 0;
    bool operator==(const CurvePoint&) const = default;
};
// The band's centre line at parameter t.
CurvePoint bandCenterLine(double t, double width, double fromY, double toY);

struct BandLabelLayout {
    std::string text;
    double fontSize = 12;
    double budget = 0;
    CurvePoint position;  // the label's centre in the band's canvas
    bool clipped = false;
    double parameter = 0;  // the curve parameter found
    bool operator==(const BandLabelLayout&) const = default;
};
// None when the canvas is 28 pt wide or narrower.
std::optional<BandLabelLayout> bandLabelLayout(std::string_view text, double width, double fromY, double toY,
                                               double startThickness, double endThickness);

double estimatedTextWidth(std::string_view text, double fontSize);

// "— W" for absent or non-finite; "%.2f W" below 10, else "%.1f W", then ".0 W" → " W".
std::string wattsText(std::optional<double> watts);
// The output bands' and details' text: "<0.01 W" above 0 and below 0.01, else wattsText.
std::string outputWattsText(std::optional<double> watts);

// The number of supplying ports when two or more.
std::optional<int> portBadgeCount(const telemetry::PowerFlowComponents& components);

}  // namespace voltaro::views
