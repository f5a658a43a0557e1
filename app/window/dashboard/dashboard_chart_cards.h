#pragma once
// What the five history cards of the dashboard feed their charts and show in their headers:
// the series of each (history, metric, value window, time window, dashed line), the header
// texts with their fallbacks, the duration text, and the power card's window: its samples,
// their mean and the picker. "now" is the moment of the render, so the 24-hour windows slide.
// Pure.
#include <optional>
#include <string>
#include <vector>

#include "app/telemetry/battery_history.h"
#include "app/telemetry/battery_status.h"
#include "app/window/dashboard/dashboard_chart_series.h"
#include "platform/user_defaults.h"

namespace voltaro::window {

enum class DashboardChartKind { level, temperature, watts, capacity, cycles };

inline constexpr double kHistoryWindowSeconds = 86400;
inline constexpr const char* kPowerWindowKey = "powerConsumptionTimePeriod";
inline constexpr double kDefaultPowerWindowSeconds = 900;
inline constexpr const char* kPowerWindowTooltip = "统计时间窗：平均值与大数值基于该时间段内的功率样本";

struct PowerWindowOption {
    double seconds;
    const char* label;
};
inline constexpr PowerWindowOption kPowerWindowOptions[] = {{300, "5 m"}, {900, "15 m"}, {1800, "30 m"}};

// "--" below 1 minute, else hours "小时" minutes "分钟" without leading zeros (95: 1小时35分钟).
std::string durationText(std::int64_t minutes);

std::vector<DashboardChartSample> chartSamples(const std::vector<telemetry::LevelSample>& history);
std::vector<DashboardChartSample> chartSamples(const std::vector<telemetry::MetricSample>& history);

// The finite samples at or after now − window, in stored order.
std::vector<DashboardChartSample> windowSamples(const std::vector<telemetry::MetricSample>& history,
                                                double windowSeconds, platform::Date now);
std::optional<double> windowAverage(const std::vector<DashboardChartSample>& samples);

// The stored window: the number under the key (900 when missing or not finite).
double storedPowerWindow(const platform::UserDefaults& defaults);
void storePowerWindow(platform::UserDefaults& defaults, double seconds);
// The label of the option equal to the window, else "15 m"; the index of that option, if any.
std::string powerWindowLabel(double windowSeconds);
std::optional<std::size_t> checkedPowerWindowOption(double windowSeconds);

// One card's chart: its series and the dashed line's value.
struct DashboardChartInput {
    DashboardChartSeries series;
    std::optional<double> dashedLine;
};

struct DashboardHistories {
    const std::vector<telemetry::LevelSample>& level;
    const std::vector<telemetry::MetricSample>& temperature;
    const std::vector<telemetry::MetricSample>& watts;
    const std::vector<telemetry::MetricSample>& capacity;
    const std::vector<telemetry::MetricSample>& cycles;
};

DashboardChartInput chartInput(DashboardChartKind kind, const DashboardHistories& histories, int chargeLimit,
                               double powerWindowSeconds, platform::Date now);
// The whole card's tooltip (level and temperature only).
std::optional<std::string> chartTooltip(DashboardChartKind kind);

// The header texts of each card.
struct LevelHeader {
    std::string timeToFull;  // after "满员时间"
    std::string level;
    std::string symbol;
};
LevelHeader levelHeader(const telemetry::BatteryStatus& status);
std::string temperatureHeaderText(const telemetry::BatteryStatus& status);
struct WattsHeader {
    std::optional<std::string> timeToEmpty;  // with "剩余时间" and the clock, only from 1 minute
    std::string average;
};
WattsHeader wattsHeader(const telemetry::BatteryStatus& status, std::optional<double> average);
std::string capacityHeaderText(const telemetry::BatteryStatus& status);
std::string cycleHeaderText(const telemetry::BatteryStatus& status);

}  // namespace voltaro::window
