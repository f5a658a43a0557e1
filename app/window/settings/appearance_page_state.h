#pragma once
// The "其他" page's own state: what its sections show between redraws and lose when the page
// goes. Each field publishes its changes so the section showing it can follow.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/published.h"

namespace voltaro::window::settings {

// The support section's category, in segment order.
enum class SupportCategory { general, bug, feature };

struct AppearancePageState {
    platform::Published<std::optional<std::string>> helperMessage;
    platform::Published<bool> showUninstallConfirmation{false};
    platform::Published<std::optional<std::string>> quickActionFeedback;
    platform::Published<bool> resetAllConfirmation{false};
    platform::Published<std::int64_t> logUsageBytes{0};
    platform::Published<int> logFileCount{0};
    platform::Published<SupportCategory> supportCategory{SupportCategory::general};
    platform::Published<std::optional<std::string>> supportFeedback;
};

}  // namespace voltaro::window::settings
