/*
 * Formats one BatteryStatus into display rows, holding no state between calls. specTables is the
 * entry that gathers the three row builders and attaches the adapter note. Live power telemetry,
 * when present, decides which power fields are shown and whether some cells show a dash.
 */
#include "app/window/dashboard/dashboard_data_tables.h"

#include <cmath>
#include <cstdlib>

#include "platform/format.h"

namespace voltaro::window {

using telemetry::BatteryStatus;

std::vector<SpecTableRow> batterySpecRows(const BatteryStatus& s) {
    bool live = s.hasLivePowerTelemetry;
    // The sign is dropped, so charging and discharging read alike: -1500 shows as 1.5 A.
    double amps = std::abs(static_cast<double>(s.amperage)) / 1000.0;
    double power = std::abs(live ? s.batteryChargePower : s.power);
    return {
        {"电流:", platform::formatC("%.1f A", amps)},
        {"电压:", platform::formatC("%.2f V", s.voltage)},
        {"功率:", platform::formatC("%.2f W", power)},
        {"系统负载:", live ? platform::formatC("%.2f W", s.systemLoadPower) : kEmDash},
        {"低电量模式:", s.isLowPowerMode ? "已开启" : "已关闭"},
        {"电池充电:", std::to_string(s.currentCapacity) + " mAh"},
    };
}

std::vector<SpecTableRow> batteryHealthRows(const BatteryStatus& s) {
    // NaN compares false with everything, so it needs its own test to count as a warning. Exactly
    // 45 is still Normal.
    bool warning = std::isnan(s.temperature) || s.temperature > 45;
    return {
        {"设计容量:", std::to_string(s.designCapacity) + " mAh  100 %"},
        {"最大容量:", std::to_string(s.maxCapacity) + " mAh  " + platform::formatC("%.0f", s.healthPercentage) + " %"},
        {"macOS 状态:", warning ? "Warning" : "Normal"},
        {"循环次数:", std::to_string(s.cycleCount)},
        {"电池序列号:", s.serialNumber.empty() ? kEmDash : s.serialNumber},
    };
}

// Unplugged gives three dashed rows, while plugged in with the battery supplying the system gives
// none. Otherwise each cell pairs a present value with a rated one.
std::vector<SpecTableRow> adapterSpecRows(const BatteryStatus& s) {
    if (!s.isPluggedIn) return {{"电流:", kEmDash}, {"电压:", kEmDash}, {"功率:", kEmDash}};
    if (s.isBatterySupplyingSystem) return {};
    bool live = s.hasLivePowerTelemetry;
    // The fallback of 20 also keeps the division below away from zero. With live input of 45 W and
    // no reported current, it gives 45 / 20 = 2.25 A.
    double volts = s.adapterVoltage > 0 ? s.adapterVoltage : 20;
    std::optional<double> amps;
    if (s.adapterCurrent > 0)
        amps = s.adapterCurrent;
    else if (live)
        amps = s.adapterInputPower / volts;
    std::int64_t rated = s.adapterWattage;
    // The rated current assumes a 20 V rating, as the adapter reports only its watts.
    double ratedAmps = rated > 0 ? static_cast<double>(rated) / 20.0 : 0;

    // No current, or one that isn't positive, becomes a single dash without the rated part.
    std::string current = amps && *amps > 0 ? platform::formatC("%.2f A 的 %.2f A", *amps, ratedAmps) : kEmDash;
    std::string power;
    if (rated <= 0)
        power = kEmDash;
    else if (live)
        power = platform::formatC("%.2f W 的 %lld W", s.adapterInputPower, static_cast<long long>(rated));
    else
        power = std::string(kEmDash) + " 的 " + std::to_string(rated) + " W";
    return {
        {"适配器名称:", s.adapterDescription.empty() ? kEmDash : s.adapterDescription},
        {"电流:", current},
        {"电压:", platform::formatC("%.2f V 的 %.0f V", volts, 20.0)},
        {"功率:", power},
    };
}

std::vector<SpecTable> specTables(const BatteryStatus& s) {
    std::optional<std::string> note;
    // This condition covers the two early returns of adapterSpecRows and has to change together
    // with them, or the note and the rows would disagree.
    if (!s.isPluggedIn || s.isBatterySupplyingSystem) note = kAdapterUnavailableNote;
    return {
        {"电池规格", "bolt.fill", batterySpecRows(s), std::nullopt},
        {"电池健康", "heart.fill", batteryHealthRows(s), std::nullopt},
        {"电源适配器规格", "powerplug.fill", adapterSpecRows(s), note},
    };
}

}  // namespace voltaro::window
