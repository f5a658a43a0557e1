#pragma once
// The rules of the power-flow diagram (PowerFlowSankeyView): its inputs and view state, when the
// charging layout shows (1.5 s after the adapter is seen charging, at once on first show), when
// power counts as flowing and the sweep runs, and the scene it draws: every tile and band with
// its frame in the diagram's coordinates, colours, symbol, texts, tooltip and accessibility
// texts, in paint order. Plain C++ on the runtime's clock; the widget lays out and paints the
// scene and forwards taps. Geometry comes from power_flow_geometry.h.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/telemetry/power_display.h"
#include "app/telemetry/power_flow.h"
#include "app/views/power_flow_geometry.h"
#include "app/views/power_flow_sweep.h"
#include "platform/executor.h"
#include "platform/runtime.h"

namespace voltaro::views {

struct FlowColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const FlowColor&) const = default;
};

namespace flow_palette {
inline constexpr FlowColor batteryOrange{0.978, 0.703, 0.364};
inline constexpr FlowColor chargeGreen{0.487, 0.776, 0.535};
inline constexpr FlowColor adapterYellow{0.993, 0.847, 0.392};
inline constexpr FlowColor computerBlue{0.351, 0.634, 0.996};
inline constexpr FlowColor cpuViolet{0.62, 0.47, 0.95};
inline constexpr FlowColor gpuTeal{0.3, 0.72, 0.86};
inline constexpr FlowColor usb{0.397, 0.672, 0.732};
inline constexpr FlowColor portGold{0.95, 0.78, 0.2};
inline constexpr FlowColor otherMint{0.49527, 0.95276, 0.7839};
// The neutral base colour of light appearance; dark uses the primary colour at 0.78.
inline constexpr FlowColor neutralLight{0.32, 0.33, 0.35};
}  // namespace flow_palette

struct FlowRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double right() const { return x + width; }
    double centerY() const { return y + height / 2; }
    bool operator==(const FlowRect&) const = default;
};

enum class TileAction { none, toggleExpanded, portDetails, otherDetails };

struct PowerFlowTile {
    telemetry::PowerFlowNode node = telemetry::PowerFlowNode::other;
    FlowRect frame;  // in the diagram's coordinates
    bool leading = false;
    bool trailing = false;
    bool connectsLeft = false;
    bool connectsRight = false;
    std::optional<FlowColor> baseColor;    // none: the neutral colour
    FlowColor overlayColor;                // the sweeping copy of the icon
    std::optional<std::string> textGlyph;  // "CPU", "GPU", "…" instead of a symbol
    std::optional<std::string> symbol;     // none and no text glyph: the plug glyph
    std::optional<std::string> powerText;
    std::optional<int> badge;  // drawn from 2
    std::string accessibilityLabel;
    std::string accessibilityValue;
    std::string tooltip;
    TileAction action = TileAction::none;
    std::string exclusionId;  // a control the popover's long press leaves alone
    bool operator==(const PowerFlowTile&) const = default;
};

struct PowerFlowBand {
    FlowRect canvas;  // in the diagram's coordinates; the curve's y values are in the canvas
    double fromY = 0;
    double toY = 0;
    double thickness = 0;
    double toThickness = 0;
    FlowColor startColor;
    FlowColor endColor;
    double headShare = 0;
    std::string text;
    std::optional<BandLabelLayout> label;
    bool operator==(const PowerFlowBand&) const = default;
};

enum class PowerFlowArrangement { singleSource, charging, jointSupply };

struct PowerFlowScene {
    PowerFlowArrangement arrangement = PowerFlowArrangement::singleSource;
    bool expanded = true;
    double width = 0;  // W: the diagram inside its 4 pt padding
    double height = 0;
    std::vector<PowerFlowBand> bands;  // in paint order
    std::vector<PowerFlowTile> tiles;
    std::optional<std::string> dataNotice;
    PowerFlowSweepContext sweep;

    const PowerFlowTile* tile(telemetry::PowerFlowNode node) const;
};

// Icon and text placement inside a tile.
struct TileMetrics {
    double contentHeight = 0;  // max(16, height)
    double symbolSize = 0;
    double textGlyphSize = 0;
    double plugWidth = 0;
    double plugHeight = 0;
    double iconRaise = 0;  // up, only with a power text
    double powerTextSize = 0;
    double powerTextDrop = 0;  // down
};
TileMetrics tileMetrics(double height, bool hasPowerText);
// 2 pt on each side for counts above 9; none below 2.
std::optional<double> badgePadding(std::optional<int> count);

FlowColor nodeColor(telemetry::PowerFlowNode node, const telemetry::BatteryStatus& status);

// An output tile's tooltip (title, watts, explanation, tap hint on three lines) and label.
struct OutputNodeTexts {
    std::string tooltip;
    std::string accessibilityLabel;
};
OutputNodeTexts outputNodeTexts(const telemetry::PowerFlowComponent& component);

// The other-hardware details: the total, and the fixed list of what it stands for.
std::string otherHardwareTotalText(const telemetry::PowerFlowComponents& components);
struct OtherHardwareItem {
    const char* name;
    const char* symbol;
};
const std::vector<OtherHardwareItem>& otherHardwareItems();

class PowerFlowSankeyModel {
public:
    struct Inputs {
        telemetry::BatteryStatus status;
        telemetry::PowerDataFreshness freshness = telemetry::PowerDataFreshness::unavailable;
        bool breakdownHeld = false;
        PowerFlowDiagramSize size;
        double visibleWatts = 0.1;
        bool hasHorizontalConnector = true;
    };
    struct State {
        bool batteryNodeShown = false;
        bool expanded = true;
        bool showingDetails = false;
        bool showingPortDetails = false;
        std::optional<telemetry::PowerFlowNode> detailsFocus;
        std::optional<platform::Date> sweepOrigin;
    };

    static constexpr auto kChargingLayoutDelay = std::chrono::milliseconds(1500);
    static constexpr double kValueAnimationSeconds = 0.2;
    static constexpr double kBatteryTileAnimationSeconds = 0.35;

    PowerFlowSankeyModel(platform::Runtime& runtime, Inputs inputs, State state);
    PowerFlowSankeyModel(platform::Runtime& runtime, Inputs inputs)
        : PowerFlowSankeyModel(runtime, std::move(inputs), State()) {}
    ~PowerFlowSankeyModel();
    PowerFlowSankeyModel(const PowerFlowSankeyModel&) = delete;
    PowerFlowSankeyModel& operator=(const PowerFlowSankeyModel&) = delete;

    void setInputs(Inputs inputs);
    void setReduceMotion(bool on);
    // The host's fixed sweep progress; the program itself never sets one.
    void setFrozenProgress(std::optional<double> progress);
    void appear();
    void disappear();
    void toggleExpanded();
    void openPortDetails();
    void openOtherDetails();
    void closeDetails();
    // Called after every change of what the diagram shows.
    std::function<void()> onChange;

    const Inputs& inputs() const { return m_inputs; }
    const State& state() const { return m_state; }
    bool reduceMotion() const { return m_reduceMotion; }
    bool shown() const { return m_shown; }
    bool permitsLiveValues() const { return telemetry::permitsLiveValues(m_inputs.freshness); }
    const telemetry::MenuBarPowerFlow& flow() const { return m_flow; }
    const telemetry::PowerFlowComponents& components() const { return m_components; }
    bool chargingTarget() const;
    bool flowing() const;

    std::string sourceHelp() const;
    std::optional<std::string> dataNotice() const;
    std::string deviceHelp() const;
    PowerFlowSweepContext sweepContext(double width) const;
    // The ten flow values the value animation follows (absent as 0).
    std::array<double, 10> animationKey() const;
    double valueAnimationSeconds() const { return m_reduceMotion ? 0 : kValueAnimationSeconds; }
    double batteryTileAnimationSeconds() const { return m_reduceMotion ? 0 : kBatteryTileAnimationSeconds; }

    // `width` is W, the width inside the padding.
    PowerFlowScene scene(double width) const;

private:
    void derive();
    void syncSweep();
    void restartChargingTask();
    void changed();

    PowerFlowTile sourceTile(double x) const;
    PowerFlowTile deviceTile(double x, double y, double height) const;
    void addSingleSource(PowerFlowScene& scene, double inputWidth) const;
    void addChargeFork(PowerFlowScene& scene, double inputWidth) const;
    void addJointFork(PowerFlowScene& scene, double inputWidth) const;
    void addOutputs(PowerFlowScene& scene, double x, double bandWidth) const;
    PowerFlowBand makeBand(FlowRect canvas, double fromY, double toY, double thickness, double toThickness,
                           FlowColor start, FlowColor end, double headShare, std::string text) const;

    platform::Runtime& m_runtime;
    Inputs m_inputs;
    State m_state;
    telemetry::MenuBarPowerFlow m_flow;
    telemetry::PowerFlowComponents m_components;
    bool m_reduceMotion = false;
    std::optional<double> m_frozenProgress;
    bool m_shown = false;
    std::optional<bool> m_taskTarget;
    platform::WorkItem m_chargingTask;
};

}  // namespace voltaro::views
