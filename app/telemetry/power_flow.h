#pragma once
// The power-flow model: where the computer's power comes from (adapter, battery), how large the
// whole load is, and how the load divides into CPU, GPU, display, USB and peripherals, power
// handed out through USB-C ports, and a remainder. Pure values derived from one BatteryStatus by
// fixed rules with plausibility checks; the power-flow diagram, its details and the dashboard
// card draw these, and the display pipeline re-derives its breakdown through MenuBarPowerFlow.
// An absent value means nothing is known; it is never the same as 0 W.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/telemetry/battery_status.h"

namespace voltaro::telemetry {

struct MenuBarPowerFlow {
    std::optional<double> source;
    std::optional<double> load;
    double battery = 0;
    std::optional<double> soc;
    std::optional<double> cpu;
    std::optional<double> gpu;
    std::optional<double> display;
    std::optional<double> usb;
    std::optional<double> portOutput;
    std::optional<double> remainder;
    bool isEstimated = false;

    MenuBarPowerFlow() = default;
    // permitsLiveValues: whether the display pipeline's freshness is fresh or held.
    MenuBarPowerFlow(const BatteryStatus& status, bool permitsLiveValues);

    bool operator==(const MenuBarPowerFlow&) const = default;
};

// How far shares may exceed the load they are fitted to and still belong to it: 5 % of the
// load, at least 0.5 W. A split of a load further away than this belongs to another load.
double splitTolerance(double load);
// Whether a split made of `splitLoad` watts belongs to the total `load`, so the two may be
// shown together.
bool splitBelongsTo(double splitLoad, double load);

enum class PowerFlowNode { battery, adapter, macbook, soc, cpu, gpu, usb, portOutput, display, other };

std::string_view rawValue(PowerFlowNode node);
std::optional<PowerFlowNode> powerFlowNodeFromRaw(std::string_view raw);
std::string_view title(PowerFlowNode node);

struct PowerFlowComponent {
    PowerFlowNode node = PowerFlowNode::other;
    std::optional<double> watts;
    std::string explanation;

    std::string_view id() const { return rawValue(node); }
    bool operator==(const PowerFlowComponent&) const = default;
};

// The fixed explanation texts the views show beside each value.
namespace PowerFlowText {
inline constexpr const char* Adapter = "适配器实际输入，非额定或PD协商上限";
inline constexpr const char* Battery = "电池向电脑供电";
inline constexpr const char* CpuPending = "尚未取得 CPU 分项，等待下一次功率采样";
inline constexpr const char* CpuEstimated =
    "按实测标定的余量比例估算（约 45%），不是电表值；GPU 已单列，ANE 与内存份额拆不出来";
inline constexpr const char* CpuMeasured = "CPU 能量通道（ECPU + PCPU）差分，不含 GPU、ANE 与内存";
inline constexpr const char* GpuMissing = "系统当前没有推进 GPU 能量通道，读不到瓦数（不当作 0 W）";
inline constexpr const char* GpuMeasured = "GPU 能量通道差分；CPU 与 GPU 共用一套供电，读数按能量通道归属而非独立电表";
inline constexpr const char* Usb = "PCIe/外设能量通道，非每个USB设备的独立电表";
inline constexpr const char* PortOutputPrefix = "Mac 经 USB-C 向外供电的实测值（";
inline constexpr const char* PortOutputSeparator = " · ";
inline constexpr const char* PortOutputSuffix = "），不是 PD 协商上限；接在电脑上的设备真实消耗，已从「其他硬件」扣除";
inline constexpr const char* OtherRemainder =
    "内存、SSD、风扇、无线、显示器（显示控制器）与供电损耗等没有独立电表的部分，按整机余量估算；不含 CPU / GPU / USB / "
    "接口供电已单列的分项";
inline constexpr const char* OtherLoad = "整机负载；系统尚未提供有效分项";
}  // namespace PowerFlowText

struct PowerFlowComponents {
    std::vector<PowerFlowComponent> inputs;
    std::vector<PowerFlowComponent> outputs;
    MenuBarPowerFlow flow;
    bool hasBreakdown = false;
    std::vector<PowerChannelReading> channels;
    std::optional<SampleTime> channelsSampleAt;
    std::vector<TypeCPortInfo> supplyingPorts;

    PowerFlowComponents() = default;
    PowerFlowComponents(const BatteryStatus& status, bool permitsLiveValues);

    // CPU and GPU always; every other output only with more than 0.1 W.
    std::vector<PowerFlowComponent> visibleOutputs() const;
};

}  // namespace voltaro::telemetry
