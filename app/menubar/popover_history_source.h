#pragma once
// The battery histories the popover's graphs read, as a narrow port over the battery service's
// published series. Without one the graph keys get no card.
#include <vector>

#include "app/telemetry/battery_history.h"
#include "platform/published.h"

namespace voltaro::menubar {

class PopoverHistorySource {
public:
    virtual ~PopoverHistorySource() = default;
    virtual platform::Published<std::vector<telemetry::LevelSample>>& levelHistory() = 0;
    virtual platform::Published<std::vector<telemetry::MetricSample>>& temperatureHistory() = 0;
    virtual platform::Published<std::vector<telemetry::MetricSample>>& wattsHistory() = 0;
    virtual platform::Published<std::vector<telemetry::MetricSample>>& capacityHistory() = 0;
};

}  // namespace voltaro::menubar
