/*
 * Turns a power display state and calibration values into the exact strings and fractions the
 * cards show. A reading passes through two stages: powerChips decides whether it applies to the
 * present power source, leaving it empty if not, and watts turns the result into text. The
 * functions hold no state, so equal input gives equal output apart from the locale used for dates.
 */
#include "app/window/dashboard/dashboard_power_cards.h"

#include <algorithm>
#include <cmath>

#include "app/telemetry/power_flow.h"
#include "platform/calendar.h"
#include "platform/format.h"

namespace voltaro::window {

namespace {

std::string watts(std::optional<double> value) {
    // The finite check also catches NaN and infinity, which would otherwise be printed as words.
    if (!value || !std::isfinite(*value)) return "—";
    return platform::formatC("%.1f W", *value);
}

}  // namespace

std::vector<PowerChip> powerChips(const telemetry::PowerDisplayState& display) {
    const auto& s = display.status;
    bool live = s.hasLivePowerTelemetry;
    // The flow has its own gate, freshness, while the first three chips below depend on the
    // status's live flag.
    telemetry::MenuBarPowerFlow flow(s, telemetry::permitsLiveValues(display.freshness));

    std::optional<double> adapter, computer, battery;
    if (live && s.isPluggedIn) adapter = s.adapterInputPower;
    if (live) computer = s.systemLoadPower;
    if (live)
        battery = std::abs(s.batteryChargePower);
    else if (!s.isPluggedIn)
        battery = std::abs(s.power);
    // Presence decides, not size: a CPU reading of 0 W is still preferred to flow.soc.
    std::optional<double> cpu = flow.cpu ? flow.cpu : flow.soc;
    std::optional<double> other;
    // The display's share is folded in here: a remainder of 3.2 and a display of 1.5 give "4.7 W".
    // Without a remainder the chip stays empty, even if the display is known.
    if (flow.remainder) other = *flow.remainder + flow.display.value_or(0);

    return {
        {"bolt.fill", 0.99, 0.85, 0.39, "电源适配器", watts(adapter)},
        {"laptopcomputer", 0.35, 0.63, 0.99, "MacBook", watts(computer)},
        {"battery.100.bolt", 0.49, 0.78, 0.53, "电池", watts(battery)},
        {"cpu", 0.62, 0.47, 0.95, "CPU", watts(cpu)},
        {"square.grid.3x3", 0.3, 0.72, 0.86, "GPU", watts(flow.gpu)},
        {"cable.connector", 0.45, 0.47, 0.5, "USB", watts(flow.usb)},
        {"ellipsis.circle", 0.42, 0.55, 0.72, "其他", watts(other)},
    };
}

std::string lastCalibrationText(const std::optional<platform::Date>& date) {
    if (!date) return "-";
    auto text = platform::calendar::shortDateTimeText(*date);
    return text.empty() ? "-" : text;
}

double calibrationFraction(double progress) {
    if (!std::isfinite(progress)) return 0;
    // A progress of 42 gives 0.42, while 130 gives 1 and -5 gives 0.
    return std::clamp(progress / 100.0, 0.0, 1.0);
}

std::string calibrationProgressText(double progress) {
    double shown = std::isfinite(progress) ? std::clamp(progress, 0.0, 100.0) : 0;
    return "校准进行中 " + std::to_string(static_cast<int>(shown)) + "%";
}

}  // namespace voltaro::window
