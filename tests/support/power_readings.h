#pragma once
// Battery readings for the power-flow tests and shots, as the battery service publishes them
// with live telemetry: on the adapter, on the battery, a measured breakdown and a port's output.
// A test changes the fields its case is about after making one.
#include <cstdint>
#include <optional>
#include <string>

#include "app/telemetry/battery_status.h"

namespace voltaro::testing {

// On the adapter: what it gives, what goes into the battery (negative: out of it) and the load.
inline telemetry::BatteryStatus adapterReading(double adapterWatts, double chargeWatts, double loadWatts) {
    telemetry::BatteryStatus s;
    s.isPluggedIn = true;
    s.hasLivePowerTelemetry = true;
    s.adapterInputPower = adapterWatts;
    s.batteryChargePower = chargeWatts;
    s.systemLoadPower = loadWatts;
    return s;
}

// On the battery, which supplies the whole load.
inline telemetry::BatteryStatus batteryReading(double loadWatts) {
    telemetry::BatteryStatus s;
    s.hasLivePowerTelemetry = true;
    s.batteryChargePower = -loadWatts;
    s.systemLoadPower = loadWatts;
    s.isBatterySupplyingSystem = true;
    return s;
}

// The energy channels' shares in watts; no GPU figure when the channel is not reported.
struct MeasuredBreakdown {
    double cpu = 0;
    std::optional<double> gpu;
    double display = 0;
    double usb = 0;
    double other = 0;
};

// A figure of 0 W counts as not measured, but for the display; SoC = CPU + GPU.
inline void setBreakdown(telemetry::BatteryStatus& s, const MeasuredBreakdown& b) {
    s.hasPowerBreakdown = true;
    s.cpuPower = b.cpu;
    s.hasCPUPower = b.cpu > 0;
    s.gpuPower = b.gpu.value_or(0);
    s.hasGPUPower = b.gpu.has_value();
    s.socPower = b.cpu + b.gpu.value_or(0);
    s.hasSoCPower = s.socPower > 0;
    s.displayPower = b.display;
    s.hasDisplayPower = true;
    s.usbPower = b.usb;
    s.hasUSBPower = b.usb > 0;
    s.otherPower = b.other;
}

// A port and what it measures going out (none: not measured).
inline telemetry::TypeCPortInfo outputPort(std::int64_t number, std::string description, std::optional<double> watts) {
    telemetry::TypeCPortInfo p;
    p.portNumber = number;
    p.portTypeDescription = std::move(description);
    p.measuredOutboundWatts = watts;
    return p;
}

}  // namespace voltaro::testing
