/*
 * Drives the power diagram's model without a window: a test feeds it readings, moves a virtual
 * clock and reads back the model's state and the scene it lays out for a given width. The order of
 * calls matters. appear() settles the first layout and starts the sweep, setInputs() brings later
 * readings, and a switch into or out of the charging layout then waits until the clock has passed
 * a delay. The tests at the end need no fixture and check plain functions for tile sizes, badges,
 * colours and texts.
 */
#include "app/views/power_flow_sankey_model.h"

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "tests/support/power_readings.h"

namespace voltaro::views {
namespace {

using namespace std::chrono_literals;
using telemetry::BatteryStatus;
using telemetry::PowerDataFreshness;
using telemetry::PowerFlowNode;
using voltaro::testing::adapterReading;
using voltaro::testing::batteryReading;
using voltaro::testing::outputPort;
using voltaro::testing::setBreakdown;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The arguments of adapterReading are adapter input, charge power and system load, so a battery
// that helps out has a negative charge power. supplementing(12.5, 8) gives 12.5 W in, -8 W of
// charge and a load of 20.5 W.
BatteryStatus supplementing(double adapter, double battery) {
    BatteryStatus s = adapterReading(adapter, -battery, adapter + battery);
    s.isBatterySupplyingSystem = true;
    return s;
}

// The adapter connected but unused: the battery discharges to the limit.
BatteryStatus forcedDischarge(double load) {
    BatteryStatus s = batteryReading(load);
    s.isPluggedIn = true;
    return s;
}

class SankeyModelTest : public ::testing::Test {
protected:
    PowerFlowSankeyModel::Inputs inputs(BatteryStatus status,
                                        PowerDataFreshness freshness = PowerDataFreshness::fresh) {
        PowerFlowSankeyModel::Inputs in;
        in.status = std::move(status);
        in.freshness = freshness;
        return in;
    }
    std::unique_ptr<PowerFlowSankeyModel> make(BatteryStatus status,
                                               PowerDataFreshness freshness = PowerDataFreshness::fresh) {
        auto model = std::make_unique<PowerFlowSankeyModel>(runtime, inputs(std::move(status), freshness));
        // Counts the change notices that arrive while the battery node is shown, which catches a
        // charging layout that flashes up and goes away between two checks. The raw pointer m
        // stays valid for as long as the callback can run, because the model itself holds the
        // callback.
        model->onChange = [this, m = model.get()] {
            if (m->state().batteryNodeShown) ++chargingLayoutShows;
        };
        return model;
    }

    platform::VirtualRuntime runtime;
    int chargingLayoutShows = 0;
};

// The delay runs out at about 1.5 s. The target flips back at 1.4 s, and the 5 s that follow would
// let a wait that was not cancelled fire, so a count of 0 shows that it was dropped.
TEST_F(SankeyModelTest, ChargingTargetFlippingWithinTheDelayNeverShowsTheChargingLayout) {
    auto model = make(adapterReading(10, 0, 10));
    model->appear();
    ASSERT_FALSE(model->chargingTarget());
    model->setInputs(inputs(adapterReading(30, 20, 10)));
    ASSERT_TRUE(model->chargingTarget());
    runtime.advance(1400ms);
    model->setInputs(inputs(adapterReading(10, 0, 10)));
    runtime.advance(5s);
    EXPECT_EQ(chargingLayoutShows, 0);
    EXPECT_EQ(model->scene(400).arrangement, PowerFlowArrangement::singleSource);
}

TEST_F(SankeyModelTest, ChargingLayoutAppearsAfterTheTargetHeldForTheDelay) {
    auto model = make(adapterReading(10, 0, 10));
    model->appear();
    model->setInputs(inputs(adapterReading(30, 20, 10)));
    runtime.advance(1000ms);
    // A new reading with the same target does not restart the wait.
    model->setInputs(inputs(adapterReading(31, 21, 10)));
    // 1000 + 490 = 1490 ms since the target changed, just short of the delay; the next 20 ms reach
    // 1510 ms. Had the 31 W reading restarted the wait at 1000 ms, the layout would not be due
    // until about 2500 ms.
    runtime.advance(490ms);
    EXPECT_FALSE(model->state().batteryNodeShown);
    runtime.advance(20ms);
    EXPECT_TRUE(model->state().batteryNodeShown);
    EXPECT_EQ(model->scene(400).arrangement, PowerFlowArrangement::charging);
    // And leaves the same way.
    model->setInputs(inputs(adapterReading(10, 0, 10)));
    // The fork is held for the same delay on the way out: still there at 1490 ms, gone at 1510 ms.
    runtime.advance(1490ms);
    EXPECT_TRUE(model->state().batteryNodeShown);
    runtime.advance(20ms);
    EXPECT_FALSE(model->state().batteryNodeShown);
}

// The clock is not advanced here: appear() takes the charging target over without the delay that
// later changes go through. Until then the constructor leaves the battery node hidden, even for a
// charging reading.
TEST_F(SankeyModelTest, OpeningWhileChargingShowsTheChargingLayoutAtOnce) {
    auto model = make(adapterReading(30, 20, 10));
    EXPECT_FALSE(model->state().batteryNodeShown);
    model->appear();
    EXPECT_TRUE(model->state().batteryNodeShown);
}

struct FlowingCase {
    const char* name;
    double source;
    bool flowing;
};

// Adds only the parameter interface, because SankeyModelTest already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class SankeyFlowingTest : public SankeyModelTest, public ::testing::WithParamInterface<FlowingCase> {};

// The threshold is 0.1 W and does not itself count as flowing: 0.1 gives false, 0.11 gives true.
// Three places must agree, since the state's origin dates the glint and the scene carries the flag
// on to the drawing.
TEST_P(SankeyFlowingTest, SweepRunsStrictlyAboveTheVisibleWatts) {
    const auto& c = GetParam();
    auto model = make(adapterReading(c.source, 0, c.source));
    model->appear();
    EXPECT_EQ(model->flowing(), c.flowing);
    EXPECT_EQ(model->state().sweepOrigin.has_value(), c.flowing);
    EXPECT_EQ(model->scene(400).sweep.flowing, c.flowing);
}

INSTANTIATE_TEST_SUITE_P(Cases, SankeyFlowingTest,
                         ::testing::Values(FlowingCase{"Exactly", 0.1, false}, FlowingCase{"Above", 0.11, true},
                                           FlowingCase{"Zero", 0, false}, FlowingCase{"Twenty", 20, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SankeyModelTest, SweepKeepsItsOriginWhileFlowingAndClearsWithReduceMotion) {
    auto model = make(adapterReading(20, 0, 20));
    model->appear();
    const auto origin = model->state().sweepOrigin;
    ASSERT_TRUE(origin);
    runtime.advance(3s);
    // Going from 20 W to 25 W three seconds on is still the same flow. A new origin here would
    // make the glint jump back to the start of its run.
    model->setInputs(inputs(adapterReading(25, 0, 25)));
    EXPECT_EQ(model->state().sweepOrigin, origin);
    EXPECT_EQ(model->valueAnimationSeconds(), 0.2);
    EXPECT_EQ(model->batteryTileAnimationSeconds(), 0.35);
    model->setReduceMotion(true);
    EXPECT_FALSE(model->state().sweepOrigin);
    EXPECT_EQ(model->valueAnimationSeconds(), 0);
    EXPECT_EQ(model->batteryTileAnimationSeconds(), 0);
    EXPECT_TRUE(model->scene(400).sweep.reduceMotion);
    model->setReduceMotion(false);
    // Motion coming back starts a fresh run: the origin is the present wall time, 3 s after
    // appear(), and not the one cleared above.
    EXPECT_EQ(model->state().sweepOrigin, runtime.wallNow());
    model->disappear();
    EXPECT_FALSE(model->state().sweepOrigin);
}

TEST_F(SankeyModelTest, StoppedFlowClearsTheOrigin) {
    auto model = make(adapterReading(20, 0, 20));
    model->appear();
    model->setInputs(inputs(adapterReading(20, 0, 20), PowerDataFreshness::expired));
    EXPECT_FALSE(model->state().sweepOrigin);
}

struct NoticeCase {
    const char* name;
    PowerDataFreshness freshness;
    // A held breakdown raises the held notice even when the reading itself is fresh.
    bool breakdownHeld;
    std::optional<std::string> notice;
};

class SankeyNoticeTest : public SankeyModelTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(SankeyNoticeTest, DataNotice) {
    const auto& c = GetParam();
    auto in = inputs(adapterReading(20, 0, 20), c.freshness);
    in.breakdownHeld = c.breakdownHeld;
    PowerFlowSankeyModel model(runtime, in);
    EXPECT_EQ(model.dataNotice(), c.notice);
    EXPECT_EQ(model.scene(400).dataNotice, c.notice);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SankeyNoticeTest,
    ::testing::Values(NoticeCase{"Unavailable", PowerDataFreshness::unavailable, false, "等待功率数据"},
                      NoticeCase{"Expired", PowerDataFreshness::expired, false, "数据已过期，等待新采样"},
                      NoticeCase{"Held", PowerDataFreshness::held, false, "暂存上次读数"},
                      NoticeCase{"HeldBreakdown", PowerDataFreshness::fresh, true, "暂存上次读数"},
                      NoticeCase{"Fresh", PowerDataFreshness::fresh, false, std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct SourceCase {
    const char* name;
    std::function<BatteryStatus()> status;
    PowerFlowArrangement arrangement;
    std::string help;
};

class SankeySourceTest : public SankeyModelTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SankeySourceTest, ArrangementAndSourceHelp) {
    const auto& c = GetParam();
    auto model = make(c.status());
    model->appear();
    EXPECT_EQ(model->scene(400).arrangement, c.arrangement);
    EXPECT_EQ(model->sourceHelp(), c.help);
}

// Watts below 10 show two decimals (7.5 becomes 7.50, 8 becomes 8.00). From 10 up they show at
// most one, and none for a whole number: 12.5, 20, 11. ForcedDischarge is plugged in and yet has
// the battery as its single source; its help text says that the adapter is unused.
INSTANTIATE_TEST_SUITE_P(Cases, SankeySourceTest,
                         ::testing::Values(SourceCase{"Adapter", [] { return adapterReading(20, 0, 20); },
                                                      PowerFlowArrangement::singleSource, "电源适配器：20 W"},
                                           SourceCase{"Charging", [] { return adapterReading(30, 20, 10); },
                                                      PowerFlowArrangement::charging, "电源适配器：30 W"},
                                           SourceCase{"OnBattery", [] { return batteryReading(7.5); },
                                                      PowerFlowArrangement::singleSource, "电池输出：7.50 W"},
                                           SourceCase{"Supplementing", [] { return supplementing(12.5, 8); },
                                                      PowerFlowArrangement::jointSupply,
                                                      "联合供电：电池输出 8.00 W · 电源适配器输入 12.5 W"},
                                           SourceCase{"ForcedDischarge", [] { return forcedDischarge(11); },
                                                      PowerFlowArrangement::singleSource,
                                                      "电池输出：11 W · 电源适配器已连接但未使用"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SankeyModelTest, SingleSourceTileAndBand) {
    auto model = make(batteryReading(7.5));
    model->appear();
    const auto scene = model->scene(400);
    const auto* battery = scene.tile(PowerFlowNode::battery);
    ASSERT_TRUE(battery);
    EXPECT_EQ(battery->baseColor, flow_palette::batteryOrange);
    EXPECT_EQ(battery->symbol, "battery.100");
    EXPECT_EQ(battery->powerText, "7.50 W");
    EXPECT_EQ(battery->tooltip, "电池输出：7.50 W");
    EXPECT_TRUE(battery->leading && battery->connectsRight && !battery->trailing && !battery->connectsLeft);
    ASSERT_FALSE(scene.bands.empty());
    const auto& band = scene.bands.front();
    EXPECT_EQ(band.startColor, flow_palette::batteryOrange);
    EXPECT_EQ(band.endColor, flow_palette::computerBlue);
    EXPECT_EQ(band.headShare, 0.18);
    EXPECT_EQ(band.text, "7.50 W");
    // At width 400 the band's canvas starts at 52 and is 118 wide. It is 164 high, and with one
    // source the band leaves from the middle, 164 / 2 = 82.
    EXPECT_EQ(band.canvas.x, 52);
    EXPECT_EQ(band.canvas.width, 118);
    EXPECT_EQ(band.canvas.height, 164);
    EXPECT_EQ(band.fromY, 82);
    EXPECT_EQ(band.toThickness, 0);
    // The adapter has no symbol: the plug glyph.
    auto adapter = make(adapterReading(20, 0, 20));
    adapter->appear();
    const auto adapterScene = adapter->scene(400);
    const auto* plug = adapterScene.tile(PowerFlowNode::adapter);
    ASSERT_TRUE(plug);
    EXPECT_FALSE(plug->symbol);
    EXPECT_FALSE(plug->baseColor);
    EXPECT_EQ(plug->powerText, "20 W");
}

TEST_F(SankeyModelTest, JointSupplyForkTexts) {
    auto model = make(supplementing(12.5, 8));
    model->appear();
    const auto scene = model->scene(400);
    ASSERT_EQ(scene.tiles.size() >= 3, true);
    EXPECT_EQ(scene.tiles[0].node, PowerFlowNode::battery);
    EXPECT_EQ(scene.tiles[0].powerText, "8.00 W");
    EXPECT_EQ(scene.tiles[0].tooltip, "电池输出：8.00 W");
    EXPECT_EQ(scene.tiles[1].node, PowerFlowNode::adapter);
    EXPECT_EQ(scene.tiles[1].powerText, "12.5 W");
    EXPECT_EQ(scene.tiles[1].tooltip, "电源适配器输入：12.5 W");
    EXPECT_EQ(scene.tiles[1].accessibilityLabel, "电源适配器");
    EXPECT_LT(scene.tiles[0].frame.y, scene.tiles[1].frame.y);
    ASSERT_GE(scene.bands.size(), 2u);
    EXPECT_EQ(scene.bands[0].startColor, flow_palette::batteryOrange);
    EXPECT_EQ(scene.bands[0].text, "8.00 W");
    EXPECT_EQ(scene.bands[1].startColor, flow_palette::adapterYellow);
    EXPECT_EQ(scene.bands[1].endColor, flow_palette::computerBlue);
    EXPECT_EQ(scene.bands[1].text, "12.5 W");
}

// 25 W comes in, 15 W goes to the battery and 9.87 W to the computer. The fork's first band is the
// battery's and the second the computer's, and the checks below rely on that order.
TEST_F(SankeyModelTest, ChargeForkTexts) {
    BatteryStatus status = adapterReading(25, 15, 9.87);
    auto model = make(status);
    model->appear();
    auto scene = model->scene(400);
    ASSERT_EQ(scene.arrangement, PowerFlowArrangement::charging);
    ASSERT_GE(scene.bands.size(), 2u);
    EXPECT_EQ(scene.bands[0].endColor, flow_palette::chargeGreen);
    EXPECT_EQ(scene.bands[0].text, "15 W");
    EXPECT_EQ(scene.bands[1].endColor, flow_palette::computerBlue);
    EXPECT_EQ(scene.bands[1].text, "9.87 W");
    const auto* battery = scene.tile(PowerFlowNode::battery);
    ASSERT_TRUE(battery);
    EXPECT_EQ(battery->tooltip, "电池输入：15 W");
    EXPECT_FALSE(battery->powerText);
    EXPECT_EQ(battery->symbol, "battery.100.bolt");
    // The battery has turned to supplying; the fork stays until the delay ends.
    status.batteryChargePower = -3;
    status.systemLoadPower = kNaN;
    // The clock does not move between the two readings, so the change of target is still waiting
    // and the charging arrangement stays, now with the battery's colour and tooltip of a source.
    model->setInputs(inputs(status));
    scene = model->scene(400);
    ASSERT_EQ(scene.arrangement, PowerFlowArrangement::charging);
    EXPECT_EQ(scene.bands[0].endColor, flow_palette::batteryOrange);
    EXPECT_EQ(scene.bands[1].text, "— W");
    // The scene was replaced, so the tile is looked up again instead of read through the pointer
    // into the old one.
    battery = scene.tile(PowerFlowNode::battery);
    EXPECT_EQ(battery->baseColor, flow_palette::batteryOrange);
    EXPECT_EQ(battery->tooltip.rfind("电池输出：", 0), 0u);
}

struct SymbolCase {
    const char* name;
    bool live;
    double chargePower;
    bool supplying;
    bool charging;
    const char* symbol;
};

class ChargeSymbolTest : public SankeyModelTest, public ::testing::WithParamInterface<SymbolCase> {};

TEST_P(ChargeSymbolTest, BatterySymbolRule) {
    const auto& c = GetParam();
    // Starting the model from a state with the battery node already shown gives the charging
    // layout without appear() or the delay, even in cases whose reading is not a charging one.
    PowerFlowSankeyModel::State state;
    state.batteryNodeShown = true;
    BatteryStatus status = adapterReading(20, c.chargePower, 10);
    status.hasLivePowerTelemetry = c.live;
    status.isBatterySupplyingSystem = c.supplying;
    status.isCharging = c.charging;
    PowerFlowSankeyModel model(runtime, inputs(status), state);
    const auto scene = model.scene(400);
    ASSERT_EQ(scene.arrangement, PowerFlowArrangement::charging);
    EXPECT_EQ(scene.tiles[1].symbol, c.symbol);
}

// With live telemetry the measured power outranks the charging flag: 0.6 W shows the bolt although
// the flag is false, and -0.7 W hides it although the flag is true. Supplying the system hides it
// even at +0.3 W. Without live telemetry the flag decides, as the last two cases show with 0 W
// each.
INSTANTIATE_TEST_SUITE_P(Cases, ChargeSymbolTest,
                         ::testing::Values(SymbolCase{"LiveCharging", true, 0.6, false, false, "battery.100.bolt"},
                                           SymbolCase{"LiveDischarging", true, -0.7, false, true, "battery.100"},
                                           SymbolCase{"LiveSupplying", true, 0.3, true, true, "battery.100"},
                                           SymbolCase{"LiveSmallCharging", true, 0.3, false, true, "battery.100.bolt"},
                                           SymbolCase{"NotLiveCharging", false, 0, false, true, "battery.100.bolt"},
                                           SymbolCase{"NotLiveIdle", false, 0, false, false, "battery.100"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SankeyModelTest, OutputTooltipsAndAccessibility) {
    // What is left for other hardware is 3.51 - 3.456 - 0.05 = 0.004 W. No GPU value is given, so
    // the GPU tile stays and shows a dash.
    BatteryStatus status = adapterReading(3.51, 0, 3.51);
    setBreakdown(status, {.cpu = 3.456, .usb = 0.05});
    auto model = make(status);
    model->appear();
    auto scene = model->scene(400);
    const auto* cpu = scene.tile(PowerFlowNode::cpu);
    ASSERT_TRUE(cpu);
    EXPECT_EQ(cpu->tooltip, std::string("CPU：3.46 W\n") + telemetry::PowerFlowText::CpuMeasured + "\n");
    EXPECT_EQ(cpu->accessibilityLabel, "CPU，3.46 W");
    EXPECT_EQ(cpu->textGlyph, "CPU");
    EXPECT_EQ(cpu->action, TileAction::none);
    const auto* gpu = scene.tile(PowerFlowNode::gpu);
    ASSERT_TRUE(gpu);
    EXPECT_EQ(gpu->accessibilityLabel, "GPU，— W");
    // USB at 0.05 W is not visible.
    EXPECT_FALSE(scene.tile(PowerFlowNode::usb));
    // Other hardware at 0.004 W is hidden (0.1 W or less); the last band is the GPU's.
    EXPECT_FALSE(scene.tile(PowerFlowNode::other));
    EXPECT_EQ(scene.bands.back().text, "— W");
    EXPECT_EQ(scene.bands.back().headShare, 0.62);
    EXPECT_EQ(scene.bands.back().startColor, flow_palette::computerBlue);
    EXPECT_EQ(scene.bands.back().endColor, flow_palette::gpuTeal);
    // Called directly, because the scene leaves this tile out. The tooltip includes the
    // explanation "E"; the accessibility label leaves it out, keeps the click hint and joins its
    // parts with a comma.
    const auto other = outputNodeTexts({PowerFlowNode::other, 0.004, "E"});
    EXPECT_EQ(other.tooltip, "其他硬件：<0.01 W\nE\n点击查看内存、存储等硬件构成");
    EXPECT_EQ(other.accessibilityLabel, "其他硬件，<0.01 W，点击查看内存、存储等硬件构成");
    EXPECT_EQ(outputNodeTexts({PowerFlowNode::portOutput, 12.0, "P"}).accessibilityLabel,
              "接口供电，12 W，点击查看每个接口的功率、设备与协议");
}

TEST_F(SankeyModelTest, PortOutputTileWithBadgeAndUsbBetween) {
    // 0.2 W of USB is above the 0.1 W limit, so its tile appears, between the GPU and the port
    // output. The two ports of 6 W each add up to the 12 W in the port tile's label.
    BatteryStatus status = adapterReading(30, 0, 30);
    setBreakdown(status, {.cpu = 5, .gpu = 2, .usb = 0.2});
    status.typeCPorts = {outputPort(1, "USB-C", 6), outputPort(2, "USB-C", 6)};
    auto model = make(status);
    model->appear();
    const auto scene = model->scene(400);
    std::vector<PowerFlowNode> outputs;
    for (const auto& t : scene.tiles)
        if (t.trailing) outputs.push_back(t.node);
    EXPECT_EQ(outputs, (std::vector<PowerFlowNode>{PowerFlowNode::cpu, PowerFlowNode::gpu, PowerFlowNode::usb,
                                                   PowerFlowNode::portOutput, PowerFlowNode::other}));
    const auto* port = scene.tile(PowerFlowNode::portOutput);
    ASSERT_TRUE(port);
    const auto* otherTile = scene.tile(PowerFlowNode::other);
    ASSERT_TRUE(otherTile);
    EXPECT_EQ(otherTile->action, TileAction::otherDetails);
    EXPECT_EQ(otherTile->exclusionId, "sankeyOtherNode");
    EXPECT_EQ(otherTile->textGlyph, "…");
    EXPECT_EQ(port->action, TileAction::portDetails);
    EXPECT_EQ(port->badge, 2);
    EXPECT_EQ(port->symbol, "cable.connector.horizontal");
    EXPECT_EQ(port->accessibilityLabel, "接口供电，12 W，点击查看每个接口的功率、设备与协议");
    EXPECT_EQ(port->exclusionId, "sankeyPortNode");
    // The tiles sit in the column at the layout's centres, inside the height.
    for (const auto& t : scene.tiles) {
        EXPECT_GE(t.frame.y, -1e-9);
        EXPECT_LE(t.frame.y + t.frame.height, 212 + 1e-9);
    }
    // With one port left the tile stays and the badge goes away: a count of one is reported as no
    // badge, not as 1.
    status.typeCPorts.pop_back();
    model->setInputs(inputs(status));
    const auto single = model->scene(400);
    ASSERT_TRUE(single.tile(PowerFlowNode::portOutput));
    EXPECT_EQ(single.tile(PowerFlowNode::portOutput)->badge, std::nullopt);
}

TEST_F(SankeyModelTest, DeviceTileTogglesTheOutputSide) {
    auto model = make(adapterReading(20, 0, 20));
    model->appear();
    auto scene = model->scene(400);
    auto* device = scene.tile(PowerFlowNode::macbook);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->tooltip, "MacBook\n点击隐藏出站连接");
    EXPECT_EQ(device->accessibilityValue, "出站连接已展开");
    EXPECT_EQ(device->exclusionId, "sankeyDeviceNode");
    EXPECT_EQ(device->action, TileAction::toggleExpanded);
    EXPECT_TRUE(device->connectsRight);
    EXPECT_TRUE(scene.tile(PowerFlowNode::cpu));
    model->toggleExpanded();
    scene = model->scene(400);
    device = scene.tile(PowerFlowNode::macbook);
    EXPECT_EQ(device->tooltip, "MacBook\n点击显示出站连接");
    EXPECT_EQ(device->accessibilityValue, "出站连接已折叠");
    EXPECT_FALSE(device->connectsRight);
    EXPECT_FALSE(scene.tile(PowerFlowNode::cpu));
    // Folding changes the geometry as well as the texts. The computer tile moves to the right edge
    // at 400, and one band spans the room between the two columns: 52 + 296 + 52 = 400.
    ASSERT_EQ(scene.bands.size(), 1u);
    EXPECT_EQ(scene.bands[0].canvas.width, 296);
    EXPECT_EQ(device->frame.right(), 400);
}

TEST_F(SankeyModelTest, DetailsRecordTheirFocus) {
    auto model = make(adapterReading(20, 0, 20));
    model->openPortDetails();
    EXPECT_TRUE(model->state().showingPortDetails);
    EXPECT_EQ(model->state().detailsFocus, PowerFlowNode::portOutput);
    model->closeDetails();
    model->openOtherDetails();
    EXPECT_TRUE(model->state().showingDetails);
    EXPECT_FALSE(model->state().showingPortDetails);
    EXPECT_EQ(model->state().detailsFocus, PowerFlowNode::other);
}

TEST_F(SankeyModelTest, NoDataShowsDashesAndNoSweep) {
    // The reading still holds 20 W; with unavailable data the model must neither print nor animate
    // it.
    auto model = make(adapterReading(20, 0, 20), PowerDataFreshness::unavailable);
    model->appear();
    const auto scene = model->scene(400);
    EXPECT_FALSE(scene.sweep.flowing);
    EXPECT_EQ(scene.tile(PowerFlowNode::adapter)->powerText, "— W");
    EXPECT_EQ(scene.bands.front().text, "— W");
}

// At width 400 the two canvases take 2 x 118 = 236. A width of 150 takes 250 away, more than they
// have, so they end at 0 rather than below it and no label is laid out.
TEST_F(SankeyModelTest, NarrowDiagramHasNoLabels) {
    auto model = make(adapterReading(20, 0, 20));
    const auto scene = model->scene(150);
    for (const auto& band : scene.bands) {
        EXPECT_EQ(band.canvas.width, 0);
        EXPECT_FALSE(band.label);
    }
}

// With the flag set the icon is raised and the power text dropped from the centre; without it the
// raise is 0. Going from a height of 164 to 40 shrinks raise, text and drop (10 to 6, 11 to 8, 14
// to 8), while the symbol stays at 18.
TEST(TileMetricsTest, SizesByTileHeight) {
    auto m = tileMetrics(164, true);
    EXPECT_EQ(m.symbolSize, 18);
    EXPECT_EQ(m.iconRaise, 10);
    EXPECT_EQ(m.powerTextSize, 11);
    EXPECT_EQ(m.powerTextDrop, 14);
    m = tileMetrics(40, true);
    EXPECT_EQ(m.symbolSize, 18);
    EXPECT_EQ(m.iconRaise, 6);
    EXPECT_EQ(m.powerTextSize, 8);
    EXPECT_EQ(m.powerTextDrop, 8);
    EXPECT_EQ(m.textGlyphSize, 9);
    EXPECT_EQ(tileMetrics(50, false).textGlyphSize, 12);
    EXPECT_EQ(tileMetrics(50, false).iconRaise, 0);
    EXPECT_EQ(tileMetrics(30, false).symbolSize, 16);
    EXPECT_EQ(tileMetrics(10, false).contentHeight, 16);
}

// An empty result means that there is no badge; 0.0 is a badge without extra padding. Two digits
// start at 10, where the padding becomes 2.
TEST(TileMetricsTest, BadgeFromTwoPaddedFromTen) {
    EXPECT_EQ(badgePadding(std::nullopt), std::nullopt);
    EXPECT_EQ(badgePadding(0), std::nullopt);
    EXPECT_EQ(badgePadding(1), std::nullopt);
    EXPECT_EQ(badgePadding(2), 0.0);
    EXPECT_EQ(badgePadding(9), 0.0);
    EXPECT_EQ(badgePadding(10), 2.0);
}

// The battery's colour follows what it does and not the plug: the status stays plugged in
// throughout, and supplying alone turns green to orange.
TEST(NodeColorTest, BatteryFollowsTheSource) {
    BatteryStatus status;
    status.isPluggedIn = true;
    EXPECT_EQ(nodeColor(PowerFlowNode::battery, status), flow_palette::chargeGreen);
    status.isBatterySupplyingSystem = true;
    EXPECT_EQ(nodeColor(PowerFlowNode::battery, status), flow_palette::batteryOrange);
    EXPECT_EQ(nodeColor(PowerFlowNode::display, status), flow_palette::batteryOrange);
    EXPECT_EQ(nodeColor(PowerFlowNode::other, status), flow_palette::otherMint);
    EXPECT_EQ(nodeColor(PowerFlowNode::soc, status), flow_palette::cpuViolet);
}

TEST(OtherHardwareTest, TotalOfTheFirstOtherOutput) {
    telemetry::PowerFlowComponents components;
    EXPECT_EQ(otherHardwareTotalText(components), "— W");
    // Two outputs of the same node: the first is taken and they are not added, so 0.004 W decides
    // and the text is "<0.01 W" rather than "5.00 W".
    components.outputs = {{PowerFlowNode::other, 0.004, ""}, {PowerFlowNode::other, 5, ""}};
    EXPECT_EQ(otherHardwareTotalText(components), "<0.01 W");
    // 9.996 is below 10, so two decimals are chosen before rounding carries it to 10.00; a value
    // of 10 W or more takes the shorter form.
    components.outputs = {{PowerFlowNode::cpu, 1, ""}, {PowerFlowNode::other, 9.996, ""}};
    EXPECT_EQ(otherHardwareTotalText(components), "10.00 W");
    components.outputs = {{PowerFlowNode::other, std::nullopt, ""}};
    EXPECT_EQ(otherHardwareTotalText(components), "— W");
    ASSERT_EQ(otherHardwareItems().size(), 5u);
    EXPECT_STREQ(otherHardwareItems()[3].name, "WLAN 与蓝牙控制器");
    EXPECT_STREQ(otherHardwareItems()[3].symbol, "wifi");
}

}  // namespace
}  // namespace voltaro::views
