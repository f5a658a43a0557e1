/*
 * Decides whether two battery readings differ enough to publish and turns the remaining time into
 * text. The comparison goes from exact checks on flags, levels and counts to tolerant ones on
 * voltage, power and temperature, returning at the first difference. Time stamps aren't compared,
 * so a reading that differs only in when it was taken counts as unchanged. Both text forms draw on
 * remainingMinutes, which keeps them in agreement about when there is nothing to show.
 */
#include "app/telemetry/battery_status.h"

#include <cmath>

#include "platform/runtime.h"

namespace voltaro::telemetry {

namespace {

SampleTime currentTime() {
    if (!platform::Runtime::hasCurrent()) return {};
    return SampleTime::now(platform::Runtime::current().clock());
}

// Exact comparison: a NaN on either side counts as a change.
bool changedExactly(double a, double b) {
    return std::isnan(a) || std::isnan(b) || a != b;
}

// Tolerant comparison: only a difference strictly beyond the tolerance counts; a NaN never does.
bool changedBeyond(double a, double b, double tolerance) {
    if (std::isnan(a) || std::isnan(b)) return false;
    return std::fabs(a - b) > tolerance;
}

}  // namespace

BatteryStatus::BatteryStatus() : timestamp(currentTime()) {}

BatteryStatus::BatteryStatus(const platform::Clock& clock) : timestamp(SampleTime::now(clock)) {}

bool BatteryStatus::isDifferent(const BatteryStatus& o) const {
    if (hasBatterySample != o.hasBatterySample) return true;
    if (changedExactly(percentage, o.percentage) || changedExactly(macOSPercentage, o.macOSPercentage) ||
        changedExactly(hardwarePercentage, o.hardwarePercentage))
        return true;
    if (isCharging != o.isCharging || isPluggedIn != o.isPluggedIn || isFullyCharged != o.isFullyCharged ||
        isBatterySupplyingSystem != o.isBatterySupplyingSystem)
        return true;
    // Amperage is exact, so a change of 1 mA is enough, even where the power derived from it stays
    // within tolerance.
    if (amperage != o.amperage || adapterWattage != o.adapterWattage) return true;
    if (hasLivePowerTelemetry != o.hasLivePowerTelemetry || hasPowerBreakdown != o.hasPowerBreakdown ||
        hasSoCPower != o.hasSoCPower || hasDisplayPower != o.hasDisplayPower || hasUSBPower != o.hasUSBPower ||
        hasCPUPower != o.hasCPUPower || hasGPUPower != o.hasGPUPower ||
        powerBreakdownIsEstimated != o.powerBreakdownIsEstimated)
        return true;
    if (currentCapacity != o.currentCapacity || maxCapacity != o.maxCapacity || cycleCount != o.cycleCount) return true;
    if (timeToFull != o.timeToFull || timeToEmpty != o.timeToEmpty || isLowPowerMode != o.isLowPowerMode) return true;

    if (powerChannels != o.powerChannels || typeCPorts != o.typeCPorts) return true;

    using namespace StatusTolerance;
    // With a tolerance of 0.01 V, a move from 12.000 to 12.008 is ignored and one to 12.020
    // counts.
    if (changedBeyond(voltage, o.voltage, Voltage)) return true;
    if (changedBeyond(power, o.power, Power) || changedBeyond(adapterInputPower, o.adapterInputPower, Power) ||
        changedBeyond(systemLoadPower, o.systemLoadPower, Power) ||
        changedBeyond(batteryChargePower, o.batteryChargePower, Power))
        return true;
    if (changedBeyond(temperature, o.temperature, Temperature)) return true;
    // The flags were found equal above, so the component values are skipped only when neither
    // record has a breakdown.
    if (hasPowerBreakdown && o.hasPowerBreakdown) {
        if (changedBeyond(displayPower, o.displayPower, Power) || changedBeyond(socPower, o.socPower, Power) ||
            changedBeyond(cpuPower, o.cpuPower, Power) || changedBeyond(gpuPower, o.gpuPower, Power) ||
            changedBeyond(otherPower, o.otherPower, Power) || changedBeyond(usbPower, o.usbPower, Power))
            return true;
    }
    return false;
}

// On external power without charging there is no time to give, whatever timeToFull holds. A stored
// 0 means unknown and, like a negative value, also gives none.
std::optional<std::int64_t> BatteryStatus::remainingMinutes() const {
    std::int64_t minutes = 0;
    if (isPluggedIn) {
        if (!isCharging) return std::nullopt;
        minutes = timeToFull;
    } else {
        minutes = timeToEmpty;
    }
    if (minutes < 1) return std::nullopt;
    return minutes;
}

std::string BatteryStatus::menubarTimeText() const {
    auto minutes = remainingMinutes();
    if (!minutes) return "--";
    // Minutes aren't zero-padded, and the hours stay even when 0: 45 minutes read 0h45m.
    return std::to_string(*minutes / 60) + "h" + std::to_string(*minutes % 60) + "m";
}

std::string BatteryStatus::chineseTimeText() const {
    auto minutes = remainingMinutes();
    if (!minutes) return "--";
    // Below an hour the hours are left out, as in 45 分钟, while exactly 60 gives 1 小时 0 分.
    if (*minutes < 60) return std::to_string(*minutes) + " 分钟";
    return std::to_string(*minutes / 60) + " 小时 " + std::to_string(*minutes % 60) + " 分";
}

}  // namespace voltaro::telemetry
