/*
 * Turns one battery reading into ready-made label and value texts. healthRows and specsRows lay
 * out the columns and leave capacity, adapter current and adapter power to small functions of
 * their own, which fall back to kNoValue when the figures they need are zero or below. specsRows
 * swaps its whole right column when the adapter is absent or the battery supplies the system.
 */
#include "app/views/popover_info_rows.h"

#include <cmath>

#include "platform/format.h"

namespace voltaro::views {

using platform::formatC;

// Lower bounds are inclusive and tested from the top down: 85 is 良好, 84.9 falls through to 一般.
std::string healthRating(double h) {
    if (h >= 95) return "极佳";
    if (h >= 85) return "良好";
    if (h >= 70) return "一般";
    if (h >= 50) return "较差";
    return "需更换";
}

std::string capacityText(const telemetry::BatteryStatus& s) {
    if (s.maxCapacity <= 0) return kNoValue;
    // Without a design capacity the maximum stands alone, rather than over a zero.
    if (s.designCapacity <= 0) return std::to_string(s.maxCapacity) + " mAh";
    return std::to_string(s.maxCapacity) + "/" + std::to_string(s.designCapacity) + " mAh";
}

double actualVoltage(const telemetry::BatteryStatus& s) {
    // Without a reading the adapter is taken to deliver 20 V.
    return s.adapterVoltage > 0 ? s.adapterVoltage : 20.0;
}

std::string adapterCurrentText(const telemetry::BatteryStatus& s) {
    double current = 0;
    if (s.adapterCurrent > 0)
        current = s.adapterCurrent;
    else if (s.hasLivePowerTelemetry)
        current = s.adapterInputPower / actualVoltage(s);
    return current > 0 ? formatC("%.2f A", current) : kNoValue;
}

std::string adapterPowerText(const telemetry::BatteryStatus& s) {
    // The measured input needs live telemetry; otherwise the rated wattage is shown after a dash.
    if (s.hasLivePowerTelemetry && s.adapterWattage > 0)
        return formatC("%.2f W 的 %d W", s.adapterInputPower, int(s.adapterWattage));
    if (s.adapterWattage > 0) return std::string(kNoValue) + " 的 " + std::to_string(s.adapterWattage) + " W";
    return kNoValue;
}

InfoWidgetRows healthRows(const telemetry::BatteryStatus& s) {
    InfoWidgetRows out;
    out.symbol = "heart.text.square";
    out.title = "电池健康：";
    out.spacing = 5;
    out.left = {{{"健康度", formatC("%.1f%%", s.healthPercentage)},
                 {"状况", healthRating(s.healthPercentage)},
                 {"温度", s.temperature > 0 ? formatC("%.1f °C", s.temperature) : std::string(kNoValue)}}};
    out.right = {{{"循环次数", std::to_string(s.cycleCount)},
                  {"设计循环", std::to_string(s.designCycleCount)},
                  {"容量", capacityText(s)}}};
    return out;
}

InfoWidgetRows specsRows(const telemetry::BatteryStatus& s) {
    InfoWidgetRows out;
    out.symbol = "list.bullet.rectangle";
    out.title = "规格：";
    out.spacing = 6;
    double battery = s.hasLivePowerTelemetry ? s.batteryChargePower : s.power;
    // The sign is dropped and milliamps become amps: -1234 reads as 1.2 A.
    out.left = {{{"电流", formatC("%.1f A", std::abs(double(s.amperage)) / 1000.0)},
                 {"电压", formatC("%.2f V", s.voltage)},
                 {"电池", formatC("%.2f W", std::abs(battery))}}};
    // Being plugged in is not enough: when the battery still supplies the system, the other column
    // appears and its last row says 放电中.
    if (s.isPluggedIn && !s.isBatterySupplyingSystem)
        out.right = {{{"适配器", adapterCurrentText(s)},
                      {"适配电压", formatC("%.2f V", actualVoltage(s))},
                      {"适配器功率", adapterPowerText(s)}}};
    else
        out.right = {{{"适配器", "未连接"},
                      {"当前负载", formatC("%.2f W", s.hasLivePowerTelemetry ? s.systemLoadPower : 0.0)},
                      {"电源", s.isPluggedIn ? "放电中" : "电池"}}};
    return out;
}

}  // namespace voltaro::views
