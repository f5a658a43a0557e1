#pragma once
// PowerDisplayPipeline: turns the irregular, jittery stream of live power readings into one
// steady view. It rejects implausible readings, smooths the adapter and battery power and the
// component breakdown, holds the last good values for up to 15 s when readings stop, and says how
// old what it shows is. A total is shown only with a split of that total: a reading whose split
// belongs to another load waits, up to the fresh age, for one that carries its own. It owns no
// timer and no thread: the battery service calls update() on the main thread with each new
// reading or status. Every age is measured on the monotonic clock, so a wall clock set back
// cannot make held power look live. Not thread-safe.
#include <optional>

#include "app/telemetry/battery_status.h"
#include "app/telemetry/power_display.h"

namespace voltaro::telemetry {

class PowerDisplayPipeline {
public:
    static constexpr platform::Duration kFreshAge = std::chrono::seconds(3);
    static constexpr platform::Duration kHoldAge = std::chrono::seconds(15);
    static constexpr double kSmoothingTimeConstantSeconds = 0.6;
    static constexpr double kDeadBandWatts = 0.05;
    static constexpr double kSignFlipWatts = 0.5;
    static constexpr double kMinimumBreakdownFactor = 0.35;

    // sample: a new live reading, if any; context: the status about to be shown, which supplies
    // everything that is not live power; at: now.
    PowerDisplayState update(const std::optional<BatteryStatus>& sample, const BatteryStatus& context, SampleTime at);

private:
    static bool valid(const BatteryStatus& sample);
    // A reading that carries the split of another total waits for its own while the last one
    // shown is fresh, so the total and its split reach the screen together.
    bool awaitsOwnSplit(const BatteryStatus& sample, SampleTime at) const;
    void resetOnPlugChange(const BatteryStatus& context);
    void takeSample(const BatteryStatus& sample, BatteryStatus& display, SampleTime at);
    void takeBreakdown(const BatteryStatus& sample, SampleTime at, double alpha);
    bool acceptsBreakdown(const BatteryStatus& sample, SampleTime breakdownAt, SampleTime at) const;
    void showBreakdown(BatteryStatus& display, SampleTime at, bool& breakdownHeld) const;
    void clearBreakdown();

    std::optional<BatteryStatus> m_lastGood;
    std::optional<SampleTime> m_lastGoodAt;
    std::optional<SampleTime> m_lastBreakdownAt;
    std::optional<SampleTime> m_lastBreakdownSampleAt;
    std::optional<BatteryStatus> m_components;
    bool m_estimated = false;
    std::optional<bool> m_sourceIsPluggedIn;
};

}  // namespace voltaro::telemetry
