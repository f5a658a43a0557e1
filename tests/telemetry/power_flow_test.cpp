/*
 * Checks how one battery status becomes the figures and labelled nodes of the power-flow diagram.
 * A test builds a status from the adapterReading or batteryReading helper, adjusts single fields,
 * then hands it to MenuBarPowerFlow for the numbers or to PowerFlowComponents for the input and
 * output nodes built on them. Parameterised tables cover the choice of source, unusable shares,
 * fitting shares into the load, and matching a split to a load; plain tests cover node lists,
 * texts and names. Throughout, an absent optional means "not known" and is kept distinct from a
 * reading of 0 W.
 */
#include "app/telemetry/power_flow.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/power_readings.h"

namespace voltaro::telemetry {
namespace {

using std::nullopt;
using Opt = std::optional<double>;

using voltaro::testing::adapterReading;
using voltaro::testing::batteryReading;
using voltaro::testing::outputPort;
using voltaro::testing::setBreakdown;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Presence is compared before the values, so an absent figure never passes for 0 W and the
// dereference below is reached only when both sides hold a value. The ASSERT leaves this helper
// only: the calling test carries on with its next figure, which is why the field name is put in
// the message.
void expectNear(const Opt& actual, const Opt& expected, const char* field) {
    ASSERT_EQ(actual.has_value(), expected.has_value()) << field;
    if (expected) {
        EXPECT_NEAR(*actual, *expected, 1e-9) << field;
    }
}

// One status and the figures expected from it. nullopt in source or load demands that the figure
// be absent, while battery is a plain signed number, positive when charging and negative when
// discharging, so it has a value even when nothing else is known.
struct SourceCase {
    const char* name;
    std::function<BatteryStatus()> make;
    Opt source;
    Opt load;
    double battery;
};

class PowerFlowSourceTest : public ::testing::TestWithParam<SourceCase> {};

// The second constructor argument is true, so live values are permitted here and an absent figure
// can come only from the status itself.
TEST_P(PowerFlowSourceTest, SourceLoadAndBattery) {
    const auto& c = GetParam();
    const MenuBarPowerFlow flow(c.make(), true);
    expectNear(flow.source, c.source, "source");
    expectNear(flow.load, c.load, "load");
    EXPECT_DOUBLE_EQ(flow.battery, c.battery);
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerFlowSourceTest,
                         ::testing::Values(SourceCase{"AdapterAloneSuppliesTheLoad",
                                                      [] { return adapterReading(30, 10, 20); }, 30.0, 20.0, 10},
                                           SourceCase{"PluggedInWithoutLiveTelemetryKnowsNothing",
                                                      [] {
                                                          auto s = adapterReading(30, 10, 20);
                                                          // Clearing the flag makes the reading's 30 W input
                                                          // and 20 W load unusable, so both are expected to be
                                                          // absent. The battery figure then comes from power,
                                                          // 4, instead of the reading's 10.
                                                          s.hasLivePowerTelemetry = false;
                                                          s.power = 4;
                                                          return s;
                                                      },
                                                      nullopt, nullopt, 4},
                                           SourceCase{"UnusableAdapterInputIsAbsent",
                                                      [] { return adapterReading(kNaN, 10, 20); }, nullopt, 20.0, 10},
                                           SourceCase{"BatterySupplementsTheAdapter",
                                                      [] {
                                                          // Adapter and battery feed the machine together: 20
                                                          // W plus 8 W gives the source of 28 W, equal to the
                                                          // load, while the battery figure keeps its negative
                                                          // sign.
                                                          auto s = adapterReading(20, -8, 28);
                                                          s.isBatterySupplyingSystem = true;
                                                          return s;
                                                      },
                                                      28.0, 28.0, -8},
                                           SourceCase{"SupplementingWithAdapterOfExactlyOneWattFallsBackToTheBattery",
                                                      [] {
                                                          // The adapter must deliver more than 1 W to count as
                                                          // a supply beside the battery. At exactly 1.0 the
                                                          // source is the battery's 8 W alone, and the load
                                                          // stays at its own reading of 9.
                                                          auto s = adapterReading(1.0, -8, 9);
                                                          s.isBatterySupplyingSystem = true;
                                                          return s;
                                                      },
                                                      8.0, 9.0, -8},
                                           SourceCase{"SupplementingWithLoadBelowTheBatteryFallsBackToTheBattery",
                                                      [] {
                                                          // A load of 7 W cannot be smaller than the 8 W the
                                                          // battery alone is giving, so the combined source is
                                                          // refused and the battery's 8 W is used. The load is
                                                          // still reported as read, leaving source and load
                                                          // unequal.
                                                          auto s = adapterReading(20, -8, 7);
                                                          s.isBatterySupplyingSystem = true;
                                                          return s;
                                                      },
                                                      8.0, 7.0, -8},
                                           SourceCase{"OnBatteryWithLiveTelemetry", [] { return batteryReading(11); },
                                                      11.0, 11.0, -11},
                                           SourceCase{"OnBatteryWithoutLiveTelemetryUsesTheRegistryPower",
                                                      [] {
                                                          // A default status is unplugged and has no live
                                                          // telemetry, so the magnitude of power, 12, serves
                                                          // as both source and load.
                                                          BatteryStatus s;
                                                          s.power = -12.0;
                                                          return s;
                                                      },
                                                      12.0, 12.0, -12},
                                           SourceCase{"SupplyingWhilePluggedInWithoutLiveTelemetryHasNoLoad",
                                                      [] {
                                                          BatteryStatus s;
                                                          // The same fallback as on battery, but plugged in:
                                                          // the battery's 3 W is still a known source, yet it
                                                          // is not taken for the load, which stays absent.
                                                          s.isPluggedIn = true;
                                                          s.isBatterySupplyingSystem = true;
                                                          s.power = -3;
                                                          return s;
                                                      },
                                                      3.0, nullopt, -3},
                                           SourceCase{"NonFiniteBatteryCountsAsZero",
                                                      [] {
                                                          // An infinite battery power is replaced by 0 in both
                                                          // the battery and the source figure. The load has
                                                          // its own field and keeps its 5 W, so one bad
                                                          // reading does not erase the other.
                                                          auto s = batteryReading(5);
                                                          s.batteryChargePower =
                                                              std::numeric_limits<double>::infinity();
                                                          s.systemLoadPower = 5;
                                                          return s;
                                                      },
                                                      0.0, 5.0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The plugged-in status is given a full breakdown and a supplying port on purpose: with live
// values refused, neither may leak into the result. What is plugged in still decides which input
// node is drawn, only without watts.
TEST(PowerFlowTest, WithoutLiveValuesEverythingIsAbsent) {
    auto plugged = adapterReading(30, 10, 20);
    setBreakdown(plugged, {.cpu = 5, .gpu = 2, .display = 3, .usb = 1, .other = 4});
    plugged.typeCPorts = {outputPort(1, "USB-C", 5.0)};
    const PowerFlowComponents adapterSide(plugged, false);
    // Equality with a default-constructed flow covers its compared figures at once, including the
    // battery, which must not keep the reading's 10 W.
    EXPECT_EQ(adapterSide.flow, MenuBarPowerFlow{});
    ASSERT_EQ(adapterSide.inputs.size(), 1u);
    EXPECT_EQ(adapterSide.inputs[0], (PowerFlowComponent{PowerFlowNode::adapter, nullopt, PowerFlowText::Adapter}));

    const PowerFlowComponents batterySide(batteryReading(9), false);
    ASSERT_EQ(batterySide.inputs.size(), 1u);
    EXPECT_EQ(batterySide.inputs[0], (PowerFlowComponent{PowerFlowNode::battery, nullopt, "电池向电脑供电"}));
    const std::vector<PowerFlowComponent> expectedOutputs{
        {PowerFlowNode::cpu, nullopt, "尚未取得 CPU 分项，等待下一次功率采样"},
        {PowerFlowNode::gpu, nullopt, "系统当前没有推进 GPU 能量通道，读不到瓦数（不当作 0 W）"},
        {PowerFlowNode::other, nullopt, "整机负载；系统尚未提供有效分项"},
    };
    // Both sides give the same placeholder list, so the outputs do not depend on the supply, and
    // the 5 V port adds no port node while values are not live.
    EXPECT_EQ(batterySide.outputs, expectedOutputs);
    EXPECT_EQ(adapterSide.outputs, expectedOutputs);
}

// The 0.9 W port and the one without a reading are left out of both the sum and the port list, so
// 3.0 + 5.0 = 8.0 W. CPU and GPU keep their places in the outputs even without figures, which puts
// the port node at index 2 and "other" at index 3.
TEST(PowerFlowTest, PortOutputCountsPortsFromOneWatt) {
    auto s = adapterReading(60, 10, 50);
    s.typeCPorts = {outputPort(1, "USB-C", 0.9), outputPort(2, "USB-C", 3.0), outputPort(3, "MagSafe 3", 5.0),
                    outputPort(4, "USB-C", nullopt)};
    const PowerFlowComponents components(s, true);
    expectNear(components.flow.portOutput, 8.0, "portOutput");
    ASSERT_EQ(components.supplyingPorts.size(), 2u);
    EXPECT_EQ(components.supplyingPorts[0].portNumber, 2);
    EXPECT_EQ(components.supplyingPorts[1].portNumber, 3);
    ASSERT_EQ(components.outputs.size(), 4u);
    EXPECT_EQ(components.outputs[2].node, PowerFlowNode::portOutput);
    // The text lists just the counted ports, with watts to two decimals. The USB-C label is
    // followed by its port number, the MagSafe label is not.
    EXPECT_EQ(components.outputs[2].explanation,
              "Mac 经 USB-C 向外供电的实测值（USB-C 端口 2 3.00 W · MagSafe 3 5.00 W），不是 PD "
              "协商上限；接在电脑上的设备真实消耗，已从「其他硬件」扣除");
    // Without a breakdown the port output is taken out of the load shown as "other".
    EXPECT_EQ(components.outputs[3], (PowerFlowComponent{PowerFlowNode::other, 42.0, PowerFlowText::OtherLoad}));
}

// Below the threshold the total is absent, not 0, so there is no port output to show or to
// subtract.
TEST(PowerFlowTest, PortBelowOneWattAddsNothing) {
    auto s = adapterReading(60, 10, 50);
    s.typeCPorts = {outputPort(1, "USB-C", 0.9)};
    const PowerFlowComponents components(s, true);
    EXPECT_FALSE(components.flow.portOutput.has_value());
    EXPECT_TRUE(components.supplyingPorts.empty());
}

// One share of an otherwise valid split is overwritten through the member pointer, so each row
// tests a single bad field.
struct UnusableCase {
    const char* name;
    double BatteryStatus::*field;
    double value;
    bool keepsBreakdown;
};

class PowerFlowUnusableShareTest : public ::testing::TestWithParam<UnusableCase> {};

// The breakdown stands or falls as a whole: one unusable share removes CPU, display and remainder
// together, since a remainder computed from a bad share would be wrong too. The total load does
// not depend on the split and stays at 20 W.
TEST_P(PowerFlowUnusableShareTest, DropsOrKeepsTheWholeBreakdown) {
    const auto& c = GetParam();
    auto s = batteryReading(20);
    setBreakdown(s, {.cpu = 5, .gpu = 2, .display = 3, .usb = 1, .other = 4});
    s.*c.field = c.value;
    const MenuBarPowerFlow flow(s, true);
    EXPECT_EQ(flow.remainder.has_value(), c.keepsBreakdown);
    EXPECT_EQ(flow.cpu.has_value(), c.keepsBreakdown);
    EXPECT_EQ(flow.display.has_value(), c.keepsBreakdown);
    expectNear(flow.load, 20.0, "load");
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerFlowUnusableShareTest,
                         ::testing::Values(UnusableCase{"NaNOther", &BatteryStatus::otherPower, kNaN, false},
                                           UnusableCase{"NegativeOther", &BatteryStatus::otherPower, -0.1, false},
                                           UnusableCase{"NegativeZeroOther", &BatteryStatus::otherPower, -0.0, true},
                                           UnusableCase{"NegativeDisplay", &BatteryStatus::displayPower, -1, false},
                                           UnusableCase{"NaNSoC", &BatteryStatus::socPower, kNaN, false},
                                           UnusableCase{"InfiniteUsb", &BatteryStatus::usbPower, INFINITY, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Inputs first, then expected figures. The budget is load minus portWatts, where nullopt means no
// port is attached; an absent gpu means that channel gave no reading.
struct BudgetCase {
    const char* name;
    double load;
    Opt portWatts;
    double cpu;
    Opt gpu;
    double display;
    double usb;
    // Expected: absent cpu means the whole breakdown was dropped.
    Opt cpuOut;
    Opt gpuOut;
    Opt remainderOut;
};

class PowerFlowBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

// The sum of CPU, GPU, display and USB is compared with the budget. An excess within the tolerance
// is taken from the CPU first and then from the GPU; a larger one drops the breakdown.
TEST_P(PowerFlowBudgetTest, FitsSharesIntoTheBudget) {
    const auto& c = GetParam();
    auto s = batteryReading(c.load);
    // The reported other of 1.0 is deliberately not the expected remainder, which is computed from
    // the budget: 20 − 6 − 2 − 3 − 1 = 8 in the first case.
    setBreakdown(s, {.cpu = c.cpu, .gpu = c.gpu, .display = c.display, .usb = c.usb, .other = 1.0});
    if (c.portWatts) s.typeCPorts = {outputPort(1, "USB-C", *c.portWatts)};
    const MenuBarPowerFlow flow(s, true);
    expectNear(flow.cpu, c.cpuOut, "cpu");
    expectNear(flow.gpu, c.gpuOut, "gpu");
    expectNear(flow.remainder, c.remainderOut, "remainder");
}

// With the 5 W port, shares of 15.6 exceed 15 by 0.6, so the CPU falls from 6.6 to 6.0; at 16 the
// excess of 1 is too much. When the CPU has only 0.2 of a 0.4 excess, it goes to 0 and the GPU
// gives up the other 0.2, from 1.0 to 0.8. An absent GPU asked for that rest becomes a present 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PowerFlowBudgetTest,
    ::testing::Values(
        BudgetCase{"FitsWithRemainder", 20, nullopt, 6, 2, 3, 1, 6.0, 2.0, 8.0},
        // load 20 − port 5 = budget 15; tolerance max(0.75, 0.5).
        BudgetCase{"PortOutputLeavesBudgetSharesTrimmedFromCpu", 20, 5.0, 6.6, 4, 3, 2, 6.0, 4.0, 0.0},
        BudgetCase{"PortOutputLeavesBudgetSharesTooLargeDropped", 20, 5.0, 7, 4, 3, 2, nullopt, nullopt, nullopt},
        // budget 4: tolerance 0.5 because 0.05 × 4 is smaller.
        BudgetCase{"SmallBudgetTrimmedWithinHalfWatt", 4, nullopt, 1.4, 1, 1, 1, 1.0, 1.0, 0.0},
        BudgetCase{"SmallBudgetDroppedPastHalfWatt", 4, nullopt, 1.6, 1, 1, 1, nullopt, nullopt, nullopt},
        BudgetCase{"CpuSmallerThanExcessTakesTheRestFromGpu", 4, nullopt, 0.2, 1.0, 2.5, 0.7, 0.0, 0.8, 0.0},
        BudgetCase{"AbsentGpuBecomesPresentAtZero", 4, nullopt, 0.2, nullopt, 3.0, 1.2, 0.0, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

struct BelongsCase {
    const char* name;
    double splitLoad;
    double load;
    bool belongs;
};

class PowerFlowSplitBelongsTest : public ::testing::TestWithParam<BelongsCase> {};

// The tolerance is taken from the second argument, the load being shown, and the limit itself
// still belongs: for a load of 20 it is 1 W, so 19 and 21 match while 18.99 and 21.01 do not.
// Swapping the arguments would change these results.
TEST_P(PowerFlowSplitBelongsTest, WithinTheFitToleranceOfTheLoad) {
    EXPECT_EQ(splitBelongsTo(GetParam().splitLoad, GetParam().load), GetParam().belongs);
}

// 5 % of the load, at least 0.5 W, as the shares' fit to the budget.
INSTANTIATE_TEST_SUITE_P(Cases, PowerFlowSplitBelongsTest,
                         ::testing::Values(BelongsCase{"SameLoad", 12.36, 12.36, true},
                                           BelongsCase{"FivePercentAbove", 21, 20, true},
                                           BelongsCase{"BeyondFivePercentAbove", 21.01, 20, false},
                                           BelongsCase{"FivePercentBelow", 19, 20, true},
                                           BelongsCase{"BeyondFivePercentBelow", 18.99, 20, false},
                                           BelongsCase{"HalfAWattOnASmallLoad", 4.5, 4, true},
                                           BelongsCase{"BeyondHalfAWattOnASmallLoad", 4.51, 4, false},
                                           BelongsCase{"ALoadStep", 12.36, 20, false},
                                           BelongsCase{"NoLoadSplit", 0, 12, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The SoC share of 6 already contains CPU and GPU, so the sum is 6 + 2 + 1 + 1 = 10 and each share
// is multiplied by 30 / 10 = 3. The scaled SoC, display, USB and remainder, 18 + 6 + 3 + 3, fill
// the 30 W load again.
TEST(PowerFlowTest, EstimatedBreakdownScalesToTheWholeLoad) {
    auto s = adapterReading(40, 10, 30);
    setBreakdown(s, {.cpu = 4, .gpu = 2, .display = 2, .usb = 1, .other = 1});  // sum of soc, display, usb, other = 10
    s.powerBreakdownIsEstimated = true;
    s.typeCPorts = {outputPort(1, "USB-C", 5.0)};
    const MenuBarPowerFlow flow(s, true);
    EXPECT_TRUE(flow.isEstimated);
    expectNear(flow.cpu, 12.0, "cpu");
    expectNear(flow.gpu, 6.0, "gpu");
    expectNear(flow.display, 6.0, "display");
    expectNear(flow.usb, 3.0, "usb");
    expectNear(flow.soc, 18.0, "soc");
    // An estimate is already scaled to the whole load: the port output is not taken out.
    expectNear(flow.remainder, 3.0, "remainder");
    const PowerFlowComponents components(s, true);
    EXPECT_EQ(components.outputs[0].explanation, PowerFlowText::CpuEstimated);
}

// A CPU share of 0 counts as no figure, so the CPU is derived as SoC minus GPU, 10 − 3 = 7. A USB
// share of 0 likewise comes out absent, not as zero.
TEST(PowerFlowTest, CpuFromSocWhenNoCpuFigure) {
    auto s = batteryReading(20);
    setBreakdown(s, {.cpu = 0, .gpu = 3, .display = 2, .usb = 0, .other = 4});
    s.socPower = 10;
    s.hasSoCPower = true;
    const MenuBarPowerFlow flow(s, true);
    expectNear(flow.cpu, 7.0, "cpu");
    expectNear(flow.soc, 10.0, "soc");
    expectNear(flow.usb, nullopt, "usb");
}

// Display has no output node of its own, so its 3 W is folded into "other": 30 − 6 − 2 − 3 − 1
// leaves 18, plus 3 makes 21. The listed outputs therefore still add up to the load, and the
// reported other of 5 is not shown.
TEST(PowerFlowTest, ComponentsOfAMeasuredBreakdown) {
    auto s = adapterReading(40, 10, 30);
    setBreakdown(s, {.cpu = 6, .gpu = 2, .display = 3, .usb = 1, .other = 5});
    const PowerFlowComponents components(s, true);
    EXPECT_TRUE(components.hasBreakdown);
    const std::vector<PowerFlowComponent> expected{
        {PowerFlowNode::cpu, 6.0, "CPU 能量通道（ECPU + PCPU）差分，不含 GPU、ANE 与内存"},
        {PowerFlowNode::gpu, 2.0, "GPU 能量通道差分；CPU 与 GPU 共用一套供电，读数按能量通道归属而非独立电表"},
        {PowerFlowNode::usb, 1.0, "PCIe/外设能量通道，非每个USB设备的独立电表"},
        {PowerFlowNode::other, 21.0,
         "内存、SSD、风扇、无线、显示器（显示控制器）与供电损耗等没有独立电表的部分，按整机余量估算；不含 CPU / GPU / "
         "USB / 接口供电已单列的分项"},
    };
    EXPECT_EQ(components.outputs, expected);
    ASSERT_EQ(components.inputs.size(), 1u);
    EXPECT_EQ(components.inputs[0],
              (PowerFlowComponent{PowerFlowNode::adapter, 40.0, "适配器实际输入，非额定或PD协商上限"}));
}

// Input nodes carry magnitudes, so the battery's −8 appears as 8.0, and the battery comes before
// the adapter.
TEST(PowerFlowTest, SupplementingBatteryListsBatteryThenAdapter) {
    auto s = adapterReading(20, -8, 28);
    s.isBatterySupplyingSystem = true;
    const PowerFlowComponents components(s, true);
    const std::vector<PowerFlowComponent> expected{
        {PowerFlowNode::battery, 8.0, PowerFlowText::Battery},
        {PowerFlowNode::adapter, 20.0, PowerFlowText::Adapter},
    };
    EXPECT_EQ(components.inputs, expected);
}

// An "other" node must exceed 0.1 W to be visible: exactly 0.1 is hidden, 0.11 is drawn. CPU and
// GPU stay visible even with no watts, and the full outputs list still holds the hidden node.
TEST(PowerFlowTest, VisibleOutputsKeepCpuAndGpuAndDropTinyOthers) {
    auto tiny = batteryReading(0.1);
    const PowerFlowComponents dropped(tiny, true);
    ASSERT_EQ(dropped.outputs.size(), 3u);
    const auto visible = dropped.visibleOutputs();
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[0].node, PowerFlowNode::cpu);
    EXPECT_FALSE(visible[0].watts.has_value());
    EXPECT_EQ(visible[1].node, PowerFlowNode::gpu);

    const PowerFlowComponents kept(batteryReading(0.11), true);
    const auto keptVisible = kept.visibleOutputs();
    ASSERT_EQ(keptVisible.size(), 3u);
    EXPECT_EQ(keptVisible[2].node, PowerFlowNode::other);
}

// The raw string is what identifies a node, and a component's id is that same string. Titles
// cannot serve for lookup, because soc and cpu share the title "CPU".
TEST(PowerFlowTest, NodesRoundTripTheirRawValuesAndTitles) {
    const std::vector<std::tuple<PowerFlowNode, const char*, const char*>> table{
        {PowerFlowNode::battery, "battery", "电池"},
        {PowerFlowNode::adapter, "adapter", "电源适配器"},
        {PowerFlowNode::macbook, "macbook", "MacBook"},
        {PowerFlowNode::soc, "soc", "CPU"},
        {PowerFlowNode::cpu, "cpu", "CPU"},
        {PowerFlowNode::gpu, "gpu", "GPU"},
        {PowerFlowNode::usb, "usb", "USB / 外设"},
        {PowerFlowNode::portOutput, "portOutput", "接口供电"},
        {PowerFlowNode::display, "display", "显示子系统"},
        {PowerFlowNode::other, "other", "其他硬件"},
    };
    for (const auto& [node, raw, expectedTitle] : table) {
        EXPECT_EQ(rawValue(node), raw);
        EXPECT_EQ(title(node), expectedTitle);
        EXPECT_EQ(powerFlowNodeFromRaw(raw), node);
        EXPECT_EQ((PowerFlowComponent{node, nullopt, ""}.id()), raw);
    }
    // Lookup is case-sensitive, and an unknown name yields no node instead of a default one.
    EXPECT_FALSE(powerFlowNodeFromRaw("Battery").has_value());
    EXPECT_FALSE(powerFlowNodeFromRaw("").has_value());
}

}  // namespace
}  // namespace voltaro::telemetry
