#pragma once
// The energy service's ranking as the popover's high-usage card reads it: the top applications
// and whether a measurement exists since monitoring began. Without one the card is not drawn.
#include <vector>

#include "app/views/high_usage_list.h"
#include "platform/published.h"

namespace voltaro::menubar {

class PopoverHighUsageSource {
public:
    virtual ~PopoverHighUsageSource() = default;
    virtual platform::Published<std::vector<views::HighUsageItem>>& topRankedApps() = 0;
    virtual platform::Published<bool>& hasMeasurement() = 0;
};

}  // namespace voltaro::menubar
