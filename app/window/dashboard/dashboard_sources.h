#pragma once
// What the dashboard reads of the services and the operations it calls, as one bundle of
// published properties and actions: the battery service's reading, smoothed power view and five
// histories; the charge limit and the calibration state with its two operations; the energy
// ranking with its one-shot measurement; the page tint and where the power window is stored.
// The page makes it from the window's services (dashboard_page.cpp); tests fill it from their
// own Published values. A missing piece is null or empty: the cards show their fallbacks and a
// calibration control without its operation is disabled.
#include <QColor>
#include <functional>
#include <optional>
#include <vector>

#include "app/telemetry/battery_history.h"
#include "app/telemetry/battery_status.h"
#include "app/telemetry/power_display.h"
#include "app/views/high_usage_list.h"
#include "platform/published.h"
#include "platform/user_defaults.h"

namespace voltaro::window {

struct DashboardSources {
    platform::Published<telemetry::BatteryStatus>* status = nullptr;
    platform::Published<telemetry::PowerDisplayState>* powerDisplay = nullptr;
    platform::Published<std::vector<telemetry::LevelSample>>* levelHistory = nullptr;
    platform::Published<std::vector<telemetry::MetricSample>>* temperatureHistory = nullptr;
    platform::Published<std::vector<telemetry::MetricSample>>* wattsHistory = nullptr;
    platform::Published<std::vector<telemetry::MetricSample>>* capacityHistory = nullptr;
    platform::Published<std::vector<telemetry::MetricSample>>* cycleHistory = nullptr;

    platform::Published<int>* chargeLimit = nullptr;
    platform::Published<bool>* isCalibrating = nullptr;
    platform::Published<double>* calibrationProgress = nullptr;
    platform::Published<std::optional<platform::Date>>* lastCalibrationDate = nullptr;
    std::function<void()> startCalibration;
    std::function<void()> stopCalibration;

    platform::Published<std::vector<views::HighUsageItem>>* topApps = nullptr;
    platform::Published<bool>* hasMeasurement = nullptr;
    std::function<void()> refreshOnce;

    // The page's tint (settingsManager.accentColorChoice mapped to a colour); none: the window's.
    std::function<std::optional<QColor>()> tint;
    // Where "powerConsumptionTimePeriod" lives: the standard domain.
    platform::UserDefaults* defaults = nullptr;
};

}  // namespace voltaro::window
