/*
 * Turns battery histories and a battery status into what the dashboard's cards show. For a chart,
 * chartInput picks one history by kind, converts it to chart samples and pairs the series with an
 * optional dashed line. The header functions work apart from that, formatting fields of the status
 * with "--" where a value is absent. Both meet at the watts average: chartInput computes one for
 * its dashed line, while wattsHeader prints the one its caller passes in.
 */
#include "app/window/dashboard/dashboard_chart_cards.h"

#include <cmath>

#include "platform/format.h"

namespace voltaro::window {

std::string durationText(std::int64_t minutes) {
    if (minutes < 1) return "--";
    // Both parts are written even when zero: 45 gives 0小时45分钟 and 60 gives 1小时0分钟.
    return std::to_string(minutes / 60) + "小时" + std::to_string(minutes % 60) + "分钟";
}

// Copies the whole history, old and non-finite samples included; a time window, where one applies,
// goes to the series separately.
std::vector<DashboardChartSample> chartSamples(const std::vector<telemetry::LevelSample>& history) {
    std::vector<DashboardChartSample> out;
    out.reserve(history.size());
    for (const auto& s : history) out.push_back({s.at, s.percentage});
    return out;
}

std::vector<DashboardChartSample> chartSamples(const std::vector<telemetry::MetricSample>& history) {
    std::vector<DashboardChartSample> out;
    out.reserve(history.size());
    for (const auto& s : history) out.push_back({s.at, s.value});
    return out;
}

// With now at 10000 s and a window of 900 s the cutoff is 9100: a sample at 9100 stays, one at
// 9099 goes. There is no upper bound, so samples stamped after now stay too.
std::vector<DashboardChartSample> windowSamples(const std::vector<telemetry::MetricSample>& history,
                                                double windowSeconds, platform::Date now) {
    // In seconds as doubles: a window edited outside the application may be huge.
    double cutoff = platform::secondsSince1970(now) - windowSeconds;
    std::vector<DashboardChartSample> out;
    for (const auto& s : history)
        if (platform::secondsSince1970(s.at) >= cutoff && std::isfinite(s.value)) out.push_back({s.at, s.value});
    return out;
}

// The mean counts samples, not the time between them. An empty window gives no value instead of
// dividing by zero.
std::optional<double> windowAverage(const std::vector<DashboardChartSample>& samples) {
    if (samples.empty()) return std::nullopt;
    double sum = 0;
    for (const auto& s : samples) sum += s.value;
    return sum / static_cast<double>(samples.size());
}

double storedPowerWindow(const platform::UserDefaults& defaults) {
    if (!defaults.contains(kPowerWindowKey)) return kDefaultPowerWindowSeconds;
    // A non-finite number (a hand-edited file) would make no window at all.
    double seconds = defaults.doubleValue(kPowerWindowKey);
    // Any finite number passes, including 0 and values the picker does not offer.
    return std::isfinite(seconds) ? seconds : kDefaultPowerWindowSeconds;
}

void storePowerWindow(platform::UserDefaults& defaults, double seconds) {
    (void)defaults.set(kPowerWindowKey, platform::Value(seconds));
}

// Exact comparison works because the options are whole numbers, which a double holds exactly; 600
// matches none.
std::optional<std::size_t> checkedPowerWindowOption(double windowSeconds) {
    for (std::size_t i = 0; i < std::size(kPowerWindowOptions); ++i)
        if (kPowerWindowOptions[i].seconds == windowSeconds) return i;
    return std::nullopt;
}

std::string powerWindowLabel(double windowSeconds) {
    auto index = checkedPowerWindowOption(windowSeconds);
    return index ? kPowerWindowOptions[*index].label : "15 m";
}

DashboardChartInput chartInput(DashboardChartKind kind, const DashboardHistories& h, int chargeLimit,
                               double powerWindowSeconds, platform::Date now) {
    // The cast is needed because std::chrono::seconds counts in integers and refuses a double.
    DateRange day{now - std::chrono::seconds(static_cast<long long>(kHistoryWindowSeconds)), now};
    switch (kind) {
        case DashboardChartKind::level:
            return {
                DashboardChartSeries(chartSamples(h.level), DashboardChartMetric::percentage, ChartRange{0, 100}, day),
                static_cast<double>(chargeLimit)};
        case DashboardChartKind::temperature:
            return {
                DashboardChartSeries(chartSamples(h.temperature), DashboardChartMetric::temperature, std::nullopt, day),
                std::nullopt};
        case DashboardChartKind::watts: {
            auto samples = windowSamples(h.watts, powerWindowSeconds, now);
            // The average must be taken before the samples are moved into the series.
            auto average = windowAverage(samples);
            return {DashboardChartSeries(std::move(samples), DashboardChartMetric::watts), average};
        }
        case DashboardChartKind::capacity:
            return {DashboardChartSeries(chartSamples(h.capacity), DashboardChartMetric::capacity), std::nullopt};
        case DashboardChartKind::cycles:
            return {DashboardChartSeries(chartSamples(h.cycles), DashboardChartMetric::cycles), std::nullopt};
    }
    // Reached only if kind holds a value outside the enumerators.
    return {DashboardChartSeries({}, DashboardChartMetric::percentage), std::nullopt};
}

std::optional<std::string> chartTooltip(DashboardChartKind kind) {
    if (kind == DashboardChartKind::level) return "最近24小时的电量历史；悬停查看时间与电量";
    if (kind == DashboardChartKind::temperature) return "最近24小时的电池温度；悬停查看时间与温度";
    return std::nullopt;
}

LevelHeader levelHeader(const telemetry::BatteryStatus& s) {
    // The time needs charging, but the symbol needs only the plug: plugged in without charging
    // shows "--" beside the bolt.
    return {s.isCharging && s.timeToFull > 0 ? durationText(s.timeToFull) : "--",
            platform::formatC("%.0f%%", s.percentage), s.isPluggedIn ? "battery.100.bolt" : "battery.50"};
}

std::string temperatureHeaderText(const telemetry::BatteryStatus& s) {
    return s.temperature > 0 ? platform::formatC("%.1f°C", s.temperature) : "--";
}

WattsHeader wattsHeader(const telemetry::BatteryStatus& s, std::optional<double> average) {
    WattsHeader header;
    if (s.timeToEmpty >= 1) header.timeToEmpty = durationText(s.timeToEmpty);
    // Tests presence, not size: an average of 0 prints as "0.00 瓦".
    header.average = average ? platform::formatC("%.2f 瓦", *average) : "--";
    return header;
}

std::string capacityHeaderText(const telemetry::BatteryStatus& s) {
    return platform::formatC("%.0f %%", s.healthPercentage);
}

std::string cycleHeaderText(const telemetry::BatteryStatus& s) {
    return std::to_string(s.cycleCount) + " 循环";
}

}  // namespace voltaro::window
