/*
 * Supplies a dashboard with data that a test controls directly. The fake holds the published
 * values and hands out pointers to them as DashboardSources, so a later assignment to a member is
 * what a page reading those sources gets. The fill functions put one consistent machine state and
 * a generated day of history into it, and counters record the actions the page asks for.
 */
#pragma once
// The dashboard's services as Published values of the test's own, and a fixture machine for
// them: a day of history, a 96 W adapter charging at 64 %, live telemetry with a component
// breakdown. Shared by the widget tests, the shots and the benchmark.
#include <cmath>
#include <optional>
#include <vector>

#include "app/window/dashboard/dashboard_sources.h"

namespace voltaro::window::testing {

// Has to outlive whatever uses its sources and must stay at its address, because sources() gives
// away pointers to the members and callbacks that hold this.
struct FakeDashboardServices {
    platform::Published<telemetry::BatteryStatus> status;
    platform::Published<telemetry::PowerDisplayState> powerDisplay;
    platform::Published<std::vector<telemetry::LevelSample>> levelHistory;
    platform::Published<std::vector<telemetry::MetricSample>> temperatureHistory;
    platform::Published<std::vector<telemetry::MetricSample>> wattsHistory;
    platform::Published<std::vector<telemetry::MetricSample>> capacityHistory;
    platform::Published<std::vector<telemetry::MetricSample>> cycleHistory;
    platform::Published<int> chargeLimit{80};
    platform::Published<bool> isCalibrating{false};
    platform::Published<double> calibrationProgress{0.0};
    platform::Published<std::optional<platform::Date>> lastCalibrationDate;
    platform::Published<std::vector<views::HighUsageItem>> topApps;
    platform::Published<bool> hasMeasurement{false};
    int refreshes = 0;
    int starts = 0;
    int stops = 0;

    // Without calibration the start and stop callbacks are left unset, so a test can build the
    // dashboard for a machine that offers no calibration. The settings are the process-wide
    // standard ones, not the fake's own.
    DashboardSources sources(bool withCalibration) {
        DashboardSources s;
        s.status = &status;
        s.powerDisplay = &powerDisplay;
        s.levelHistory = &levelHistory;
        s.temperatureHistory = &temperatureHistory;
        s.wattsHistory = &wattsHistory;
        s.capacityHistory = &capacityHistory;
        s.cycleHistory = &cycleHistory;
        s.chargeLimit = &chargeLimit;
        s.isCalibrating = &isCalibrating;
        s.calibrationProgress = &calibrationProgress;
        s.lastCalibrationDate = &lastCalibrationDate;
        s.topApps = &topApps;
        s.hasMeasurement = &hasMeasurement;
        s.refreshOnce = [this] { ++refreshes; };
        if (withCalibration) {
            s.startCalibration = [this] { ++starts; };
            s.stopCalibration = [this] { ++stops; };
        }
        s.tint = [] { return std::optional<QColor>(QColor(0, 122, 255)); };
        s.defaults = &platform::UserDefaults::standard();
        return s;
    }
};

// 64 % and charging from a 96 W adapter, with live power and a breakdown.
inline telemetry::BatteryStatus fixtureStatus() {
    // The readings agree with each other: 2815 of 4399 mAh is 64 %, 4399 of 4563 mAh is 96.4 %,
    // and 20 V at 2.71 A is the adapter's 54.2 W, which splits into 30.0 W for the battery and
    // 24.2 W for the system. Change one and the others need to follow.
    telemetry::BatteryStatus s;
    s.hasBatterySample = true;
    s.percentage = 64;
    s.isPluggedIn = true;
    s.isCharging = true;
    s.timeToFull = 95;
    s.temperature = 33;
    s.healthPercentage = 96.4;
    s.cycleCount = 128;
    s.designCapacity = 4563;
    s.maxCapacity = 4399;
    s.currentCapacity = 2815;
    s.serialNumber = "F8Y3021ABCD1234";
    s.voltage = 12.61;
    s.amperage = 2380;
    // Called once voltage and amperage are set; 12.61 V at 2380 mA is about 30 W, in line with
    // batteryChargePower below.
    s.updatePower();
    s.adapterWattage = 96;
    s.adapterDescription = "96W USB-C Power Adapter";
    s.adapterVoltage = 20;
    s.adapterCurrent = 2.71;
    s.hasLivePowerTelemetry = true;
    s.adapterInputPower = 54.2;
    s.batteryChargePower = 30.0;
    s.systemLoadPower = 24.2;
    s.hasPowerBreakdown = true;
    s.cpuPower = 7.4;
    s.hasCPUPower = true;
    s.gpuPower = 2.1;
    s.hasGPUPower = true;
    s.socPower = 9.5;
    s.hasSoCPower = true;
    s.displayPower = 3.2;
    s.hasDisplayPower = true;
    s.usbPower = 1.1;
    s.hasUSBPower = true;
    s.otherPower = 4.0;
    return s;
}

// A day of history up to `now`, one point every `step` seconds (1800 points per series at 48 s).
inline void fillDayOfHistory(FakeDashboardServices& f, platform::Date now, double stepSeconds = 48) {
    std::vector<telemetry::LevelSample> level;
    std::vector<telemetry::MetricSample> temperature, watts, capacity, cycles;
    // The step must be above zero. At 48 s this gives 86400 / 48 = 1800 points; the first lies
    // 1799 * 48 s before now and the last exactly at now.
    const int count = static_cast<int>(86400 / stepSeconds);
    for (int i = 0; i < count; ++i) {
        double t = double(i) / count;
        auto at = now - std::chrono::milliseconds(std::llround((count - 1 - i) * stepSeconds * 1000));
        // The swing shrinks from 30 towards 21, so the level stays between 20 and 80.
        level.push_back({at, 50 + 30 * std::sin(t * 6.283 * 1.5) * (1 - t * 0.3)});
        temperature.push_back({at, 30 + 4 * std::sin(t * 6.283 * 3 + 1) + 0.5 * std::sin(t * 97)});
        watts.push_back({at, 18 + 9 * std::sin(t * 6.283 * 40) + 4 * std::sin(t * 613)});
        // Falls from 97.2 to about 96.4 and the cycles below step 126, 127, 128, so both series
        // end at the values in fixtureStatus().
        capacity.push_back({at, 97.2 - 0.8 * t});
        cycles.push_back({at, 126 + std::floor(t * 3)});
    }
    f.levelHistory = std::move(level);
    f.temperatureHistory = std::move(temperature);
    f.wattsHistory = std::move(watts);
    f.capacityHistory = std::move(capacity);
    f.cycleHistory = std::move(cycles);
}

// Gives status and powerDisplay the same sample, so cards that read either one show the same
// machine.
inline void fillFixture(FakeDashboardServices& f, platform::Date now) {
    auto s = fixtureStatus();
    f.status = s;
    telemetry::PowerDisplayState display;
    display.status = s;
    display.freshness = telemetry::PowerDataFreshness::fresh;
    f.powerDisplay = display;
    fillDayOfHistory(f, now);
    f.topApps = std::vector<views::HighUsageItem>{{"com.apple.Safari", "Safari 浏览器", 6.4, {}},
                                                  {"com.microsoft.VSCode", "Code", 3.8, {}},
                                                  {"mail", "邮件", 1.2, {}},
                                                  {"kernel_task", "kernel_task", 0.62, {}},
                                                  {"music", "音乐", 0.4, {}}};
    // Set after topApps, so the list is already in place when the flag turns true.
    f.hasMeasurement = true;
}

}  // namespace voltaro::window::testing
