/*
 * Derives from one BatteryStatus where the power comes from and how the load splits, then turns
 * that into labelled input and output rows. MenuBarPowerFlow sets the battery figure first, then
 * source and load, then the port output, and fits the shares last, because later stages read what
 * earlier ones set. A split that fails a check is left out while source, load and port output
 * stay. PowerFlowComponents builds its rows from that finished flow.
 */
#include "app/telemetry/power_flow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "platform/format.h"

namespace voltaro::telemetry {

namespace {

// Finite and not negative; a negative zero is usable.
bool usable(double value) {
    return std::isfinite(value) && value >= 0;
}

std::optional<double> ifUsable(double value) {
    if (usable(value)) return value;
    return std::nullopt;
}

double orZero(const std::optional<double>& value) {
    return value.value_or(0.0);
}

// Ports whose measured output counts: present, finite and at least 1 W.
bool countsAsSupplying(const TypeCPortInfo& port) {
    const auto& watts = port.measuredOutboundWatts;
    return watts && std::isfinite(*watts) && *watts >= 1.0;
}

// Needs flow.battery already set and finite. Without live telemetry the battery magnitude stands
// for both source and load off mains, while on mains the load stays absent.
void setSourceAndLoad(MenuBarPowerFlow& flow, const BatteryStatus& status) {
    const bool live = status.hasLivePowerTelemetry;
    const double batteryMagnitude = std::fabs(flow.battery);
    // Adapter and battery feed the computer together here, so the source is the whole load: 30 W
    // from the adapter, -10 W at the battery and a 40 W load give 40 W for both. A load below the
    // battery magnitude cannot be that total and falls through.
    if (status.isPluggedIn && status.isBatterySupplyingSystem && live && usable(status.adapterInputPower) &&
        status.adapterInputPower > 1.0 && usable(status.systemLoadPower) &&
        status.systemLoadPower >= batteryMagnitude) {
        flow.source = status.systemLoadPower;
        flow.load = status.systemLoadPower;
        return;
    }
    if (status.isPluggedIn && !status.isBatterySupplyingSystem) {
        if (live) {
            flow.source = ifUsable(status.adapterInputPower);
            flow.load = ifUsable(status.systemLoadPower);
        }
        return;
    }
    flow.source = batteryMagnitude;
    if (live) {
        flow.load = ifUsable(status.systemLoadPower);
    } else if (!status.isPluggedIn) {
        flow.load = batteryMagnitude;
    }
}

// Each counted port adds at least 1 W, so a zero sum means none counted and the result is absent,
// not 0 W. Ports giving 0.4 W and 7.5 W yield 7.5 W.
std::optional<double> portOutputOf(const std::vector<TypeCPortInfo>& ports) {
    double sum = 0;
    for (const auto& port : ports) {
        if (countsAsSupplying(port)) sum += *port.measuredOutboundWatts;
    }
    if (sum > 0) return sum;
    return std::nullopt;
}

double sharesSum(const MenuBarPowerFlow& flow) {
    return orZero(flow.cpu) + orZero(flow.gpu) + orZero(flow.display) + orZero(flow.usb);
}

// Leaves source, load, battery and portOutput alone, so the totals survive a dropped split.
void clearBreakdown(MenuBarPowerFlow& flow) {
    flow.soc.reset();
    flow.cpu.reset();
    flow.gpu.reset();
    flow.display.reset();
    flow.usb.reset();
    flow.remainder.reset();
}

// setShares relies on this check, since it can divide by the measured sum and dereference
// flow.load. One negative or non-finite part rejects the whole split.
bool breakdownIsUsable(const BatteryStatus& status, const MenuBarPowerFlow& flow) {
    if (!status.hasPowerBreakdown) return false;
    if (!usable(status.displayPower) || !usable(status.socPower) || !usable(status.usbPower) ||
        !usable(status.otherPower)) {
        return false;
    }
    const double measured = status.displayPower + status.socPower + status.usbPower + status.otherPower;
    return measured > 0 && flow.load && *flow.load > 0;
}

void setShares(MenuBarPowerFlow& flow, const BatteryStatus& status) {
    const double measured = status.displayPower + status.socPower + status.usbPower + status.otherPower;
    // An estimated split is scaled until its parts add up to the load: parts totalling 16 W under
    // a 20 W load give k = 1.25, so a 4 W display becomes 5 W.
    const double k = flow.isEstimated ? *flow.load / measured : 1.0;
    if (status.hasDisplayPower || status.displayPower > 0) flow.display = status.displayPower * k;
    if (status.hasUSBPower || status.usbPower > 0) flow.usb = status.usbPower * k;
    // The GPU share is set before the CPU because the fallback below subtracts it from the chip
    // total: 12 W of SoC with 3 W of GPU leaves 9 W.
    if (status.hasGPUPower && status.gpuPower > 0) flow.gpu = status.gpuPower * k;
    if (status.hasCPUPower && status.cpuPower > 0) {
        flow.cpu = status.cpuPower * k;
    } else if (status.hasSoCPower || status.socPower > 0) {
        flow.cpu = std::max(status.socPower * k - orZero(flow.gpu), 0.0);
    }
    if (const double soc = status.socPower * k; soc > 0) flow.soc = soc;
}

// Fits the shares into the budget: a small excess is taken from the CPU, then the GPU; a large
// one means the shares do not belong to this load and the breakdown is dropped.
void fitSharesToBudget(MenuBarPowerFlow& flow) {
    // Port output is part of the load but not of these shares, so it comes off a measured split's
    // budget: 20 W with 5 W going out leaves 15 W and a 0.75 W tolerance. Shares of 15.6 W then
    // lose 0.6 W from the CPU, and shares of 16 W are dropped. An estimated split was scaled to
    // the whole load and is fitted to it.
    const double budget =
        (flow.portOutput && !flow.isEstimated) ? std::max(*flow.load - *flow.portOutput, 0.0) : *flow.load;
    constexpr double kEpsilon = 0.000001;
    double used = sharesSum(flow);
    if (used > budget + splitTolerance(budget)) {
        clearBreakdown(flow);
        return;
    }
    if (used > budget + kEpsilon) {
        flow.cpu = std::max(orZero(flow.cpu) - (used - budget), 0.0);
        used = sharesSum(flow);
        if (used > budget + kEpsilon) {
            flow.gpu = std::max(orZero(flow.gpu) - (used - budget), 0.0);
            used = sharesSum(flow);
        }
    }
    // Display and USB are not cut, so they can still exceed the budget within the tolerance; the
    // clamp keeps the remainder from going negative.
    flow.remainder = std::max(budget - used, 0.0);
}

// Dereferences the measured output, so it may only be given ports that countsAsSupplying accepts.
std::string portItem(const TypeCPortInfo& port) {
    return port.displayName() + " " + platform::formatC("%.2f", *port.measuredOutboundWatts) + " W";
}

std::string portOutputExplanation(const std::vector<TypeCPortInfo>& ports) {
    std::string text = PowerFlowText::PortOutputPrefix;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) text += PowerFlowText::PortOutputSeparator;
        text += portItem(ports[i]);
    }
    text += PowerFlowText::PortOutputSuffix;
    return text;
}

// Both lookups read this table. A new enumerator needs an entry, or rawValue returns an empty view
// for it.
constexpr std::array<std::pair<PowerFlowNode, std::string_view>, 10> kRawValues{{
    {PowerFlowNode::battery, "battery"},
    {PowerFlowNode::adapter, "adapter"},
    {PowerFlowNode::macbook, "macbook"},
    {PowerFlowNode::soc, "soc"},
    {PowerFlowNode::cpu, "cpu"},
    {PowerFlowNode::gpu, "gpu"},
    {PowerFlowNode::usb, "usb"},
    {PowerFlowNode::portOutput, "portOutput"},
    {PowerFlowNode::display, "display"},
    {PowerFlowNode::other, "other"},
}};

}  // namespace

// The floor applies below 10 W: a 6 W load allows 0.5 W instead of 0.3 W, while a 40 W load allows
// 2 W.
double splitTolerance(double load) {
    return std::max(0.05 * load, 0.5);
}

// Tests the distance in both directions: for a 40 W load, a split of 38.5 W belongs and one of 37
// W does not. NaN gives false.
bool splitBelongsTo(double splitLoad, double load) {
    return std::fabs(splitLoad - load) <= splitTolerance(load);
}

MenuBarPowerFlow::MenuBarPowerFlow(const BatteryStatus& status, bool permitsLiveValues) {
    // Leaves battery at 0, which a reader can tell from a real zero only by permitsLiveValues.
    if (!permitsLiveValues) return;
    battery = status.hasLivePowerTelemetry ? status.batteryChargePower : status.power;
    if (!std::isfinite(battery)) battery = 0;
    setSourceAndLoad(*this, status);
    portOutput = portOutputOf(status.typeCPorts);
    isEstimated = status.powerBreakdownIsEstimated;
    if (!breakdownIsUsable(status, *this)) return;
    setShares(*this, status);
    fitSharesToBudget(*this);
}

std::string_view rawValue(PowerFlowNode node) {
    for (const auto& [candidate, raw] : kRawValues) {
        if (candidate == node) return raw;
    }
    return {};
}

std::optional<PowerFlowNode> powerFlowNodeFromRaw(std::string_view raw) {
    for (const auto& [node, candidate] : kRawValues) {
        if (candidate == raw) return node;
    }
    return std::nullopt;
}

std::string_view title(PowerFlowNode node) {
    switch (node) {
        case PowerFlowNode::battery:
            return "电池";
        case PowerFlowNode::adapter:
            return "电源适配器";
        case PowerFlowNode::macbook:
            return "MacBook";
        // Where no separate CPU value exists the CPU output shows the chip total.
        case PowerFlowNode::soc:
            return "CPU";
        case PowerFlowNode::cpu:
            return "CPU";
        case PowerFlowNode::gpu:
            return "GPU";
        case PowerFlowNode::usb:
            return "USB / 外设";
        case PowerFlowNode::portOutput:
            return "接口供电";
        case PowerFlowNode::display:
            return "显示子系统";
        case PowerFlowNode::other:
            return "其他硬件";
    }
    return {};
}

PowerFlowComponents::PowerFlowComponents(const BatteryStatus& status, bool permitsLiveValues)
    : flow(status, permitsLiveValues), channels(status.powerChannels), channelsSampleAt(status.powerChannelsSampleAt) {
    hasBreakdown = flow.cpu || flow.gpu || flow.display || flow.usb;
    // Uses the same test as portOutputOf, so the ports named in the explanation are the ones whose
    // watts were summed.
    for (const auto& port : status.typeCPorts) {
        if (countsAsSupplying(port)) supplyingPorts.push_back(port);
    }

    if (status.isPluggedIn && !status.isBatterySupplyingSystem) {
        inputs.push_back({PowerFlowNode::adapter, flow.source, PowerFlowText::Adapter});
    } else {
        std::optional<double> batteryWatts;
        if (permitsLiveValues) batteryWatts = std::fabs(flow.battery);
        inputs.push_back({PowerFlowNode::battery, batteryWatts, PowerFlowText::Battery});
        // The adapter row carries its own input, because flow.source can already be the combined
        // load.
        if (permitsLiveValues && status.isPluggedIn && status.hasLivePowerTelemetry && flow.battery < -0.1 &&
            status.adapterInputPower > 1.0) {
            inputs.push_back({PowerFlowNode::adapter, status.adapterInputPower, PowerFlowText::Adapter});
        }
    }

    const std::optional<double> cpuWatts = flow.cpu ? flow.cpu : flow.soc;
    const char* cpuText = !cpuWatts          ? PowerFlowText::CpuPending
                          : flow.isEstimated ? PowerFlowText::CpuEstimated
                                             : PowerFlowText::CpuMeasured;
    outputs.push_back({PowerFlowNode::cpu, cpuWatts, cpuText});
    outputs.push_back(
        {PowerFlowNode::gpu, flow.gpu, flow.gpu ? PowerFlowText::GpuMeasured : PowerFlowText::GpuMissing});
    if (flow.usb) outputs.push_back({PowerFlowNode::usb, flow.usb, PowerFlowText::Usb});
    if (flow.portOutput) {
        outputs.push_back({PowerFlowNode::portOutput, flow.portOutput, portOutputExplanation(supplyingPorts)});
    }
    if (hasBreakdown) {
        // The display has no row of its own, so its share is added here: a 3 W remainder and a 4 W
        // display show as 7 W.
        outputs.push_back(
            {PowerFlowNode::other, orZero(flow.remainder) + orZero(flow.display), PowerFlowText::OtherRemainder});
    } else {
        std::optional<double> otherWatts;
        // Port output has its own row and must not count twice: a 20 W load with 7.5 W going out
        // leaves 12.5 W.
        if (flow.load) otherWatts = std::max(*flow.load - orZero(flow.portOutput), 0.0);
        outputs.push_back({PowerFlowNode::other, otherWatts, PowerFlowText::OtherLoad});
    }
}

std::vector<PowerFlowComponent> PowerFlowComponents::visibleOutputs() const {
    std::vector<PowerFlowComponent> visible;
    for (const auto& output : outputs) {
        const bool always = output.node == PowerFlowNode::cpu || output.node == PowerFlowNode::gpu;
        // An absent value fails this test too, so the "other" row disappears while the load is
        // unknown.
        if (always || (output.watts && *output.watts > 0.1)) visible.push_back(output);
    }
    return visible;
}

}  // namespace voltaro::telemetry
