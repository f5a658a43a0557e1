/*
 * Turns one battery reading and the view's size into a complete list of coloured bands and tiles
 * with their texts, positions and tap actions. Each set of inputs is reduced by derive() to flow
 * figures and components, and scene() reads these together with the view state to lay out a single
 * source, a charging fork or a joint supply, plus the outputs when there is width for them.
 * Changes to that state are reported through onChange. The charging layout follows the reading
 * only after a delay, through a task on the main runtime that is started by appear() and cancelled
 * by disappear() and the destructor. The free functions supply colours, sizes and texts and keep
 * no state of their own.
 */
#include "app/views/power_flow_sankey_model.h"

#include <algorithm>
#include <cmath>

#include "app/views/power_flow_shapes.h"

namespace voltaro::views {

using telemetry::PowerFlowNode;

namespace {

// Bands on the supply side take this share in all three arrangements; the bands to the outputs
// take the larger kOutputHeadShare.
constexpr double kSingleHeadShare = 0.18;
constexpr double kOutputHeadShare = 0.62;

const char* kPortHint = "点击查看每个接口的功率、设备与协议";
const char* kOtherHint = "点击查看内存、存储等硬件构成";

// Being plugged in is not enough: while the battery supplies the system, the adapter does not
// count as feeding. Tile kind, colours and help texts depend on this one test, so they switch
// together.
bool adapterFeeds(const telemetry::BatteryStatus& status) {
    return status.isPluggedIn && !status.isBatterySupplyingSystem;
}

std::string nodeTitle(PowerFlowNode node) {
    return std::string(telemetry::title(node));
}

// Nodes drawn as text instead of a symbol. addOutputs() asks for a symbol only when this is empty,
// so an output tile never carries both.
std::optional<std::string> textGlyph(PowerFlowNode node) {
    switch (node) {
        case PowerFlowNode::cpu:
            return "CPU";
        case PowerFlowNode::gpu:
            return "GPU";
        case PowerFlowNode::other:
            return "…";
        default:
            return std::nullopt;
    }
}

// The diagram's shared symbol table, without an override.
std::optional<std::string> nodeSymbol(PowerFlowNode node, bool hasHorizontalConnector) {
    const auto name = symbolName(node, std::nullopt, hasHorizontalConnector);
    if (!name) return std::nullopt;
    return name->toStdString();
}

// Nodes without a tap action get an empty string, not null, because outputNodeTexts() builds a
// std::string from the result.
const char* tapHint(PowerFlowNode node) {
    if (node == PowerFlowNode::portOutput) return kPortHint;
    if (node == PowerFlowNode::other) return kOtherHint;
    return "";
}

// The charge fork's battery symbol: live telemetry decides first, the charging flag after.
std::string chargeColumnBatterySymbol(const telemetry::BatteryStatus& status) {
    // Between -0.5 and 0.5 the charge power decides nothing. At 0.3 a battery that supplies the
    // system still gets the plain symbol; otherwise the charging flag below chooses, as it does
    // without live telemetry.
    if (status.hasLivePowerTelemetry) {
        if (status.batteryChargePower > 0.5) return "battery.100.bolt";
        if (status.batteryChargePower < -0.5) return "battery.100";
        if (status.isBatterySupplyingSystem) return "battery.100";
    }
    return status.isCharging ? "battery.100.bolt" : "battery.100";
}

// Negative readings become 0, so -3 gives 0, while NaN is handed on as NaN and is not turned into
// a reading of 0 W.
double adapterInput(const telemetry::BatteryStatus& status) {
    const double v = status.adapterInputPower;
    return std::isnan(v) ? v : std::max(v, 0.0);
}

}  // namespace

// The pointer leads into this scene's own tiles, so it must not outlive the scene or a change to
// that list. It is null when the current arrangement has no such node, and callers must check for
// that.
const PowerFlowTile* PowerFlowScene::tile(PowerFlowNode node) const {
    for (const auto& t : tiles)
        if (t.node == node) return &t;
    return nullptr;
}

TileMetrics tileMetrics(double height, bool hasPowerText) {
    TileMetrics m;
    const bool tall = height >= 44;
    m.contentHeight = std::max(16.0, height);
    m.symbolSize = height >= 32 ? 18 : 16;
    m.textGlyphSize = tall ? 12 : 9;
    const double s = height >= 32 ? 18.5 : 14;
    m.plugWidth = 0.6 * s;
    m.plugHeight = s;
    m.iconRaise = hasPowerText ? (tall ? 10 : 6) : 0;
    m.powerTextSize = tall ? 11 : 8;
    m.powerTextDrop = tall ? 14 : 8;
    return m;
}

// An empty result and 0 mean different things: no count, 0 and 1 give empty, 2 to 9 give a padding
// of 0, and 10 upwards gives 2. Test for a value, not for a non-zero number.
std::optional<double> badgePadding(std::optional<int> count) {
    if (!count || *count < 2) return std::nullopt;
    return *count > 9 ? 2.0 : 0.0;
}

FlowColor nodeColor(PowerFlowNode node, const telemetry::BatteryStatus& status) {
    switch (node) {
        case PowerFlowNode::battery:
            // The battery is the one node whose colour depends on the status.
            return adapterFeeds(status) ? flow_palette::chargeGreen : flow_palette::batteryOrange;
        case PowerFlowNode::adapter:
            return flow_palette::adapterYellow;
        case PowerFlowNode::macbook:
            return flow_palette::computerBlue;
        case PowerFlowNode::soc:
        case PowerFlowNode::cpu:
            return flow_palette::cpuViolet;
        case PowerFlowNode::gpu:
            return flow_palette::gpuTeal;
        case PowerFlowNode::usb:
            return flow_palette::usb;
        case PowerFlowNode::portOutput:
            return flow_palette::portGold;
        case PowerFlowNode::display:
            return flow_palette::batteryOrange;
        case PowerFlowNode::other:
            return flow_palette::otherMint;
    }
    // The switch has no default, so a compiler can warn about a node added without a colour. This
    // return covers a value outside the enumeration, where the function would otherwise end
    // without a result.
    return flow_palette::otherMint;
}

OutputNodeTexts outputNodeTexts(const telemetry::PowerFlowComponent& component) {
    const std::string title = nodeTitle(component.node);
    const std::string watts = outputWattsText(component.watts);
    const std::string hint = tapHint(component.node);
    return {title + "：" + watts + "\n" + component.explanation + "\n" + hint,
            title + "，" + watts + (hint.empty() ? "" : "，" + hint)};
}

// Searches all outputs, not just the visible ones the diagram draws, and shows a dash when there
// is no such entry.
std::string otherHardwareTotalText(const telemetry::PowerFlowComponents& components) {
    for (const auto& output : components.outputs)
        if (output.node == PowerFlowNode::other) return outputWattsText(output.watts);
    return "— W";
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<OtherHardwareItem>& otherHardwareItems() {
    static const std::vector<OtherHardwareItem> items = {
        {"内存", "memorychip"},        {"内建显示器", "sun.max"}, {"固态硬盘", "internaldrive"},
        {"WLAN 与蓝牙控制器", "wifi"}, {"其他", "ellipsis"},
    };
    return items;
}

// The flow figures are derived here so that scene() works at once. The sweep and the charging task
// wait for appear().
PowerFlowSankeyModel::PowerFlowSankeyModel(platform::Runtime& runtime, Inputs inputs, State state)
    : m_runtime(runtime), m_inputs(std::move(inputs)), m_state(std::move(state)) {
    derive();
}

PowerFlowSankeyModel::~PowerFlowSankeyModel() {
    // The task captures this, so one still pending would run on a destroyed model.
    m_chargingTask.cancel();
}

// Must run after each change of m_inputs, before anything reads m_flow or m_components. Both are
// built from the same status and the same live flag, so the supply side and the outputs describe
// one reading.
void PowerFlowSankeyModel::derive() {
    const bool live = permitsLiveValues();
    m_flow = telemetry::MenuBarPowerFlow(m_inputs.status, live);
    m_components = telemetry::PowerFlowComponents(m_inputs.status, live);
}

void PowerFlowSankeyModel::changed() {
    if (onChange) onChange();
}

bool PowerFlowSankeyModel::chargingTarget() const {
    return m_inputs.status.isPluggedIn && m_flow.battery > m_inputs.visibleWatts &&
           !m_inputs.status.isBatterySupplyingSystem;
}

// The sign is ignored, so power drawn from a discharging battery counts as flow too. A missing
// source counts as 0 W.
bool PowerFlowSankeyModel::flowing() const {
    return std::fabs(m_flow.source.value_or(0)) > m_inputs.visibleWatts;
}

void PowerFlowSankeyModel::setInputs(Inputs inputs) {
    m_inputs = std::move(inputs);
    // Has to come before the sweep and the charging target are looked at, since both are worked
    // out from the derived figures.
    derive();
    if (m_shown) {
        syncSweep();
        // The delay restarts only when the target differs from the one already being waited for.
        // If each reading restarted it, readings arriving faster than the delay would put off the
        // layout change for ever.
        if (m_taskTarget != chargingTarget()) restartChargingTask();
    }
    changed();
}

void PowerFlowSankeyModel::setReduceMotion(bool on) {
    if (m_reduceMotion == on) return;
    m_reduceMotion = on;
    if (m_shown) syncSweep();
    changed();
}

void PowerFlowSankeyModel::setFrozenProgress(std::optional<double> progress) {
    m_frozenProgress = progress;
    changed();
}

void PowerFlowSankeyModel::appear() {
    m_shown = true;
    // Taken over without the delay, so the first scene after appearing already has the right
    // arrangement; only later changes wait.
    m_state.batteryNodeShown = chargingTarget();
    syncSweep();
    // The task normally finds nothing to do here, but starting it also records the target that
    // setInputs() compares against.
    restartChargingTask();
    changed();
}

void PowerFlowSankeyModel::disappear() {
    m_shown = false;
    // Dropping the origin makes the sweep start afresh at the next appear() and not continue from
    // a moment long past.
    m_state.sweepOrigin.reset();
    m_chargingTask.cancel();
    m_taskTarget.reset();
    changed();
}

void PowerFlowSankeyModel::syncSweep() {
    if (flowing() && !m_reduceMotion) {
        // An origin already set is kept, so new readings do not throw the sweep back to its start.
        // It is set again only after the flow has stopped, motion was reduced or the view
        // disappeared.
        if (!m_state.sweepOrigin) m_state.sweepOrigin = m_runtime.wallNow();
    } else {
        m_state.sweepOrigin.reset();
    }
}

void PowerFlowSankeyModel::restartChargingTask() {
    // At most one task is pending. If charging starts and stops again within the delay, the first
    // task is cancelled and the second finds the shown state already equal to its target, so the
    // layout never flickers and onChange is not called.
    m_chargingTask.cancel();
    const bool target = chargingTarget();
    m_taskTarget = target;
    m_chargingTask = m_runtime.main().postAfter(kChargingLayoutDelay, [this, target] {
        if (m_state.batteryNodeShown == target) return;
        m_state.batteryNodeShown = target;
        changed();
    });
}

void PowerFlowSankeyModel::toggleExpanded() {
    m_state.expanded = !m_state.expanded;
    changed();
}

void PowerFlowSankeyModel::openPortDetails() {
    m_state.detailsFocus = PowerFlowNode::portOutput;
    m_state.showingPortDetails = true;
    changed();
}

void PowerFlowSankeyModel::openOtherDetails() {
    m_state.detailsFocus = PowerFlowNode::other;
    m_state.showingDetails = true;
    changed();
}

// Closes both kinds of details, whichever is open, and leaves detailsFocus at the node opened
// last.
void PowerFlowSankeyModel::closeDetails() {
    m_state.showingDetails = false;
    m_state.showingPortDetails = false;
    changed();
}

std::string PowerFlowSankeyModel::sourceHelp() const {
    const auto& status = m_inputs.status;
    const std::string s = wattsText(m_flow.source);
    if (adapterFeeds(status)) return "电源适配器：" + s;
    // Tested before the plain plugged-in case, because a joint supply would otherwise be described
    // as an adapter that is connected but not used.
    if (m_components.inputs.size() >= 2)
        return "联合供电：电池输出 " + wattsText(std::fabs(m_flow.battery)) + " · 电源适配器输入 " +
               wattsText(status.adapterInputPower);
    if (status.isPluggedIn) return "电池输出：" + s + " · 电源适配器已连接但未使用";
    return "电池输出：" + s;
}

// The most serious state wins: a held breakdown is mentioned only when the readings are neither
// unavailable nor expired.
std::optional<std::string> PowerFlowSankeyModel::dataNotice() const {
    using F = telemetry::PowerDataFreshness;
    if (m_inputs.freshness == F::unavailable) return "等待功率数据";
    if (m_inputs.freshness == F::expired) return "数据已过期，等待新采样";
    if (m_inputs.freshness == F::held || m_inputs.breakdownHeld) return "暂存上次读数";
    return std::nullopt;
}

std::string PowerFlowSankeyModel::deviceHelp() const {
    return m_state.expanded ? "MacBook\n点击隐藏出站连接" : "MacBook\n点击显示出站连接";
}

PowerFlowSweepContext PowerFlowSankeyModel::sweepContext(double width) const {
    return {width, m_state.sweepOrigin, flowing(), m_reduceMotion, m_frozenProgress};
}

// Missing values count as 0, so a change from missing to a measured 0 leaves the key as it was.
std::array<double, 10> PowerFlowSankeyModel::animationKey() const {
    const auto& f = m_flow;
    return {f.source.value_or(0),     f.load.value_or(0),    f.battery,
            f.soc.value_or(0),        f.cpu.value_or(0),     f.gpu.value_or(0),
            f.portOutput.value_or(0), f.display.value_or(0), f.usb.value_or(0),
            f.remainder.value_or(0)};
}

PowerFlowBand PowerFlowSankeyModel::makeBand(FlowRect canvas, double fromY, double toY, double thickness,
                                             double toThickness, FlowColor start, FlowColor end, double headShare,
                                             std::string text) const {
    PowerFlowBand band{canvas, fromY, toY, thickness, toThickness, start, end, headShare, std::move(text), {}};
    // The text has been moved into the band, so the label must be laid out from band.text; the
    // parameter no longer holds it.
    band.label = bandLabelLayout(band.text, canvas.width, fromY, toY, thickness, toThickness);
    return band;
}

PowerFlowTile PowerFlowSankeyModel::sourceTile(double x) const {
    const auto& size = m_inputs.size;
    const bool adapter = adapterFeeds(m_inputs.status);
    PowerFlowTile tile;
    tile.node = adapter ? PowerFlowNode::adapter : PowerFlowNode::battery;
    tile.frame = {x, (size.height - size.nodeHeight) / 2, size.nodeWidth, size.nodeHeight};
    tile.leading = true;
    tile.connectsRight = true;
    // The adapter's base colour stays unset, which leaves it to the neutral tile colour.
    if (!adapter) tile.baseColor = flow_palette::batteryOrange;
    tile.overlayColor = nodeColor(tile.node, m_inputs.status);
    tile.symbol = nodeSymbol(tile.node, m_inputs.hasHorizontalConnector);
    // Battery power is negative while discharging, so its magnitude is shown.
    tile.powerText = adapter ? wattsText(m_flow.source) : wattsText(std::fabs(m_flow.battery));
    tile.accessibilityLabel = nodeTitle(tile.node);
    tile.tooltip = sourceHelp();
    return tile;
}

PowerFlowTile PowerFlowSankeyModel::deviceTile(double x, double y, double height) const {
    PowerFlowTile tile;
    tile.node = PowerFlowNode::macbook;
    tile.frame = {x, y, m_inputs.size.nodeWidth, height};
    tile.connectsLeft = true;
    // The right edge joins a band only while the outputs are expanded.
    tile.connectsRight = m_state.expanded;
    tile.overlayColor = flow_palette::computerBlue;
    tile.symbol = "laptopcomputer";
    tile.accessibilityLabel = "MacBook";
    tile.accessibilityValue = m_state.expanded ? "出站连接已展开" : "出站连接已折叠";
    tile.tooltip = deviceHelp();
    tile.action = TileAction::toggleExpanded;
    tile.exclusionId = "sankeyDeviceNode";
    return tile;
}

void PowerFlowSankeyModel::addSingleSource(PowerFlowScene& scene, double inputWidth) const {
    const auto& size = m_inputs.size;
    scene.tiles.push_back(sourceTile(0));
    const bool adapter = adapterFeeds(m_inputs.status);
    const double bandX = size.nodeWidth + size.gap;
    const FlowRect canvas{bandX, (size.height - size.nodeHeight) / 2, inputWidth, size.nodeHeight};
    // Band heights are measured from the canvas top, and this canvas starts at the tile's top, not
    // at 0 as in the forks. With a diagram 100 high and nodes 40 high the canvas starts at 30 and
    // the middle is 20, which is 50 in the diagram.
    const double mid = size.nodeHeight / 2;
    scene.bands.push_back(makeBand(canvas, mid, mid, size.nodeHeight, 0,
                                   adapter ? flow_palette::adapterYellow : flow_palette::batteryOrange,
                                   flow_palette::computerBlue, kSingleHeadShare, wattsText(m_flow.load)));
    scene.tiles.push_back(deviceTile(canvas.right() + size.gap, canvas.y, size.nodeHeight));
}

// Index 0 of the fork is the battery branch and index 1 the device branch, for bands and tiles
// alike. The bands run from the trunk at the source to the branches on the right.
void PowerFlowSankeyModel::addChargeFork(PowerFlowScene& scene, double inputWidth) const {
    const auto& size = m_inputs.size;
    const auto& status = m_inputs.status;
    const PowerFlowForkLayout fork = chargeFork(m_flow, size);
    // Follows the sign of the battery power, as the tooltip's wording below does; exactly 0 counts
    // as charging.
    const FlowColor chargeColour = m_flow.battery >= 0 ? flow_palette::chargeGreen : flow_palette::batteryOrange;
    scene.tiles.push_back(sourceTile(0));
    const FlowRect canvas{size.nodeWidth + size.gap, 0, inputWidth, size.height};
    const std::string batteryText = wattsText(std::fabs(m_flow.battery));
    scene.bands.push_back(makeBand(canvas, fork.trunkEndCenter(0), fork.branchTileCenter(0), fork.trunkBands[0],
                                   fork.branchBands[0], flow_palette::adapterYellow, chargeColour, kSingleHeadShare,
                                   batteryText));
    scene.bands.push_back(makeBand(canvas, fork.trunkEndCenter(1), fork.branchTileCenter(1), fork.trunkBands[1],
                                   fork.branchBands[1], flow_palette::adapterYellow,
                                   adapterFeeds(status) ? flow_palette::computerBlue : flow_palette::batteryOrange,
                                   kSingleHeadShare, wattsText(m_flow.load)));
    const double columnX = canvas.right() + size.gap;
    PowerFlowTile battery;
    battery.node = PowerFlowNode::battery;
    // The layout gives centres while frames need tops: a centre of 30 and a height of 20 put the
    // top at 20.
    const double top0 = fork.branchTileCenter(0) - fork.branchTiles[0] / 2;
    battery.frame = {columnX, top0, size.nodeWidth, fork.branchTiles[0]};
    battery.connectsLeft = true;
    battery.baseColor = chargeColour;
    battery.overlayColor = nodeColor(PowerFlowNode::battery, status);
    battery.symbol = chargeColumnBatterySymbol(status);
    battery.accessibilityLabel = "电池";
    battery.tooltip = std::string("电池") + (m_flow.battery < 0 ? "输出" : "输入") + "：" + batteryText;
    scene.tiles.push_back(battery);
    const double top1 = fork.branchTileCenter(1) - fork.branchTiles[1] / 2;
    scene.tiles.push_back(deviceTile(columnX, top1, fork.branchTiles[1]));
}

// Mirrors the charging fork: the branches are on the left, battery at index 0 and adapter at index
// 1, and the bands run into the trunk at the device. That is why branch values come first in the
// makeBand() calls here.
void PowerFlowSankeyModel::addJointFork(PowerFlowScene& scene, double inputWidth) const {
    const auto& size = m_inputs.size;
    const PowerFlowForkLayout fork = jointFork(m_flow, m_inputs.status, size);
    const std::string batteryText = wattsText(std::fabs(m_flow.battery));
    const std::string adapterText = wattsText(adapterInput(m_inputs.status));
    PowerFlowTile battery;
    battery.node = PowerFlowNode::battery;
    battery.frame = {0, fork.branchTileCenter(0) - fork.branchTiles[0] / 2, size.nodeWidth, fork.branchTiles[0]};
    battery.leading = true;
    battery.connectsRight = true;
    battery.baseColor = flow_palette::batteryOrange;
    battery.overlayColor = nodeColor(PowerFlowNode::battery, m_inputs.status);
    battery.symbol = "battery.100";
    battery.powerText = batteryText;
    battery.accessibilityLabel = "电池";
    battery.tooltip = "电池输出：" + batteryText;
    // Starts as a copy to share the leading and connection flags. A field set on the battery above
    // also reaches the adapter unless it is overwritten or reset below.
    PowerFlowTile adapter = battery;
    adapter.node = PowerFlowNode::adapter;
    adapter.frame = {0, fork.branchTileCenter(1) - fork.branchTiles[1] / 2, size.nodeWidth, fork.branchTiles[1]};
    adapter.baseColor.reset();
    adapter.overlayColor = flow_palette::adapterYellow;
    adapter.symbol.reset();
    adapter.powerText = adapterText;
    adapter.accessibilityLabel = "电源适配器";
    adapter.tooltip = "电源适配器输入：" + adapterText;
    scene.tiles.push_back(battery);
    scene.tiles.push_back(adapter);
    const FlowRect canvas{size.nodeWidth + size.gap, 0, inputWidth, size.height};
    scene.bands.push_back(makeBand(canvas, fork.branchTileCenter(0), fork.trunkEndCenter(0), fork.branchBands[0],
                                   fork.trunkBands[0], flow_palette::batteryOrange, flow_palette::computerBlue,
                                   kSingleHeadShare, batteryText));
    scene.bands.push_back(makeBand(canvas, fork.branchTileCenter(1), fork.trunkEndCenter(1), fork.branchBands[1],
                                   fork.trunkBands[1], flow_palette::adapterYellow, flow_palette::computerBlue,
                                   kSingleHeadShare, adapterText));
    scene.tiles.push_back(deviceTile(canvas.right() + size.gap, (size.height - size.nodeHeight) / 2, size.nodeHeight));
}

void PowerFlowSankeyModel::addOutputs(PowerFlowScene& scene, double x, double bandWidth) const {
    const auto& size = m_inputs.size;
    const PowerFlowOutputLayout layout =
        tailFork(m_components, chargeFork(m_flow, size), m_state.batteryNodeShown, size);
    const auto outputs = m_components.visibleOutputs();
    const FlowRect canvas{x, 0, bandWidth, size.height};
    // The layout's arrays are read with the index of the visible outputs, so tailFork() must place
    // the same outputs in the same order. The band and the tile of one output share that index.
    for (std::size_t i = 0; i < outputs.size(); ++i)
        scene.bands.push_back(makeBand(canvas, layout.inletCenters[i], layout.outletCenters[i], layout.inlet[i],
                                       layout.outlet[i], flow_palette::computerBlue,
                                       nodeColor(outputs[i].node, m_inputs.status), kOutputHeadShare,
                                       outputWattsText(outputs[i].watts)));
    const double columnX = canvas.right() + size.gap;
    const auto badge = portBadgeCount(m_components);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& c = outputs[i];
        PowerFlowTile tile;
        tile.node = c.node;
        tile.frame = {columnX, layout.outletCenters[i] - layout.outlet[i] / 2, size.nodeWidth, layout.outlet[i]};
        tile.trailing = true;
        tile.connectsLeft = true;
        tile.overlayColor = nodeColor(c.node, m_inputs.status);
        tile.textGlyph = textGlyph(c.node);
        if (!tile.textGlyph) tile.symbol = nodeSymbol(c.node, m_inputs.hasHorizontalConnector);
        auto texts = outputNodeTexts(c);
        tile.tooltip = std::move(texts.tooltip);
        tile.accessibilityLabel = std::move(texts.accessibilityLabel);
        if (c.node == PowerFlowNode::portOutput) {
            tile.badge = badge;
            tile.action = TileAction::portDetails;
            tile.exclusionId = "sankeyPortNode";
        } else if (c.node == PowerFlowNode::other) {
            tile.action = TileAction::otherDetails;
            tile.exclusionId = "sankeyOtherNode";
        }
        scene.tiles.push_back(tile);
    }
}

PowerFlowScene PowerFlowSankeyModel::scene(double width) const {
    const auto& size = m_inputs.size;
    PowerFlowScene scene;
    scene.expanded = m_state.expanded;
    scene.width = width;
    scene.height = size.height;
    scene.dataNotice = dataNotice();
    scene.sweep = sweepContext(width);
    const BandAreaWidths widths = bandAreaWidths(width, m_state.expanded, size);
    // Joint supply is tested first because it follows the current reading, while batteryNodeShown
    // may still hold the old layout until its delay has passed.
    if (m_components.inputs.size() >= 2) {
        scene.arrangement = PowerFlowArrangement::jointSupply;
        addJointFork(scene, widths.input);
    } else if (m_state.batteryNodeShown) {
        scene.arrangement = PowerFlowArrangement::charging;
        addChargeFork(scene, widths.input);
    } else {
        addSingleSource(scene, widths.input);
    }
    if (widths.output) {
        // Skips the source tile, the input bands and the device tile with a gap after each. With
        // nodes 50 wide, gaps of 4 and an input width of 100, the output bands start at 212.
        const double x = 2 * size.nodeWidth + 2 * size.gap + widths.input + size.gap;
        addOutputs(scene, x, *widths.output);
    }
    return scene;
}

}  // namespace voltaro::views
